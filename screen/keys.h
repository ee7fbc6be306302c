// The terminal key decoder: bytes from a terminal in, PC key pairs out.
//
// decode_key is pure: it holds no state and reads no clock. KeyInput holds
// what it needs: the bytes that have arrived, the open paste, and when the
// last of them came. It reads no clock either: each call is told the time,
// so a test of the timing rules needs no terminal and no sleep.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screen/console.h"

// How long a lone ESC waits for the rest of a sequence before it counts as Esc.
inline constexpr int KEY_ESC_DELAY_MS = 25;
// The most bytes one sequence or terminal string may take: a longer one is
// noise, not input still arriving, and waiting for its end would freeze the
// keyboard. The longest replies (a clipboard's) stay below it.
inline constexpr size_t KEY_INPUT_MAX = 4096;
// How long a bracketed paste may go quiet before it counts as ended: the
// rest of its closing bracket waits this long too, over slow lines and relays.
inline constexpr int KEY_PASTE_IDLE_MS = 1000;
// How long a paste cut at the write-back question may go quiet before it
// counts as ended: far longer than a stalled link (an ssh session) pauses,
// so that the rest of the paste never arrives as typed keys to answer it.
inline constexpr int KEY_PASTE_CUT_IDLE_MS = 10000;
// How long the pieces of a late answer to the size question wait for each
// other, so that its digits never type.
inline constexpr int KEY_REPLY_WAIT_MS = 1000;
// What closes a bracketed paste (ESC [ 200 ~ opens it).
inline constexpr std::string_view KEY_PASTE_END = "\x1b[201~";

// What the first bytes of the input are. Each kind of input that its reader
// must treat in a way of its own has an outcome of its own.
enum class KeyParse {
  key,          // `key` is the first key; `used` bytes belong to it
  dropped,      // `used` bytes are no key: a reply, a mouse report, a key without a
                // PC pair, an unknown or broken sequence; they are consumed whole
  partial,      // the bytes so far may begin a sequence: wait for more or for the delay
  paste_start,  // `used` bytes open a bracketed paste
  paste_end,    // `used` bytes close the open paste
  user_break,   // `used` bytes are Ctrl+C in a keyboard mode that sends it as a
                // sequence instead of raising SIGINT: a user break all the same
};

struct KeyResult {
  KeyParse status;
  Key key;      // {0, 0} unless status is key
  size_t used;  // 0 when partial
};

// Decodes what bytes[0..n), n >= 1, begins with. `erase` is the terminal's erase
// character, which becomes Backspace (8). With `expired` set nothing more will
// come for these bytes, so the result is never partial: a lone ESC is Esc, an
// unfinished sequence is dropped. With `in_paste` set every byte is a key of
// its own, marked pasted and taken as it is (ESC and the erase character too),
// but for the paste's end; NUL is dropped.
KeyResult decode_key(const uint8_t* bytes, size_t n, bool expired, uint8_t erase, bool in_paste);

// The input's bytes and timing: bytes go in with the time they came, keys
// come out with how long to wait for more. A lone ESC waits KEY_ESC_DELAY_MS
// from the last byte; a paste's silence counts only the editor's waiting,
// from the later of its last byte and the first call after a key that found
// none (the time between a key handed out and the next call is the editor's
// work).
class KeyInput {
 public:
  using Clock = std::chrono::steady_clock;
  // What next() gives: a key, or how long to wait for more bytes.
  struct Next {
    bool ready;   // `key` is the next key ({0, 0} for input consumed as no key)
    Key key;      // {0, 0} unless ready
    int wait_ms;  // unless ready: ask again after this long, or when bytes come; -1: only then
    bool user_break = false;  // ready with a keyboard mode's form of Ctrl+C, not a key
  };

  // The terminal's erase character becomes Backspace.
  void set_erase(uint8_t erase) { erase_ = erase; }
  // Bytes read from the terminal at `now`.
  void add(std::string_view bytes, Clock::time_point now);
  // The next key at `now`, or how long to wait for one. In line input an ESC
  // joined with a digit is Esc, then the digit, not F1..F10.
  Next next(Clock::time_point now, bool line_input = false);
  // Drops the rest of the open paste up to its closing bracket, or a silence
  // of KEY_PASTE_CUT_IDLE_MS.
  void cut_paste();
  // What a user break leaves: the keys read ahead go; an open paste whose end
  // has not come is dropped up to it (or a silence of KEY_PASTE_IDLE_MS).
  // False in that case: the rest of the paste is still to come.
  bool drop_for_break();
  // Takes the last answer to the size question, a cursor position report
  // (ESC [ lines ; columns R, five digits at most each), out of the bytes so
  // far; F3 with a modifier (ESC [ 1 ; 2..16 R) has its form and stays a key.
  bool take_size_reply(int& lines, int& columns);
  // The size question went unanswered: its answer, when it comes later, is
  // consumed whole however it is split.
  void expect_late_reply() { reply_owed_ = true; }
  // When the last bytes came.
  Clock::time_point last_byte() const { return last_byte_; }

 private:
  enum class Cut { none, question, user_break };
  // How long the bytes so far may wait for more, and from when.
  Clock::duration limit() const;
  Clock::time_point quiet_since(Clock::time_point now) const;
  Next wait(Clock::time_point until, Clock::time_point now);

  std::string pending_;      // bytes read and not yet decoded
  uint8_t erase_ = 127;      // the terminal's erase character
  bool in_paste_ = false;    // between a paste's opening and closing brackets
  Cut cut_ = Cut::none;      // the rest of the open paste is dropped, and why
  bool reply_owed_ = false;  // the size question's answer may still come
  Clock::time_point last_byte_;
  std::optional<Clock::time_point> waiting_since_;  // since no key was there to hand out
};
