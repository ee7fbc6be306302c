// F1: go to a file offset typed in hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "editor/state.h"

// The longest answer to "New Offset: ": a sign, 0x and 16 digits.
inline constexpr size_t OFFSET_ANSWER_CAPACITY = 19;

// Reads a hexadecimal number from the start of `text`: blanks, one optional
// sign, an optional 0x, then digits into an unsigned 32-bit value. No digits
// give 0; a value past FFFFFFFF stops the reading and gives 7FFFFFFF (80000000
// with "-"); otherwise "-" negates modulo 2^32. What follows is ignored.
uint32_t parse_hex(std::string_view text);
// The same reading into 64 bits: a value past 2^64 - 1 gives 2^63 - 1 (2^63
// with "-"); otherwise "-" negates modulo 2^64.
uint64_t parse_hex64(std::string_view text);
// Asks "New Offset: " on line 21 and puts the cursor on that byte, showing its
// page first; an empty answer or an offset past the file changes nothing. The
// answer is read in 64 bits for a file past MAX_SMALL_FILE_SIZE, else in 32.
void goto_offset(EditorState& st);
