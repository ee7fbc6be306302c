// Where the editor's screen shows what: its lines, and the columns of a page
// line's bytes. Plain numbers only, so the page view, the message line, the
// cursor moves and the commands can all share them without knowing one another.
//
// Columns and lines count from 1. A page index k (0..255) is byte k of the page
// shown: line byte_line(k), position j = byte_position(k) (0..15) on it. Byte j
// shows its high hex digit at hex_column(j), its low digit one column right,
// and its character at char_column(j).
#pragma once

#include "screen/console.h"

inline constexpr int LINE_TITLE = 1;       // the product name
inline constexpr int LINE_HEADER = 2;      // the column header over the page
inline constexpr int LINE_PAGE_FIRST = 3;  // the page's 16 lines, bytes 0-15 ...
inline constexpr int LINE_PAGE_LAST = 18;  // ... to bytes 240-255
inline constexpr int LINE_STATUS = 19;     // file name, mode and size
inline constexpr int LINE_COMMANDS = 20;   // the command summary
inline constexpr int LINE_MESSAGE = 21;    // questions, prompts and search messages

inline constexpr int COL_OFFSET_END = 10;  // last digit of a line's offset, up to 10 digits
inline constexpr int BYTES_PER_LINE = 16;
inline constexpr int COL_HEX_FIRST = 13;   // high digit of byte 0
inline constexpr int COL_HEX_LAST = 59;    // low digit of byte 15
inline constexpr int COL_CHAR_FIRST = 62;  // character of byte 0
inline constexpr int COL_CHAR_LAST = 77;   // character of byte 15

// The line of page index k.
constexpr int byte_line(int k) { return LINE_PAGE_FIRST + k / BYTES_PER_LINE; }
// The position (0..15) of page index k on its line.
constexpr int byte_position(int k) { return k % BYTES_PER_LINE; }
// The page index at position j of a page line.
constexpr int byte_index(int line, int j) { return BYTES_PER_LINE * (line - LINE_PAGE_FIRST) + j; }
// The column of the high digit of the byte at position j.
constexpr int hex_column(int j) { return COL_HEX_FIRST + 3 * j; }
// The column of the character of the byte at position j.
constexpr int char_column(int j) { return COL_CHAR_FIRST + j; }
// The position of the byte that a digit column (high or low) belongs to.
constexpr int hex_position(int col) { return (col - COL_HEX_FIRST) / 3; }
// The position of the byte that a character column belongs to.
constexpr int char_position(int col) { return col - COL_CHAR_FIRST; }
// Whether a digit column holds a byte's high digit.
constexpr bool is_high_digit(int col) { return (col - COL_HEX_FIRST) % 3 == 0; }

static_assert(hex_column(BYTES_PER_LINE - 1) + 1 == COL_HEX_LAST);
// The smallest console the terminal takes holds the whole screen.
static_assert(LINE_MESSAGE <= CON_MIN_LINES && COL_CHAR_LAST <= CON_COLUMNS);
static_assert(char_column(BYTES_PER_LINE - 1) == COL_CHAR_LAST);
