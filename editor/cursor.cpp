#include "editor/cursor.h"

#include "editor/geometry.h"
#include "editor/page.h"

int cursor_byte(const EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  return byte_index(line, st.mode == MODE_HEX ? hex_position(col) : char_position(col));
}

void goto_byte(EditorState& st, int k) {
  const int j = byte_position(k);
  con_goto(st.con, st.mode == MODE_HEX ? hex_column(j) : char_column(j), byte_line(k));
}

void toggle_mode(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  if (st.mode == MODE_HEX) {
    st.mode = MODE_ASCII;
    con_goto(st.con, char_column(hex_position(col)), line);
  } else {
    st.mode = MODE_HEX;
    // Which digit was left is forgotten: column 17 becomes character column 63, which comes back
    // as 16.
    con_goto(st.con, hex_column(char_position(col)), line);
  }
}

bool cursor_up(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  if (line > LINE_PAGE_FIRST) {
    con_goto(st.con, col, line - 1);
    return true;
  }
  // False on the first page or after a user break; the cursor is then not moved here.
  if (!page_back(st)) return false;
  con_goto(st.con, col, LINE_PAGE_LAST);
  return true;
}

bool cursor_down(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  if (line < LINE_PAGE_LAST) {
    con_goto(st.con, col, line + 1);
    return true;
  }
  if (!page_forward(st)) return false;
  con_goto(st.con, col, LINE_PAGE_FIRST);
  return true;
}

void cursor_left(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  if (st.mode == MODE_HEX) {
    if (col > COL_HEX_FIRST) {
      // From high digit 16 to low digit 14, skipping the gap at 15; from low digit 17 to 16.
      con_goto(st.con, is_high_digit(col) ? col - 2 : col - 1, line);
    } else if (cursor_up(st)) {
      con_goto(st.con, COL_HEX_LAST, con_line(st.con));
    }
  } else if (col > COL_CHAR_FIRST) {
    con_goto(st.con, col - 1, line);
  } else if (cursor_up(st)) {
    con_goto(st.con, COL_CHAR_LAST, con_line(st.con));
  }
}

void cursor_right(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  if (st.mode == MODE_HEX) {
    if (col < COL_HEX_LAST) {
      con_goto(st.con, is_high_digit(col) ? col + 1 : col + 2, line);
    } else if (cursor_down(st)) {
      // The line is read again because cursor_down has changed it.
      con_goto(st.con, COL_HEX_FIRST, con_line(st.con));
    }
  } else if (col < COL_CHAR_LAST) {
    con_goto(st.con, col + 1, line);
  } else if (cursor_down(st)) {
    con_goto(st.con, COL_CHAR_FIRST, con_line(st.con));
  }
}
