// The terminal's input in time: bytes go in with the time they came, keys
// come out with how long to wait for more. It reads no clock: each call is
// told the time, so a test of the timing rules needs no terminal and no
// sleep. The bytes are decoded by screen/keys.h, in the phase the input is in.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screen/console.h"
#include "screen/keys.h"

// What the bytes that come next are.
enum class InputPhase {
  keys,          // keys and sequences
  late_reply,    // the same, and a late answer to the size question may be among them
  paste,         // a bracketed paste's text, up to its closing bracket
  paste_cut,     // the rest of a paste cut at the write-back question: dropped up to its end
  paste_broken,  // the rest of a paste that a user break ended: dropped up to its end
  bracket_rest,  // a stall cut a closing bracket short, which ended the paste: its rest
                 // is dropped when it comes, and the first byte that is no part of it is a key
};

// One timing rule: in `phase` the input waits `wait_ms` for `what`.
struct InputTiming {
  InputPhase phase;
  std::string_view what;  // what it waits for, and what the bytes are once the wait is over
  int wait_ms;            // -1: no wait
};

inline constexpr int KEY_ESC_DELAY_MS = 25;
inline constexpr int KEY_REPLY_WAIT_MS = 1000;
inline constexpr int KEY_PASTE_IDLE_MS = 1000;
inline constexpr int KEY_PASTE_CUT_IDLE_MS = 10000;

// The timing rules, a row each. The waits of the keys' phases run while
// bytes wait to be decoded; a paste's phases wait with none too, as a
// silence is what ends a paste whose end was lost. Every wait counts from
// the later of the last byte and the editor's first call since it was
// handed a key: the time it then spends at work (a search that read part of
// a sequence, a pasted key's edit) is no silence of the terminal.
inline constexpr InputTiming INPUT_TIMING[] = {
    // Relays and slow links keep a sequence's bytes far closer together than
    // a person types Esc and then a key.
    {InputPhase::keys, "the rest of a sequence begun; then a lone ESC is Esc, a sequence dropped",
     KEY_ESC_DELAY_MS},
    // While the bytes so far may begin the size answer (others wait as keys
    // do): its pieces wait for each other, so that its digits never type.
    {InputPhase::late_reply, "the rest of the size answer begun; then its pieces are dropped",
     KEY_REPLY_WAIT_MS},
    // A terminal sends a paste at once: a silence this long means its end
    // was lost (flushed by a Ctrl+C, or never sent). A closing bracket begun
    // waits as long, for links that stall inside it.
    {InputPhase::paste,
     "the paste's next byte; then the paste is over, a closing bracket begun ends it",
     KEY_PASTE_IDLE_MS},
    // Far longer than a stalled link (an ssh session) pauses, so that the
    // rest of the paste never arrives as typed keys to answer the question.
    // Keys at a human's pace end it sooner (KEY_HUMAN_KEYS).
    {InputPhase::paste_cut, "the paste's closing bracket; then the paste is over",
     KEY_PASTE_CUT_IDLE_MS},
    // The break may have flushed the paste's end with the keys typed ahead.
    {InputPhase::paste_broken, "the paste's closing bracket; then the paste is over",
     KEY_PASTE_IDLE_MS},
    // The rest comes whenever the link recovers.
    {InputPhase::bracket_rest, "nothing: the closing bracket's rest is dropped when it comes", -1},
};

// The row of `phase`.
constexpr const InputTiming& input_timing(InputPhase phase) {
  for (const InputTiming& t : INPUT_TIMING) {
    if (t.phase == phase) return t;
  }
  return INPUT_TIMING[0];
}

namespace key_input_detail {
// Whether every phase has exactly one row.
constexpr bool one_row_each() {
  for (int p = 0; p <= static_cast<int>(InputPhase::bracket_rest); ++p) {
    int rows = 0;
    for (const InputTiming& t : INPUT_TIMING) rows += static_cast<int>(t.phase) == p ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(one_row_each(), "each phase of the input has one timing rule");
}  // namespace key_input_detail

// While a paste's rest is dropped, this many reads in a row that each bring
// one key after a quiet of KEY_HUMAN_PAUSE_MS or more are a person typing, not
// a paste: a terminal sends a paste at once, and a link that stalls it sends
// more than a key when it recovers. The last of them is a key again, so a
// paste whose end never comes cannot keep the user from answering for long.
inline constexpr int KEY_HUMAN_PAUSE_MS = 150;
inline constexpr int KEY_HUMAN_KEYS = 3;

class KeyInput {
 public:
  using Clock = std::chrono::steady_clock;
  // What next() gives.
  enum class Got {
    key,         // `key` is the next key ({0, 0} for input consumed as no key)
    user_break,  // a keyboard mode's form of Ctrl+C
    nothing,     // ask again after `wait_ms`, or when bytes come
  };
  struct Next {
    Got got;
    Key key;      // {0, 0} unless got is key
    int wait_ms;  // when got is nothing: -1 waits only for bytes
    bool ready() const { return got != Got::nothing; }
  };

  // The terminal's erase character becomes Backspace.
  void set_erase(uint8_t erase) { erase_ = erase; }
  // Bytes read from the terminal at `now`. True when they are one key typed
  // at a human's pace that a paste's rest, being dropped, takes with it.
  bool add(std::string_view bytes, Clock::time_point now);
  // The next key at `now`, or how long to wait for one. While `answering`
  // an ESC joined with a digit is Esc, then the digit, not F1..F10.
  Next next(Clock::time_point now, bool answering = false);
  // Drops the rest of the open paste up to its closing bracket.
  void cut_paste();
  // What a user break leaves: the keys read ahead go; an open paste whose end
  // has not come is dropped up to it. False in that case: the rest of the
  // paste is still to come.
  bool drop_for_break();
  // Whether a keyboard mode's form of Ctrl+C stands among the bytes so far,
  // outside a paste.
  bool break_ahead() const;
  // Takes the last answer to the size question out of the bytes so far;
  // whether one was there.
  bool take_size_reply(int& lines, int& columns);
  // The size question went unanswered: its answer, when it comes later, is
  // consumed whole however it is split.
  void expect_late_reply();
  InputPhase phase() const { return phase_; }
  // How many bytes wait to be decoded.
  size_t buffered() const { return pending_.size(); }
  // When the last bytes came.
  Clock::time_point last_byte() const { return last_byte_; }

 private:
  // The rule of the phase the input is in, for the bytes so far.
  const InputTiming& timing() const;
  // One outcome of the bytes so far: a key to hand out or a wait, or none
  // when the phase moved on or bytes went without a key to hand out.
  std::optional<Next> step(Clock::time_point now, bool answering);
  // Drops what comes of a cut closing bracket's rest.
  void drop_bracket_rest();
  bool dropping() const {
    return phase_ == InputPhase::paste_cut || phase_ == InputPhase::paste_broken;
  }
  void enter(InputPhase phase);
  Next wait(Clock::time_point until, Clock::time_point now);
  // Calls `seen(result, at, pasted)` on each whole outcome of the bytes so
  // far, from the start, as the phase and the brackets among them read them;
  // stops where `seen` returns true or the bytes run out.
  template <class Seen>
  void walk(Seen seen) const;

  std::string pending_;  // bytes read and not yet decoded
  uint8_t erase_ = 127;  // the terminal's erase character
  InputPhase phase_ = InputPhase::keys;
  int human_keys_ = 0;       // dropping: the reads in a row of one key at a human's pace
  size_t bracket_seen_ = 0;  // bracket_rest: the closing bracket's bytes that came
  Clock::time_point last_byte_;
  std::optional<Clock::time_point> waiting_since_;  // since no key was there to hand out
};
