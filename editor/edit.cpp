#include "editor/edit.h"

#include "editor/cursor.h"
#include "editor/geometry.h"
#include "editor/view.h"

void edit_byte(EditorState& st, uint8_t code) {
  const int k = cursor_byte(st);
  if (st.mode == MODE_HEX) {
    if (hex_digit(code) < 0) return;
    // Upper case, as draw_byte writes digits.
    const uint8_t digit = code >= 'a' ? static_cast<uint8_t>(code - 'a' + 'A') : code;
    const int col = con_col(st.con), line = con_line(st.con);
    const int high = hex_column(byte_position(k));
    // The half-typed byte lives on the screen: the other digit is whatever
    // its cell shows.
    screen_print(st, "%c", digit);
    st.page[static_cast<size_t>(k)] =
        static_cast<uint8_t>(16 * hex_digit(cell_read(st.con, high, line)) +
                             hex_digit(cell_read(st.con, high + 1, line)));
    con_goto(st.con, col, line);
  } else {
    st.page[static_cast<size_t>(k)] = code;
  }
  draw_byte(st, k);
  st.dirty = true;
  cursor_right(st);
}
