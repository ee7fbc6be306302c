// Tests of the terminal key decoder: one table of what terminals send, each
// case whole, split at every byte and between other keys; single bytes; the
// forms an answer reads its own way; and the property that keys mixed with
// any well-formed terminal input and pastes, split anywhere, come out as the
// keys alone and the pasted text.
#include "screen/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "key_names.h"
#include "printers.h"
#include "tests/models/key_stream.h"

using namespace std::literals;
using namespace key_names;

namespace {

KeyResult decode(std::string_view s, bool expired, uint8_t erase = 127,
                 DecodeAs as = DecodeAs::keys) {
  return decode_key(reinterpret_cast<const uint8_t*>(s.data()), s.size(), expired, erase, as);
}

// Every outcome of the bytes arriving in reads of the given sizes, the
// delay over after the last.
std::vector<Key> outcomes(std::string_view bytes, const std::vector<size_t>& reads = {}) {
  return key_stream::decode(bytes, reads, 127,
                            [](const std::string& what) { ADD_FAILURE() << what; });
}

// Input as a terminal sends it, and what it must give once the input is over.
struct Case {
  std::string bytes;
  std::vector<Key> keys;
};

// A bracketed paste of `text`: its brackets, and each byte as a pasted key.
std::vector<Key> paste_of(std::string_view text) {
  std::vector<Key> keys = pasted(text);
  keys.insert(keys.begin(), OPEN);
  keys.push_back(CLOSE);
  return keys;
}

// Replies and strings as long as the decoder takes whole.
const std::string CSI_AT_CAP = "\x1b[?" + std::string(KEY_INPUT_MAX - 6, '1') + "$y";
const std::string DCS_AT_CAP = "\x1bP" + std::string(KEY_INPUT_MAX - 4, 'q') + "\x1b\\";

// clang-format off
const Case CASES[] = {
    // Cursor keys from every family, normal then application mode.
    {"\x1b[A", {UP}}, {"\x1b[B", {DOWN}}, {"\x1b[C", {RIGHT}}, {"\x1b[D", {LEFT}},
    {"\x1bOA", {UP}}, {"\x1bOB", {DOWN}}, {"\x1bOC", {RIGHT}}, {"\x1bOD", {LEFT}},
    // xterm Home/End, normal then application mode.
    {"\x1b[H", {HOME}}, {"\x1b[F", {END}}, {"\x1bOH", {HOME}}, {"\x1bOF", {END}},
    // Home/End: VT220, Linux console, screen, tmux; then rxvt.
    {"\x1b[1~", {HOME}}, {"\x1b[4~", {END}}, {"\x1b[7~", {HOME}}, {"\x1b[8~", {END}},
    // Editing keys, every family.
    {"\x1b[2~", {INS}}, {"\x1b[3~", {DEL}}, {"\x1b[5~", {PGUP}}, {"\x1b[6~", {PGDN}},
    // F1-F4: xterm/screen/tmux SS3, VT220/rxvt CSI n~, Linux console CSI [x (to F5).
    {"\x1bOP", {F1}}, {"\x1bOQ", {F2}}, {"\x1bOR", {F3}}, {"\x1bOS", {F4}},
    {"\x1b[11~", {F1}}, {"\x1b[12~", {F2}}, {"\x1b[13~", {F3}}, {"\x1b[14~", {F4}},
    {"\x1b[[A", {F1}}, {"\x1b[[B", {F2}}, {"\x1b[[C", {F3}}, {"\x1b[[D", {F4}}, {"\x1b[[E", {F5}},
    // F5-F10 and Shift+Tab, every family.
    {"\x1b[15~", {F5}}, {"\x1b[17~", {F6}}, {"\x1b[18~", {F7}}, {"\x1b[19~", {F8}},
    {"\x1b[20~", {F9}}, {"\x1b[21~", {F10}}, {"\x1b[Z", {SHIFT_TAB}},
    // xterm's Sun function keys.
    {"\x1b[224z", {F1}}, {"\x1b[225z", {F2}}, {"\x1b[226z", {F3}}, {"\x1b[227z", {F4}},
    {"\x1b[228z", {F5}}, {"\x1b[229z", {F6}}, {"\x1b[230z", {F7}}, {"\x1b[231z", {F8}},
    {"\x1b[232z", {F9}}, {"\x1b[233z", {F10}}, {"\x1b[214z", {HOME}}, {"\x1b[220z", {END}},
    {"\x1b[216z", {PGUP}}, {"\x1b[222z", {PGDN}}, {"\x1b[2z", {INS}}, {"\x1b[3z", {DEL}},
    // The keypad in application mode: Enter, the digits, the operators.
    {"\x1bOM", {ENTER}},
    {"\x1bOp", {ch('0')}}, {"\x1bOq", {ch('1')}}, {"\x1bOr", {ch('2')}}, {"\x1bOs", {ch('3')}},
    {"\x1bOt", {ch('4')}}, {"\x1bOu", {ch('5')}}, {"\x1bOv", {ch('6')}}, {"\x1bOw", {ch('7')}},
    {"\x1bOx", {ch('8')}}, {"\x1bOy", {ch('9')}}, {"\x1bOn", {ch('.')}}, {"\x1bOk", {ch('+')}},
    {"\x1bOm", {ch('-')}}, {"\x1bOj", {ch('*')}}, {"\x1bOo", {ch('/')}}, {"\x1bOX", {ch('=')}},
    {"\x1bOl", {ch(',')}},
    // Alt+digit (or Esc and the digit at once) for terminals that keep F1.
    {"\x1b" "1", {F1}}, {"\x1b" "2", {F2}}, {"\x1b" "3", {F3}}, {"\x1b" "4", {F4}},
    {"\x1b" "5", {F5}}, {"\x1b" "6", {F6}}, {"\x1b" "7", {F7}}, {"\x1b" "8", {F8}},
    {"\x1b" "9", {F9}}, {"\x1b" "0", {F10}},
    // Esc and Ctrl+C under the progressive keyboard protocol and modifyOtherKeys,
    // which a program that died may leave on; their other keys stay dropped.
    {"\x1b[27u", {ESC}}, {"\x1b[99;5u", {BREAK}}, {"\x1b[27;5;99~", {BREAK}},
    {"\x1b[27;5u", {NONE}}, {"\x1b[99;6u", {NONE}}, {"\x1b[99u", {NONE}},
    {"\x1b[27;6;99~", {NONE}}, {"\x1b[27;5;98~", {NONE}}, {"\x1b[?99;5u", {NONE}},

    // An ESC that starts no sequence is Esc, and the byte after it a key.
    {"\x1b", {ESC}}, {"\x1by", {ESC, ch('y')}}, {"\x1bz", {ESC, ch('z')}},
    {"\x1b\r", {ESC, ENTER}}, {"\x1b\x7f", {ESC, BS}}, {"\x1b ", {ESC, ch(' ')}},
    {"\x1b(", {ESC, ch('(')}}, {"\x1b\xff", {ESC, ch('\xff')}},
    {"\x1b\x1b", {ESC, ESC}}, {"\x1b\x1b\x1b", {ESC, ESC, ESC}},
    {"\x1b\x1b[A", {ESC, UP}}, {"\x1b\x1bOP", {ESC, F1}}, {"\x1b\x1b[[A", {ESC, F1}},
    {"\x1b\x1b" "1", {ESC, F1}}, {"\x1b\x1b[1;5A", {ESC, NONE}}, {"\x1b\x1b[2$", {ESC, NONE}},

    // Keys the editor has no use for: taken whole, nothing typed.
    {"\x1b[23~", {NONE}}, {"\x1b[24~", {NONE}},                              // F11, F12
    {"\x1b[1;5A", {NONE}}, {"\x1b[1;2H", {NONE}}, {"\x1b[3;5~", {NONE}},      // xterm modifiers
    {"\x1b[15;2~", {NONE}}, {"\x1b[27;5;9~", {NONE}}, {"\x1b[97;5u", {NONE}}, // modifyOtherKeys
    {"\x1bO2P", {NONE}}, {"\x1bO1;5A", {NONE}},                              // SS3 with modifiers
    {"\x1b[a", {NONE}}, {"\x1b[d", {NONE}}, {"\x1bOa", {NONE}}, {"\x1bOd", {NONE}},  // rxvt arrows
    {"\x1b[E", {NONE}}, {"\x1b[G", {NONE}}, {"\x1bOI", {NONE}},              // keypad 5, Tab
    {"\x1b[~", {NONE}}, {"\x1b[99~", {NONE}}, {"\x1b[01~", {NONE}}, {"\x1b[[F", {NONE}},
    {"\x1b[I", {NONE}}, {"\x1b[O", {NONE}},                                  // focus in, out
    {"\x1b[201~", {NONE}},  // a paste's end where none is open
    // rxvt's Shift ($), Ctrl (^) and Ctrl+Shift (@) keys; '$' ends them only
    // after a plain number of one of its keys, and is an intermediate elsewhere.
    {"\x1b[2$", {NONE}}, {"\x1b[3$", {NONE}}, {"\x1b[7$", {NONE}}, {"\x1b[8$", {NONE}},
    {"\x1b[23$", {NONE}}, {"\x1b[34$", {NONE}}, {"\x1b[5^", {NONE}}, {"\x1b[11^", {NONE}},
    {"\x1b[2^", {NONE}}, {"\x1b[7@", {NONE}}, {"\x1b[11@", {NONE}}, {"\x1b[24@", {NONE}},
    {"\x1b[2$y", {NONE, ch('y')}}, {"\x1b[9$y", {NONE}}, {"\x1b[2;1$y", {NONE}},

    // Replies: device attributes (xterm's 35 bytes), secondary ones, cursor
    // position, mode reports private and ANSI, window size.
    {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", {NONE}}, {"\x1b[?1;2c", {NONE}},
    {"\x1b[>41;354;0c", {NONE}}, {"\x1b[12;40R", {NONE}}, {"\x1b[1;2R", {NONE}},
    {"\x1b[?2026;2$y", {NONE}}, {"\x1b[?1000;0$y", {NONE}}, {"\x1b[4;1$y", {NONE}},
    {"\x1b[8;24;80t", {NONE}}, {"\x1b[?1u", {NONE}},
    // Any parameters and intermediates, at any length up to the cap; a
    // parameter byte after an intermediate breaks the grammar, yet the
    // sequence still ends at its final.
    {"\x1b[ q", {NONE}}, {"\x1b[1 q", {NONE}}, {"\x1b[!p", {NONE}}, {"\x1b[?5;6 !\"#/~", {NONE}},
    {"\x1b[=<>?:;@", {NONE}}, {"\x1b[9$2y", {NONE}}, {"\x1b[$;$p", {NONE}}, {CSI_AT_CAP, {NONE}},
    // Mouse reports: X10 (three raw bytes, whatever they look like: NUL for a
    // coordinate past 222, control bytes, ESC), SGR, urxvt.
    {"\x1b[M #y", {NONE}}, {"\x1b[M Yy", {NONE}}, {"\x1b[M`!!", {NONE}},
    {"\x1b[M\xff\xfe\x80", {NONE}}, {"\x1b[M[[A", {NONE}}, {"\x1b[MOP~", {NONE}},
    {"\x1b[M   ", {NONE}}, {"\x1b[M\x7f\x7f\x7f", {NONE}}, {"\x1b[M#\0Y"s, {NONE}},
    {"\x1b[M \0\0"s, {NONE}}, {"\x1b[M\r\n\t", {NONE}}, {"\x1b[M\x1b[B", {NONE}},
    // In UTF-8 coordinates (mode 1005) a value past 95 is two bytes, C2-DF
    // and a continuation; a lead byte with none after it is a raw byte.
    {"\x1b[M#\xc2\x84" "5", {NONE}}, {"\x1b[M\xc2\x80\xdf\xbf\xc3\xa9", {NONE}},
    {"\x1b[M \xdf\xbf!", {NONE}}, {"\x1b[M#5\xc2", {NONE}}, {"\x1b[M\xc2#5", {NONE}},
    {"\x1b[<0;57;5M", {NONE}}, {"\x1b[<0;57;5m", {NONE}}, {"\x1b[<64;300;120M", {NONE}},
    {"\x1b[32;57;5M", {NONE}}, {"\x1b[96;223;100M", {NONE}},
    // Terminal strings, with ST or BEL: a colour reply, a title, DCS, SOS, PM,
    // APC, and one as long as is taken whole.
    {"\x1b]11;rgb:0000/0000/0000\x1b\\", {NONE}}, {"\x1b]0;title\x07", {NONE}},
    {"\x1bP1$r0m\x1b\\", {NONE}}, {"\x1bXsos\x1b\\", {NONE}}, {"\x1b^pm\x07", {NONE}},
    {"\x1b_apc;[A~\x1b\\", {NONE}}, {DCS_AT_CAP, {NONE}},

    // A byte that cannot continue a sequence ends it in front of that byte,
    // which is the next key: Enter, DEL or a new ESC after a stray prefix.
    {"\x1b[1\r", {NONE, ENTER}}, {"\x1b[1;5\x7f", {NONE, BS}}, {"\x1bO\r", {NONE, ENTER}},
    {"\x1bO2\x1b", {NONE, ESC}}, {"\x1b[\x1b[A", {NONE, UP}}, {"\x1b[[\x1b", {NONE, ESC}},
    {"\x1b[1$\r", {NONE, ENTER}},
    {"\x1b\x1b[1\r", {ESC, NONE, ENTER}}, {"\x1b[?64;\xc3", {NONE, ch('\xc3')}},
    {"\x1b]11;rgb\x1b[A", {NONE, UP}}, {"\x1bPq\x1b\x1b", {NONE, ESC, ESC}},

    // Bracketed pastes: empty, text, and every byte that would be a key or a
    // command outside, ESC and the erase character too, taken as it is; an
    // opening bracket and the closing one's beginnings are text inside.
    {"\x1b[200~\x1b[201~", paste_of("")}, {"\x1b[200~ab\x1b[201~", paste_of("ab")},
    {"\x1b[200~\x1b\x1b[A\x1bOP\x1b" "1\x1b\t\x7f\r\n\x1b[201~",
     paste_of("\x1b\x1b[A\x1bOP\x1b" "1\x1b\t\x7f\r\n")},
    {"\x1b[200~\x1b[20\x1b[201\x1b[2011~\x1b[201;~\x1b[200~\x1b[201~",
     paste_of("\x1b[20\x1b[201\x1b[2011~\x1b[201;~\x1b[200~")},
    {"\x1b[200~\x1b[M\x1b]0;t\x07\x1b[201~", paste_of("\x1b[M\x1b]0;t\x07")},
    {"\x1b[200~a\0b\x1b[201~"s, {OPEN, pasted('a'), NONE, pasted('b'), CLOSE}},
    {"\x1b[200~x\x1b[201~\x1b[200~\x1b[201~\x1b", {OPEN, pasted('x'), CLOSE, OPEN, CLOSE, ESC}},
};
// clang-format on

// Keys that stand before and after each case and must survive it whole.
const Case AROUND[][2] = {
    {{"a", {ch('a')}}, {"~", {ch('~')}}},
    {{"\x1b[A", {UP}}, {"\x1b[B", {DOWN}}},
    {{"\x1bOp", {ch('0')}}, {"y", {ch('y')}}},
    {{"", {}}, {"1", {ch('1')}}},
};

std::vector<Key> joined(std::initializer_list<const std::vector<Key>*> parts) {
  std::vector<Key> all;
  for (const auto* p : parts) all.insert(all.end(), p->begin(), p->end());
  return all;
}

TEST(DecodeKey, EachCaseWholeSplitAtEveryByteAndBetweenKeys) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(shown(c.bytes));
    for (const auto& [before, after] : AROUND) {
      // A digit after Esc would be Alt+digit: there an Esc is no Esc and the digit.
      if (after.bytes == "1" && c.bytes.back() == '\x1b') continue;
      const std::string bytes = before.bytes + c.bytes + after.bytes;
      const std::vector<Key> want = joined({&before.keys, &c.keys, &after.keys});
      SCOPED_TRACE("as " + shown(bytes));
      EXPECT_EQ(outcomes(bytes), want);
      for (size_t k = 1; k < bytes.size(); ++k) {
        ASSERT_EQ(outcomes(bytes, {k}), want) << "split after " << k << " bytes";
      }
    }
  }
}

// A case of one outcome waits at every prefix; when the rest never comes, a
// lone ESC is Esc and anything longer is dropped.
TEST(DecodeKey, CaseCutShortWaitsThenIsDropped) {
  for (const Case& c : CASES) {
    if (c.keys.size() != 1) continue;
    for (size_t k = 1; k < c.bytes.size(); ++k) {
      const std::string_view prefix = std::string_view(c.bytes).substr(0, k);
      SCOPED_TRACE(shown(prefix));
      ASSERT_EQ(decode(prefix, false).status, KeyParse::partial);
      const KeyResult r = decode(prefix, true);
      EXPECT_EQ(r.status, k == 1 ? KeyParse::key : KeyParse::dropped);
      EXPECT_EQ(r.key, k == 1 ? ESC : NONE);
      EXPECT_EQ(r.used, k);
    }
  }
}

// A paste's brackets cut short wait for their rest; when it never comes, the
// opening one is dropped as any sequence, and inside the paste the closing
// one's beginning ends the paste there: none of it is text.
TEST(DecodeKey, PasteBracketsCutShort) {
  const std::string_view open = KEY_PASTE_START, close = KEY_PASTE_END;
  for (size_t k = 1; k < open.size(); ++k) {
    SCOPED_TRACE(shown(open.substr(0, k)));
    EXPECT_EQ(decode(open.substr(0, k), false).status, KeyParse::partial);
    const KeyResult inside = decode(close.substr(0, k), false, 127, DecodeAs::pasted);
    EXPECT_EQ(inside.status, KeyParse::partial);
    const KeyResult expired = decode(close.substr(0, k), true, 127, DecodeAs::pasted);
    EXPECT_EQ(expired.status, KeyParse::paste_end);
    EXPECT_EQ(expired.key, NONE);
    EXPECT_EQ(expired.used, k);
  }
  const KeyResult opened = decode(open, false);
  EXPECT_EQ(opened.status, KeyParse::paste_start);
  EXPECT_EQ(opened.used, open.size());
  const KeyResult closed = decode(close, false, 127, DecodeAs::pasted);
  EXPECT_EQ(closed.status, KeyParse::paste_end);
  EXPECT_EQ(closed.used, close.size());
  // A paste that was opened and never closed: its bytes so far are text, up
  // to the closing bracket begun.
  EXPECT_EQ(outcomes("\x1b[200~ab\x1b[20"),
            (std::vector<Key>{OPEN, pasted('a'), pasted('b'), CLOSE}));
  // What is text stays text, however it is cut.
  const KeyResult text = decode("\x1b[2x", true, 127, DecodeAs::pasted);
  EXPECT_EQ(text.status, KeyParse::key);
  EXPECT_EQ(text.key, pasted('\x1b'));
  EXPECT_EQ(text.used, 1u);
}

// An answer (a prompt's or the question's) has no use for F1..F10: Esc and a
// digit joined, as a relay joins them, are Esc, then the digit. Every other
// form reads as it does elsewhere.
TEST(DecodeKey, AnAnswerReadsEscAndADigitAsTwoKeys) {
  const struct {
    std::string_view bytes;
    Key answer, elsewhere;
    size_t answer_used;
  } cases[] = {
      {"\x1b"
       "1",
       ESC, F1, 1},
      {"\x1b"
       "0",
       ESC, F10, 1},
      {"\x1b"
       "9x",
       ESC, F9, 1},
      {"\x1bOP", F1, F1, 3},
      {"\x1b[21~", F10, F10, 5},
      {"\x1b"
       "a",
       ESC, ESC, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    const KeyResult answer = decode(c.bytes, false, 127, DecodeAs::answer);
    EXPECT_EQ(answer.key, c.answer);
    EXPECT_EQ(answer.used, c.answer_used);
    EXPECT_EQ(decode(c.bytes, false).key, c.elsewhere);
  }
  EXPECT_EQ(decode("\x1b"
                   "1",
                   false, 127, DecodeAs::pasted)
                .key,
            pasted('\x1b'));
}

// Esc and a key typed after it are the same two keys whether the delay ran
// out between them or both came in one read.
TEST(DecodeKey, EscThenAKeyWhateverTheTiming) {
  const Case next[] = {{"y", {ch('y')}},
                       {"\x1b", {ESC}},
                       {"\x1b[A", {UP}},
                       {"\r", {ENTER}},
                       {"\x7f", {BS}},
                       {"\x1b"
                        "1",
                        {F1}},
                       {"\x1b[M #y", {NONE}}};
  for (const Case& n : next) {
    SCOPED_TRACE(shown(n.bytes));
    const std::vector<Key> esc = {ESC};
    const std::vector<Key> want = joined({&esc, &n.keys});
    EXPECT_EQ(outcomes("\x1b" + n.bytes), want);
    const KeyResult first = decode("\x1b", true);
    EXPECT_EQ(first.key, ESC);
    EXPECT_EQ(outcomes(n.bytes), n.keys);
  }
}

struct Plain {
  std::string_view bytes;
  uint8_t erase;
  Key key;
};

TEST(DecodeKey, PlainByteIsItsOwnCharacter) {
  // clang-format off
  const Plain cases[] = {
      {"a"sv, 127, {'a', 0}}, {"ab"sv, 127, {'a', 0}}, {"a\x1b"sv, 127, {'a', 0}},
      {"\r"sv, 127, {13, 0}}, {"\n"sv, 127, {10, 0}}, {"\t"sv, 127, {9, 0}},
      {"\x7f"sv, 127, {8, 0}}, {"\x08"sv, 127, {8, 0}},  // erase is Backspace; BS stays
      {"\x7f"sv, 8, {127, 0}}, {"\x08"sv, 8, {8, 0}},    // a terminal that erases with ^H
      {"\x7f"sv, 0, {127, 0}}, {"\0"sv, 0, NONE},        // VERASE disabled
      {"\0"sv, 127, NONE}, {"\x01"sv, 127, {1, 0}},
      {"\x9b\x41"sv, 127, {0x9B, 0}}, {"\x8fP"sv, 127, {0x8F, 0}},  // no 8-bit CSI or SS3
      {"\xc3\xa9"sv, 127, {0xC3, 0}}, {"\xff"sv, 127, {0xFF, 0}},   // UTF-8 pieces
  };
  // clang-format on
  for (const Plain& c : cases) {
    SCOPED_TRACE(shown(c.bytes) + " erase " + std::to_string(c.erase));
    for (const bool expired : {false, true}) {
      const KeyResult r = decode(c.bytes, expired, c.erase);
      EXPECT_EQ(r.status, c.key == NONE ? KeyParse::dropped : KeyParse::key);
      EXPECT_EQ(r.key, c.key);
      EXPECT_EQ(r.used, 1u);
    }
  }
}

// Past the cap nothing waits any longer: what came is dropped.
TEST(DecodeKey, RunawaySequenceStopsWaiting) {
  for (const std::string_view intro :
       {"\x1b["sv, "\x1b[?1"sv, "\x1b[9$"sv, "\x1bO"sv, "\x1b]"sv, "\x1bP"sv}) {
    const std::string run = std::string(intro) + std::string(2 * KEY_INPUT_MAX, '1');
    SCOPED_TRACE(shown(intro));
    const KeyResult r = decode(run, false);
    EXPECT_EQ(r.status, KeyParse::dropped);
    EXPECT_EQ(r.used, KEY_INPUT_MAX);
  }
}

TEST(DecodeKey, KeysAmongTerminalInputComeOutAloneHoweverSplit) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SeededChoices source(seed);
    const uint8_t erase = seed % 3 == 0 ? 8 : 127;
    const key_stream::Stream s = key_stream::make_stream(source, erase, 1 + seed % 80);
    const std::vector<Key> got = key_stream::decode(
        s.bytes, s.reads, erase, [&](const std::string& what) { ADD_FAILURE() << what; });
    ASSERT_EQ(got, s.outcomes) << "seed " << seed << ", input " << shown(s.bytes);
  }
}

}  // namespace
