// Start-up, the main loop and shutdown.
//
// A user break only sets a flag in the console; every wait returns at once
// while it is set, each command returns as soon as it sees it, and the loop
// below unwinds to its restart point. Nothing is torn apart on the way.
#include "editor/editor.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>
#include <string_view>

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
    {SCAN_SHIFT_TAB, KEY_BACKTAB},
    {SCAN_F1, KEY_F1},
    {SCAN_F2, KEY_F1 + 1},
    {SCAN_F3, KEY_F1 + 2},
    {SCAN_F4, KEY_F1 + 3},
    {SCAN_F5, KEY_F1 + 4},
    {SCAN_F6, KEY_F1 + 5},
    {SCAN_F7, KEY_F1 + 6},
    {SCAN_F8, KEY_F1 + 7},
    {SCAN_F9, KEY_F1 + 8},
    {SCAN_F10, KEY_F10},
    {SCAN_HOME, KEY_HOME},
    {SCAN_UP, KEY_UP},
    {SCAN_PGUP, KEY_PGUP},
    {SCAN_LEFT, KEY_LEFT},
    {SCAN_RIGHT, KEY_RIGHT},
    {SCAN_END, KEY_END},
    {SCAN_DOWN, KEY_DOWN},
    {SCAN_PGDN, KEY_PGDN},
    {SCAN_INSERT, KEY_INSERT},
    {SCAN_DELETE, KEY_DELETE},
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

// Why a file of this kind cannot be paged through, or 0 when it can: only
// files with a fixed length can.
int refusal_for(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return ESPIPE;
  return 0;
}

// Opens a block device for reading only when the system says that it is
// read-only; -1 otherwise, and the caller opens it as any other file.
int open_read_only_device(const char* name, int flags) {
  const int fd = open(name, O_RDONLY | flags);
  int read_only = 0;
  if (fd >= 0 && ioctl(fd, BLKROGET, &read_only) == 0 && read_only != 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Opens the file for reading and writing, else for reading only, and measures
// it. The name is looked at before it is opened for writing: some devices act
// on an open (a tape rewinds, a watchdog starts), and a FIFO's reader would
// see a writer come and go.
bool open_file(EditorState& st, std::string& error) {
  if (st.path.find('\0') != std::string::npos) {  // no file has such a name
    error = std::strerror(EINVAL);
    return false;
  }
  const char* name = st.path.c_str();
  struct stat info {};
  int refusal = stat(name, &info) != 0 ? errno : refusal_for(info);
  if (refusal != 0) {
    error = std::strerror(refusal);
    return false;
  }
  // O_NONBLOCK so that a name replaced by a FIFO meanwhile is refused instead of hanging.
  const int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = S_ISBLK(info.st_mode) ? open_read_only_device(name, flags) : -1;
  st.writable = fd < 0;
  if (fd < 0) fd = open(name, O_RDWR | flags);
  if (fd < 0) {
    st.writable = false;
    fd = open(name, O_RDONLY | flags);
  }
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // Again on what was opened: the name may have changed hands since.
  refusal = fstat(fd, &info) != 0 ? errno : refusal_for(info);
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

// How many bytes of UTF-8 text start at name[i]: a printable character of
// two to four bytes, or 0 for a byte that is no such character. The C1
// controls (U+0080 to U+009F) count as none: some terminals act on them.
size_t utf8_character(std::string_view name, size_t i) {
  const auto byte = [&](size_t k) { return k < name.size() ? static_cast<uint8_t>(name[k]) : uint8_t{0}; };
  const uint8_t b = byte(i);
  // The length and the range of the second byte, which rules out overlong
  // forms, surrogates and values past U+10FFFF.
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    if (b == 0xC2) low = 0xA0;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  }
  if (length == 0 || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// The name as the error line shows it: as given, except that control bytes
// and bytes that are not UTF-8 text become \xNN, so that a name cannot send
// the terminal a control sequence.
std::string printable_name(std::string_view name) {
  std::string shown;
  for (size_t i = 0; i < name.size();) {
    const auto b = static_cast<uint8_t>(name[i]);
    if (b >= 32 && b <= 126) {
      shown += name[i++];
    } else if (const size_t n = b >= 0x80 ? utf8_character(name, i) : 0; n != 0) {
      shown.append(name, i, n);
      i += n;
    } else {
      constexpr char DIGITS[] = "0123456789ABCDEF";
      shown += {'\\', 'x', DIGITS[b >> 4], DIGITS[b & 15]};
      ++i;
    }
  }
  return shown;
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
  if (!search_setup(st, error)) {
    out << error << "\n" << std::flush;
    return 1;
  }
  if (!open_file(st, error)) {
    out << "Error opening File " << printable_name(st.path) << ": " << error << "\n" << std::flush;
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
