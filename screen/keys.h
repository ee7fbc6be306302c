// The terminal key decoder: bytes from a terminal in, PC key pairs out.
//
// Pure: it holds no state and reads no clock. The caller keeps the bytes that
// have arrived and says whether the lone-Esc delay has passed since the last of
// them, so a test needs no terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/console.h"

// How long a lone ESC waits for the rest of a sequence before it counts as Esc.
inline constexpr int KEY_ESC_DELAY_MS = 25;

enum class KeyParse {
  complete,  // `key` is the first key; `used` bytes belong to it
  partial,   // the bytes so far may begin a sequence: wait for more or for the delay
};

struct KeyResult {
  KeyParse status;
  Key key;
  size_t used;
};

// Decodes the first key of bytes[0..n), n >= 1. `erase` is the terminal's erase
// character, which becomes Backspace (8). With `expired` set nothing more will
// come for these bytes, so the result is always complete: a lone ESC is Esc,
// an unfinished sequence is swallowed as {0, 0}.
KeyResult decode_key(const uint8_t* bytes, size_t n, bool expired, uint8_t erase);
