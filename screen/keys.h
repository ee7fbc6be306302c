// The terminal key decoder: bytes from a terminal in, PC key pairs out.
//
// Pure: it holds no state and reads no clock. The caller keeps the bytes that
// have arrived, says whether the lone-Esc delay has passed since the last of
// them and whether a bracketed paste is open, so a test needs no terminal.
#pragma once

#include <cstddef>
#include <cstdint>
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
