#include "editor/cursor.h"

#include "editor/page.h"

int cursor_byte(const EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  const int j = st.mode == MODE_HEX ? (col - 13) / 3 : col - 62;
  return 16 * (line - 3) + j;
}

void goto_byte(EditorState& st, int k) {
  const int j = k % 16, line = 3 + k / 16;
  con_goto(st.con, st.mode == MODE_HEX ? 13 + 3 * j : 62 + j, line);
}

void toggle_mode(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  if (st.mode == MODE_HEX) {
    st.mode = MODE_ASCII;
    con_goto(st.con, 62 + (col - 13) / 3, line);
  } else {
    st.mode = MODE_HEX;
    con_goto(st.con, 13 + 3 * (col - 62), line);
  }
}

bool cursor_up(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  if (line > 3) {
    con_goto(st.con, col, line - 1);
    return true;
  }
  if (!page_back(st)) return false;
  con_goto(st.con, col, 18);
  return true;
}

bool cursor_down(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  if (line < 18) {
    con_goto(st.con, col, line + 1);
    return true;
  }
  if (!page_forward(st)) return false;
  con_goto(st.con, col, 3);
  return true;
}

void cursor_left(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  if (st.mode == MODE_HEX) {
    const bool high = (col - 13) % 3 == 0;
    if (col > 13) {
      con_goto(st.con, high ? col - 2 : col - 1, line);
    } else if (cursor_up(st)) {
      con_goto(st.con, 59, con_line(st.con));
    }
  } else if (col > 62) {
    con_goto(st.con, col - 1, line);
  } else if (cursor_up(st)) {
    con_goto(st.con, 77, con_line(st.con));
  }
}

void cursor_right(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  if (st.mode == MODE_HEX) {
    const bool high = (col - 13) % 3 == 0;
    if (col < 59) {
      con_goto(st.con, high ? col + 1 : col + 2, line);
    } else if (cursor_down(st)) {
      con_goto(st.con, 13, con_line(st.con));
    }
  } else if (col < 77) {
    con_goto(st.con, col + 1, line);
  } else if (cursor_down(st)) {
    con_goto(st.con, 62, con_line(st.con));
  }
}
