/*
 * Both writers carry the position as one running cell index, write cells through it, and set the
 * console's cursor from it at the end.
 */
#include "screen/writer.h"

#include <algorithm>
#include <cstdio>

namespace {

// The write position is a cell index from column 1 of line 1, 80 cells a line.
int cursor_index(const Console& con) {
  return (con_line(con) - 1) * CON_COLUMNS + con_col(con) - 1;
}

void goto_index(Console& con, int index) {
  con_goto(con, index % CON_COLUMNS + 1, index / CON_COLUMNS + 1);
}

}  // namespace

void screen_vprint(Console& con, uint8_t attr, const char* format, va_list args) {
  char text[1000];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so longer text is cut to 999 bytes.
  size_t length = std::min(static_cast<size_t>(n), sizeof text - 1);
  int index = cursor_index(con);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t ch = static_cast<uint8_t>(text[i]);
    if (ch == 7 || ch == 8 || ch == 10 || ch == 13) {
      // The control byte goes through the console's own cursor, which must first catch up with
      // index; index is read back afterwards.
      goto_index(con, index);
      if (ch == 10) con_putc(con, 13);
      con_putc(con, ch);
      index = cursor_index(con);
    } else {
      cell_write(con, index % CON_COLUMNS + 1, index / CON_COLUMNS + 1, ch, attr);
      ++index;
    }
  }
  goto_index(con, index);
}

void screen_text(Console& con, uint8_t attr, std::string_view text) {
  int index = cursor_index(con);
  for (char c : text) {
    cell_write(con, index % CON_COLUMNS + 1, index / CON_COLUMNS + 1, static_cast<uint8_t>(c),
               attr);
    ++index;
  }
  goto_index(con, index);
}
