// Tests of the timed input, on timelines of a clock of the test's own: each
// rule just before and just after its limit, the paste's phases, and the
// question's cut paste, which keys at a human's pace end.
#include "screen/key_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_names.h"
#include "printers.h"

using namespace key_names;

namespace {

// One step of a timeline, `at` milliseconds from its start.
struct Step {
  enum Kind { arrive, refused, expect, answer, take, cut, user_break, owe_reply } kind;
  int at;
  std::string bytes = {};      // arrive: the bytes that come
  std::vector<Key> keys = {};  // expect: what next() hands out, in order,
  int wait = -1;               // and the wait it then asks for; take: the one key
};
Step arrive(int at, std::string bytes) { return {Step::arrive, at, std::move(bytes)}; }
// The bytes come as one key at a human's pace, which a paste's rest takes with it.
Step refused(int at, std::string bytes) { return {Step::refused, at, std::move(bytes)}; }
Step expect(int at, std::vector<Key> keys, int wait) {
  return {Step::expect, at, {}, std::move(keys), wait};
}
// As expect, with the keys answering a prompt or the question.
Step answer(int at, std::vector<Key> keys, int wait) {
  return {Step::answer, at, {}, std::move(keys), wait};
}
// The editor takes one key and goes to work, not asking for the next.
Step take(int at, Key key) { return {Step::take, at, {}, {key}}; }
Step cut(int at) { return {Step::cut, at}; }
Step user_break(int at) { return {Step::user_break, at}; }
// The size question went unanswered.
Step owe_reply(int at) { return {Step::owe_reply, at}; }

struct Timeline {
  const char* what;
  std::vector<Step> steps;
};

void play(const Timeline& t) {
  SCOPED_TRACE(t.what);
  const KeyInput::Clock::time_point start{std::chrono::seconds(1000)};
  KeyInput input;
  // The editor waits for a key when the timeline starts.
  input.next(start - std::chrono::milliseconds(1));
  for (const Step& step : t.steps) {
    const auto now = start + std::chrono::milliseconds(step.at);
    SCOPED_TRACE("at " + std::to_string(step.at) + " ms");
    switch (step.kind) {
      case Step::arrive:
      case Step::refused:
        EXPECT_EQ(input.add(step.bytes, now), step.kind == Step::refused) << shown(step.bytes);
        break;
      case Step::cut: input.cut_paste(); break;
      case Step::user_break: input.drop_for_break(); break;
      case Step::owe_reply: input.expect_late_reply(); break;
      case Step::take: {
        const KeyInput::Next n = input.next(now);
        EXPECT_TRUE(n.ready());
        EXPECT_EQ(n.key, step.keys[0]);
        break;
      }
      case Step::expect:
      case Step::answer: {
        std::vector<Key> got;
        KeyInput::Next n{};
        while ((n = input.next(now, step.kind == Step::answer)).ready()) got.push_back(n.key);
        SCOPED_TRACE(std::string("then waiting for ") +
                     std::string(input_timing(input.phase()).what));
        EXPECT_EQ(got, step.keys);
        EXPECT_EQ(n.wait_ms, step.wait);
        break;
      }
    }
  }
}

const int ESC_MS = KEY_ESC_DELAY_MS, IDLE_MS = KEY_PASTE_IDLE_MS, CUT_MS = KEY_PASTE_CUT_IDLE_MS;

// A lone Esc, a split sequence and a paste's silence, each just before and
// just after its limit.
TEST(KeyInput, TimingRulesAtTheirBoundaries) {
  const Timeline timelines[] = {
      {"a lone Esc just before its wait ends",
       {arrive(0, "\x1b"), expect(0, {}, ESC_MS), expect(ESC_MS - 1, {}, 1)}},
      {"a lone Esc as its wait ends",
       {arrive(0, "\x1b"), expect(ESC_MS, {ESC}, -1), arrive(ESC_MS, "[A"),
        expect(ESC_MS, {ch('['), ch('A')}, -1)}},
      {"a split sequence completed just in time",
       {arrive(0, "\x1b["), expect(ESC_MS - 1, {}, 1), arrive(ESC_MS - 1, "A"),
        expect(ESC_MS - 1, {UP}, -1)}},
      {"the wait counts from the last byte",
       {arrive(0, "\x1b"), arrive(20, "["), expect(20 + ESC_MS - 1, {}, 1),
        expect(20 + ESC_MS, {NONE}, -1)}},
      {"a paste's byte just before its silence ends",
       {arrive(0, "\x1b[200~a"), expect(0, {pasted('a')}, IDLE_MS), expect(IDLE_MS - 1, {}, 1),
        arrive(IDLE_MS - 1, "\x1b"), expect(IDLE_MS - 1, {}, IDLE_MS)}},
      {"a paste's silence ends it",
       {arrive(0, "\x1b[200~a"), expect(0, {pasted('a')}, IDLE_MS), expect(IDLE_MS, {}, -1),
        arrive(IDLE_MS, "y"), expect(IDLE_MS, {ch('y')}, -1)}},
      {"a paste's closing bracket completed just in time",
       {arrive(0, "\x1b[200~a\x1b[20"), expect(0, {pasted('a')}, IDLE_MS),
        expect(IDLE_MS - 1, {}, 1), arrive(IDLE_MS - 1, "1~y"),
        expect(IDLE_MS - 1, {ch('y')}, -1)}},
      {"a paste cut before its end drops what comes up to it",
       {arrive(0, "\x1b[200~ab"), expect(0, {pasted('a'), pasted('b')}, IDLE_MS), cut(0),
        arrive(10, "cd\x1b[201~x"), expect(10, {ch('x')}, -1)}},
  };
  for (const Timeline& t : timelines) play(t);
}

// The editor's work between two keys of a paste, or a slow restart after a
// user break, is no silence of the paste, nor a search that read the first
// byte of a sequence a silence inside it: only its waiting counts.
TEST(KeyInput, TheEditorsWorkIsNoSilence) {
  const Timeline timelines[] = {
      {"a sequence's first byte read while the editor works",
       {arrive(0, "y\x1b"), take(0, ch('y')), expect(5000, {}, ESC_MS), arrive(5001, "[A"),
        expect(5001, {UP}, -1)}},
      {"work between two pasted keys",
       {arrive(0, "\x1b[200~ab"), take(0, pasted('a')),
        // The editor took the key at once and worked 2 s before it waited.
        take(0, pasted('b')), expect(2000, {}, IDLE_MS), expect(2000 + IDLE_MS - 1, {}, 1),
        arrive(2000 + IDLE_MS - 1, "\x1b\t\x1b[201~x"),
        expect(2000 + IDLE_MS - 1, {pasted('\x1b'), pasted('\t'), ch('x')}, -1)}},
      {"a slow restart after a break",
       {arrive(0, "\x1b[200~a"), expect(0, {pasted('a')}, IDLE_MS), user_break(100),
        expect(3000, {}, IDLE_MS), arrive(3500, "\x1b\t\x1b[201~x"), expect(3500, {ch('x')}, -1)}},
      {"the waiting before the work counts",
       {arrive(0, "\x1b[200~a"), expect(0, {pasted('a')}, IDLE_MS), expect(600, {}, 400),
        expect(IDLE_MS, {}, -1)}},
  };
  for (const Timeline& t : timelines) play(t);
}

// A paste that the question cut after its first key, then `then`.
std::vector<Step> after_cut(std::vector<Step> then) {
  std::vector<Step> all = {arrive(0, "\x1b[200~ab"), take(0, pasted('a')), cut(0),
                           expect(0, {}, CUT_MS)};
  all.insert(all.end(), then.begin(), then.end());
  return all;
}

// A paste cut at the question outlasts a link's stall: its rest, however
// late, is dropped up to its closing bracket, whose pieces wait as long; only
// a silence of CUT_MS ends it otherwise. A break's cut keeps the short wait,
// as the break may have flushed the paste's end.
TEST(KeyInput, APasteCutAtTheQuestionEndsOnlyAtItsEnd) {
  const Timeline timelines[] = {
      {"the rest after a 1.3 s stall",
       after_cut({refused(1300, "y"), expect(1300, {}, CUT_MS), arrive(1400, "es\x1b[201~n"),
                  expect(1400, {ch('n')}, -1)})},
      {"the rest just before the silence ends it",
       after_cut({expect(CUT_MS - 1, {}, 1), arrive(CUT_MS - 1, "y\x1b[201~n"),
                  expect(CUT_MS - 1, {ch('n')}, -1)})},
      {"a silence that ends it",
       after_cut({expect(CUT_MS, {}, -1), arrive(CUT_MS, "n"), expect(CUT_MS, {ch('n')}, -1)})},
      {"the closing bracket's pieces",
       after_cut({arrive(2000, "y\x1b[20"), expect(2000 + CUT_MS - 1, {}, 1),
                  arrive(2000 + CUT_MS - 1, "1~n"), expect(2000 + CUT_MS - 1, {ch('n')}, -1)})},
      {"a break's cut",
       {arrive(0, "\x1b[200~ab"), take(0, pasted('a')), cut(0), user_break(10),
        expect(10, {}, IDLE_MS), expect(10 + IDLE_MS, {}, -1), arrive(10 + IDLE_MS, "n"),
        expect(10 + IDLE_MS, {ch('n')}, -1)}},
  };
  for (const Timeline& t : timelines) play(t);
}

// A closing bracket that a stall cuts short ends the paste where it stops:
// none of it is text, the user's next key is a key, and the bracket's rest,
// however late, is dropped; the first byte that is no part of it is a key.
TEST(KeyInput, AClosingBracketCutByAStallTypesNothing) {
  const Timeline timelines[] = {
      {"the rest after the stall",
       {arrive(0, "\x1b[200~a\x1b[20"), expect(0, {pasted('a')}, IDLE_MS), expect(IDLE_MS, {}, -1),
        arrive(IDLE_MS + 300, "1~y"), expect(IDLE_MS + 300, {ch('y')}, -1)}},
      {"the rest in pieces, late",
       {arrive(0, "\x1b[200~\x1b"), expect(0, {}, IDLE_MS), expect(IDLE_MS, {}, -1),
        arrive(5000, "[2"), expect(5000, {}, -1), arrive(9000, "01~"), expect(9000, {}, -1),
        arrive(9100, "5"), expect(9100, {ch('5')}, -1)}},
      {"the user's Esc after the stall",
       {arrive(0, "\x1b[200~a\x1b[2"), expect(0, {pasted('a')}, IDLE_MS), expect(IDLE_MS, {}, -1),
        arrive(IDLE_MS + 10, "\x1b"), expect(IDLE_MS + 10, {}, ESC_MS),
        expect(IDLE_MS + 10 + ESC_MS, {ESC}, -1)}},
      {"a byte that is no part of the rest",
       {arrive(0, "\x1b[200~\x1b[20"), expect(0, {}, IDLE_MS), expect(IDLE_MS, {}, -1),
        arrive(2000, "1x"), expect(2000, {ch('x')}, -1)}},
      {"at the question too",
       {arrive(0, "\x1b[200~ab"), take(0, pasted('a')), cut(0), arrive(10, "cd\x1b[2"),
        expect(10, {}, CUT_MS), expect(10 + CUT_MS, {}, -1), arrive(20000, "01~n"),
        expect(20000, {ch('n')}, -1)}},
  };
  for (const Timeline& t : timelines) play(t);
}

// A paste cut at the question whose end never comes: keys read one at a
// time at a human's pace are the user's, so the third of them answers, and
// each one before it is refused (the console rings the bell). A paste's own
// bytes never come so: together in one read, or quicker.
TEST(KeyInput, KeysAtAHumansPaceEndADroppedPaste) {
  const int PAUSE = KEY_HUMAN_PAUSE_MS;
  static_assert(KEY_HUMAN_KEYS == 3, "the timelines type three keys");
  const Timeline timelines[] = {
      {"three keys at a human's pace",
       after_cut({refused(PAUSE, "y"), expect(PAUSE, {}, CUT_MS), refused(2 * PAUSE, "y"),
                  expect(2 * PAUSE, {}, CUT_MS), arrive(3 * PAUSE, "y"),
                  expect(3 * PAUSE, {ch('y')}, -1)})},
      {"a key sequence is one key",
       after_cut({refused(PAUSE, "\x1b[B"), refused(2 * PAUSE, "n"), arrive(3 * PAUSE, "\x1b"),
                  expect(3 * PAUSE + ESC_MS, {ESC}, -1)})},
      {"keys just quicker than a human's pace",
       after_cut({arrive(PAUSE - 1, "y"), arrive(2 * PAUSE - 2, "y"), arrive(3 * PAUSE - 3, "y"),
                  expect(3 * PAUSE - 3, {}, CUT_MS)})},
      {"a read of two keys starts the count again",
       after_cut({refused(PAUSE, "y"), refused(2 * PAUSE, "y"), arrive(3 * PAUSE, "yy"),
                  refused(4 * PAUSE, "y"), refused(5 * PAUSE, "y"), arrive(6 * PAUSE, "n"),
                  expect(6 * PAUSE, {ch('n')}, -1)})},
      {"after a break too",
       {arrive(0, "\x1b[200~ab"), take(0, pasted('a')), user_break(10), refused(300, "y"),
        refused(600, "y"), arrive(900, "y"), expect(900, {ch('y')}, -1)}},
      {"a paste that is not being dropped types as ever",
       {arrive(0, "\x1b[200~"), expect(0, {}, IDLE_MS), arrive(PAUSE, "y"), arrive(2 * PAUSE, "y"),
        expect(2 * PAUSE, {pasted('y'), pasted('y')}, IDLE_MS)}},
  };
  for (const Timeline& t : timelines) play(t);
}

// An answer's keys: Esc joined with a digit by a relay is Esc, then the
// digit; outside an answer it stays Alt+digit, F1..F10, and in a paste text.
TEST(KeyInput, AnAnswerTakesEscThenTheDigit) {
  const Timeline timelines[] = {
      {"Esc and a digit at the question",
       {arrive(0,
               "\x1b"
               "1"),
        answer(0, {ESC, ch('1')}, -1)}},
      {"the same elsewhere",
       {arrive(0,
               "\x1b"
               "1"),
        expect(0, {F1}, -1)}},
      {"Esc alone, then a digit",
       {arrive(0, "\x1b"), answer(0, {}, ESC_MS), arrive(10, "0"), answer(10, {ESC, ch('0')}, -1)}},
      {"in a paste",
       {arrive(0,
               "\x1b[200~\x1b"
               "1\x1b[201~"),
        answer(0, {pasted('\x1b'), pasted('1')}, -1)}},
  };
  for (const Timeline& t : timelines) play(t);
}

// A mouse report in UTF-8 coordinates, split where a value's two bytes meet,
// is consumed whole: the key after it is the only key.
TEST(KeyInput, AMouseReportInUtf8CoordinatesSplitAnywhere) {
  const Timeline timelines[] = {
      {"split inside a value",
       {arrive(0, "\x1b[M#\xc2"), expect(0, {}, ESC_MS),
        arrive(10,
               "\x84"
               "5y"),
        expect(10, {NONE, ch('y')}, -1)}},
      {"cut short after a lead byte",
       {arrive(0, "\x1b[M#5\xc2"), expect(ESC_MS, {NONE}, -1), arrive(100, "y"),
        expect(100, {ch('y')}, -1)}},
  };
  for (const Timeline& t : timelines) play(t);
}

const int REPLY_MS = KEY_REPLY_WAIT_MS;

// An answer that comes after the question gave up waits for its pieces
// longer than a lone Esc, and is consumed whole; once one came, or a piece
// waited in vain, a lone Esc is quick again.
TEST(KeyInput, ALateSizeAnswerIsConsumedWhole) {
  const Timeline timelines[] = {
      {"split just in time",
       {owe_reply(0), arrive(0, "\x1b[30;1"), expect(REPLY_MS - 1, {}, 1),
        arrive(REPLY_MS - 1, "00R"), expect(REPLY_MS - 1, {NONE}, -1), arrive(2000, "\x1b"),
        expect(2000, {}, ESC_MS)}},
      {"split at its first byte",
       {owe_reply(0), arrive(0, "\x1b"), expect(REPLY_MS - 1, {}, 1),
        arrive(REPLY_MS - 1, "[30;100R"), expect(REPLY_MS - 1, {NONE}, -1)}},
      {"a piece that waited in vain",
       {owe_reply(0), arrive(0, "\x1b[30;1"), expect(REPLY_MS, {NONE}, -1),
        arrive(REPLY_MS, "\x1b"), expect(REPLY_MS, {}, ESC_MS)}},
      {"Shift+F3 is no answer",
       {owe_reply(0), arrive(0, "\x1b[1;2R\x1b[3"), expect(0, {NONE}, REPLY_MS)}},
      {"keys before it",
       {owe_reply(0), arrive(0, "a\x1b[30;"), expect(0, {ch('a')}, REPLY_MS), arrive(500, "100R"),
        expect(500, {NONE}, -1)}},
  };
  for (const Timeline& t : timelines) play(t);
}

}  // namespace
