// Start-up, the main loop and shutdown.
//
// A user break only sets a flag in the console; every wait returns at once
// while it is set, each command returns as soon as it sees it, and the loop
// below unwinds to its restart point. Nothing is torn apart on the way.
#include "editor/editor.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "editor/command_table.h"
#include "editor/key_reader.h"
#include "editor/message_line.h"
#include "editor/open_file.h"
#include "editor/page.h"
#include "editor/view.h"

namespace {

// Writes all of `text` to descriptor `out`. A write that fails is given up:
// standard output is the only place there is to say so.
void say(int out, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(out, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads the file name from descriptor `in` after the banner: the line whole,
// without its newline, however long, or what stands before the end of input.
// A byte at a time, so that nothing after the line is taken from the input.
// False for no name, or when a user break came.
bool ask_file_name(EditorState& st, int in, int out) {
  say(out, std::string(PRODUCT_TITLE) + "\nFile to edit: ");
  for (;;) {
    if (st.con.break_pending()) return false;
    char c = 0;
    const ssize_t n = read(in, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;  // a failed read ends the input too
    st.path += c;
  }
  return !st.con.break_pending() && !st.path.empty();
}

// Esc: the last offer, then the picture stays with the cursor on the
// next-to-last line. Returns the exit status, or -1 when a user break came
// during the offer.
int shut_down(EditorState& st) {
  const bool written = offer_write_back(st);
  if (user_break(st)) return -1;
  close(st.file);
  st.file = -1;
  con_goto(st.con, 1, st.screen_lines - 1);
  return written ? 0 : 1;
}

int main_loop(EditorState& st) {
  for (;;) {  // the restart point
    st.con.break_clear();
    draw_frame(st);
    st.page_offset = 0;
    st.dirty = false;
    const std::string read = load_page(st);
    draw_page(st);
    if (!read.empty()) show_message(st, read);
    while (!user_break(st)) {
      KeyCode key = read_key(st);
      if (user_break(st)) break;
      if (key == 27 && !st.key_pasted) {
        int status = shut_down(st);
        if (status >= 0) return status;
      } else {
        dispatch(st, key);
      }
    }
  }
}

// Gives the console back on every way out of the editor.
struct ConsoleGuard {
  Console& con;
  ~ConsoleGuard() { con.close(); }
};

}  // namespace

int run_editor(const std::vector<std::string>& args, int in, int out, Console& con) {
  EditorState st(con);
  con.break_install();
  if (args.size() == 1) {
    st.path = args[0];
  } else if (!ask_file_name(st, in, out)) {
    return 0;
  }
  std::string error;
  if (!open_file(st, error)) {
    say(out, error + "\n");
    return 1;
  }
  if (!screen_setup(st, error)) {
    close(st.file);
    // With no terminal the name came unechoed (from a pipe or a file), so
    // no Enter ended the question's line.
    if (args.size() != 1 && error.starts_with(CON_NO_TERMINAL)) say(out, "\n");
    say(out, error + "\n");
    return 1;
  }
  ConsoleGuard guard{con};
  if (user_break(st)) {
    close(st.file);
    return 0;
  }
  return main_loop(st);
}
