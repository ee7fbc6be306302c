#include "editor/message_line.h"

#include <cstdio>
#include <functional>

#include "editor/geometry.h"
#include "editor/key_reader.h"
#include "editor/view.h"

namespace {

// The percentage stands in columns 14-17, behind a busy text of twelve
// characters and the cursor in column 13.
constexpr int COL_PROGRESS = 14;
constexpr int PROGRESS_CELLS = 4;

// Clears the line, writes `prompt` from column 1 and runs `answer`; then
// clears the line and the lines below it that the answer's echo ran on to.
// After a user break all stays as it is.
bool ask(EditorState& st, const char* prompt, const std::function<void()>& answer) {
  const int col = con_col(st.con), line = con_line(st.con);
  con_goto(st.con, 1, LINE_MESSAGE);
  con_clear_eol(st.con);
  screen_print(st, "%s", prompt);
  answer();
  if (user_break(st)) return false;
  for (int l = con_line(st.con); l >= LINE_MESSAGE; --l) {
    con_goto(st.con, 1, l);
    con_clear_eol(st.con);
  }
  con_goto(st.con, col, line);
  return true;
}

}  // namespace

bool ask_answer(EditorState& st, const char* prompt, std::string& answer, size_t capacity) {
  return ask(st, prompt, [&] { read_line(st.con, answer, capacity); });
}

bool ask_yes_no(EditorState& st) {
  const AnswerKeys answering(st.con);
  for (;;) {
    KeyCode key = read_key(st);
    if (user_break(st)) return false;
    // The user confirms a write, not their clipboard: the paste ends here.
    if (st.key_pasted) {
      st.con.paste_cut();
      st.paste_cut = true;
      continue;
    }
    if (key < 1 || key > 255) continue;
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key == 'Y' || key == 10) return true;
    if (key == 'N' || key == 27) return false;
  }
}

bool ask_question(EditorState& st, const char* question) {
  bool yes = false;
  return ask(st, question, [&] { yes = ask_yes_no(st); }) && yes;
}

void show_message(EditorState& st, std::string_view text) {
  const int col = con_col(st.con), line = con_line(st.con);
  con_goto(st.con, 1, LINE_MESSAGE);
  con_clear_eol(st.con);
  screen_text(st, text);
  con_goto(st.con, col, line);
}

void show_busy(EditorState& st, const char* text) {
  const uint8_t attr = static_cast<uint8_t>(st.text_attr);
  con_goto(st.con, 1, LINE_MESSAGE);
  con_clear_eol(st.con);
  set_attr(st, ATTR_BLINK);
  screen_print(st, "%s", text);
  set_attr(st, attr);
}

void show_progress(EditorState& st, unsigned percent) {
  char text[8];
  const int n = std::snprintf(text, sizeof text, "%u%%", percent);
  for (int i = 0; i < PROGRESS_CELLS; ++i) {
    cell_write(st.con, COL_PROGRESS + i, LINE_MESSAGE, i < n ? static_cast<uint8_t>(text[i]) : ' ',
               ATTR_NORMAL);
  }
}

void clear_progress(EditorState& st) {
  for (int col = COL_PROGRESS - 1; col < COL_PROGRESS + PROGRESS_CELLS; ++col)
    cell_write(st.con, col, LINE_MESSAGE, ' ', ATTR_NORMAL);
}
