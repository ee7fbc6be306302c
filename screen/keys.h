// The terminal key decoder: bytes from a terminal in, PC key pairs out.
//
// decode_key is pure: it holds no state and reads no clock. Whether more
// bytes may still come, and which phase of the input they belong to, its
// caller says (key_input.h keeps both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "screen/console.h"

// The most bytes one sequence or terminal string may take: a longer one is
// noise, not input still arriving, and waiting for its end would freeze the
// keyboard. The longest replies (a clipboard's) stay below it.
inline constexpr size_t KEY_INPUT_MAX = 4096;
// What opens and what closes a bracketed paste.
inline constexpr std::string_view KEY_PASTE_START = "\x1b[200~";
inline constexpr std::string_view KEY_PASTE_END = "\x1b[201~";

// What the first bytes of the input are. Each kind of input that its reader
// must treat in a way of its own has an outcome of its own.
enum class KeyParse {
  key,          // `key` is the first key; `used` bytes belong to it
  dropped,      // `used` bytes are no key: a reply, a mouse report, a key without a
                // PC pair, an unknown or broken sequence; they are consumed whole
  partial,      // the bytes so far may begin a sequence: wait for more or for the delay
  paste_start,  // `used` bytes open a bracketed paste
  paste_end,    // `used` bytes close the open paste: the whole closing bracket, or,
                // once nothing more comes, the beginning of it (its rest is still to come)
  user_break,   // `used` bytes are Ctrl+C in a keyboard mode that sends it as a
                // sequence instead of raising SIGINT: a user break all the same
};

struct KeyResult {
  KeyParse status;
  Key key;      // {0, 0} unless status is key
  size_t used;  // 0 when partial
};

// How the bytes are read.
enum class DecodeAs {
  keys,    // keys and sequences; ESC and a digit joined are Alt+digit, F1..F10
  answer,  // the same, for an answer or the question, which have no use for
           // F1..F10: ESC and a digit joined (as relays join them) are Esc, then the digit
  pasted,  // inside a bracketed paste: every byte is a key of its own, marked
           // pasted and taken as it is (ESC and the erase character too), but for
           // the paste's closing bracket; NUL is dropped
};

// Decodes what bytes[0..n), n >= 1, begins with. `erase` is the terminal's erase
// character, which becomes Backspace (8). With `expired` set nothing more will
// come for these bytes, so the result is never partial: a lone ESC is Esc, an
// unfinished sequence is dropped, the beginning of a paste's closing bracket ends it.
KeyResult decode_key(const uint8_t* bytes, size_t n, bool expired, uint8_t erase, DecodeAs as);
