// Start-up, the main loop and shutdown.
//
// A user break only sets a flag in the console; every wait returns at once
// while it is set, each command returns as soon as it sees it, and the loop
// below unwinds to its restart point. Nothing is torn apart on the way.
#include "editor/editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

#include "commands/goto_offset.h"
#include "commands/pattern.h"
#include "commands/search.h"
#include "editor/cursor.h"
#include "editor/edit.h"
#include "editor/page.h"
#include "screen/view.h"

namespace {

struct ScanRow {
  uint8_t scan;
  KeyCode code;
};

// Keys without a character code, by keyboard scan code.
constexpr ScanRow SCAN_CODES[] = {
    {0x0F, KEY_BACKTAB}, {0x3B, KEY_F1},     {0x3C, KEY_F1 + 1}, {0x3D, KEY_F1 + 2},
    {0x3E, KEY_F1 + 3},  {0x3F, KEY_F1 + 4}, {0x40, KEY_F1 + 5}, {0x41, KEY_F1 + 6},
    {0x42, KEY_F1 + 7},  {0x43, KEY_F1 + 8}, {0x44, KEY_F10},    {0x47, KEY_HOME},
    {0x48, KEY_UP},      {0x49, KEY_PGUP},   {0x4B, KEY_LEFT},   {0x4D, KEY_RIGHT},
    {0x4F, KEY_END},     {0x50, KEY_DOWN},   {0x51, KEY_PGDN},   {0x52, KEY_INSERT},
    {0x53, KEY_DELETE},
};

using Command = void (*)(EditorState&);

struct Binding {
  KeyCode key;
  Command command;
};

// Esc ends the main loop; every character key without a row here edits.
constexpr Binding COMMANDS[] = {
    {9, toggle_mode},
    {KEY_DOWN, [](EditorState& st) { cursor_down(st); }},
    {KEY_UP, [](EditorState& st) { cursor_up(st); }},
    {KEY_LEFT, cursor_left},
    {KEY_RIGHT, cursor_right},
    {KEY_F1, goto_offset},
    {KEY_F2,
     [](EditorState& st) {
       prompt_pattern(st);
       if (!user_break(st) && st.pattern_length != 0) find_next(st);
     }},
    {KEY_F3,
     [](EditorState& st) {
       if (st.pattern_length != 0) find_next(st);
     }},
    {KEY_PGUP, [](EditorState& st) { page_back(st); }},
    {KEY_PGDN, [](EditorState& st) { page_forward(st); }},
};

void dispatch(EditorState& st, KeyCode key) {
  for (const Binding& b : COMMANDS) {
    if (b.key == key) {
      b.command(st);
      return;
    }
  }
  if (key >= 1 && key <= 255) edit_byte(st, static_cast<uint8_t>(key));
}

// Opens the file for reading and writing, else for reading only, and measures
// it. Only files with a fixed length can be paged through.
bool open_file(EditorState& st, std::string& error) {
  const char* name = st.path.c_str();
  // O_NONBLOCK so that a FIFO without a writer is refused instead of hanging.
  const int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  st.writable = true;
  int fd = open(name, O_RDWR | flags);
  if (fd < 0) {
    st.writable = false;
    fd = open(name, O_RDONLY | flags);
  }
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  int refusal = 0;
  if (fstat(fd, &info) != 0) {
    refusal = errno;
  } else if (S_ISDIR(info.st_mode)) {
    refusal = EISDIR;
  } else if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    refusal = ESPIPE;
  }
  if (refusal == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refusal = errno;
  st.file = fd;
  if (refusal == 0 && file_length(st) > MAX_FILE_SIZE) {
    error = "File too large";  // its offsets would not fit in eight hex digits
  } else if (refusal != 0) {
    error = std::strerror(refusal);
  } else {
    st.file_size = static_cast<uint32_t>(file_length(st));
    return true;
  }
  close(fd);
  st.file = -1;
  return false;
}

// Reads the file name from `in` after the banner; false for no name.
bool ask_file_name(EditorState& st, std::istream& in, std::ostream& out) {
  out << "Tavisk V1.00\n" << "File to edit: " << std::flush;
  if (st.con.break_pending()) return false;
  std::getline(in, st.path);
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
    load_page(st);
    draw_page(st);
    while (!user_break(st)) {
      KeyCode key = read_key(st);
      if (user_break(st)) break;
      if (key == 27) {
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

KeyCode read_key(EditorState& st) {
  Key key = st.con.key_wait();
  if (key.ch != 0) return key.ch;
  for (const ScanRow& row : SCAN_CODES) {
    if (row.scan == key.scan) return row.code;
  }
  return KEY_NONE;
}

uint64_t file_length(const EditorState& st) {
  off_t here = lseek(st.file, 0, SEEK_CUR);
  off_t end = lseek(st.file, 0, SEEK_END);
  lseek(st.file, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

int run_editor(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               Console& con) {
  EditorState st(con);
  con.break_install();
  if (args.size() == 1) {
    st.path = args[0];
  } else if (!ask_file_name(st, in, out)) {
    return 0;
  }
  std::string error;
  if (!open_file(st, error)) {
    out << "Error opening File " << st.path << ": " << error << "\n" << std::flush;
    return 1;
  }
  if (!screen_setup(st, error)) {
    close(st.file);
    out << error << "\n" << std::flush;
    return 1;
  }
  ConsoleGuard guard{con};
  if (user_break(st)) {
    close(st.file);
    return 0;
  }
  return main_loop(st);
}
