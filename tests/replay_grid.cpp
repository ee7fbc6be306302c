// Replays random grid edits on the real terminal, refreshing after every few
// so the renderer's diff path runs many times, and records at checkpoints
// what the terminal must show. terminal_e2e.sh compares that with the
// terminal emulator's screen. A wrong cell is often painted over by later
// changes, so one look at the end would miss most faults.
//
//   replay_grid DIR
//
// At checkpoint N (1 to 6) it writes into DIR:
//   screen.N  one line per grid line that the window has: bytes 32..126 as
//             themselves, others as '?', trailing blanks trimmed
//   attrs.N   one line per such line: the 80 attribute bytes in hex
//   cursor.N  "X Y V": the cursor counted from 0 as tmux counts (on the
//             window's last line when the grid's is below it), and 1 when
//             it is shown, 0 when hidden
// terminal_e2e.sh shrinks the window below the grid for some checkpoints:
// whatever the edits do below it, nothing may scroll.
// screen.N comes last, by rename, so once it exists all three are complete and
// the refresh has been sent. A key goes on to the next checkpoint; after the
// last one it ends the program.
//
//   replay_grid --compare ATTRS SHOWN
//
// compares attrs.N with the attributes of `tmux capture-pane -e -p`'s SHOWN,
// whose codes the model terminal reads, and names the first cells that differ.
// tmux drops trailing blanks with their attributes, so only the cells it
// shows count.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model_terminal.h"
#include "screen/console.h"
#include "screen/terminal.h"

namespace {

constexpr int CHECKPOINTS = 6;  // terminal_e2e.sh knows the number
constexpr uint8_t ATTRS[] = {ATTR_NORMAL, ATTR_INVERSE, ATTR_BLINK, 0x1E, 0x0F,
                             0x4F,        0x71,         0xF0,       0x00};

// Not shown_char from render.h: the expectation must not borrow the code it checks.
char expected_char(uint8_t b) { return b >= 32 && b <= 126 ? static_cast<char>(b) : '?'; }

class Replay {
 public:
  explicit Replay(TerminalConsole& con) : con_(con), lines_(con_lines(con)) {}

  // The kinds of change below each favour other cursor motions in the
  // renderer: absolute, CR, line feeds, BS, CSI up/down/left/right, and
  // writing shown cells again to step right.
  void edit() {
    const unsigned what = pick(100);
    if (what < 30) {
      cell_write(con_, col(), line(), byte(), attr());
    } else if (what < 45) {
      // Cells one to four apart in one attribute, as hex digits change on a page.
      const int l = line(), step = 1 + num(4), count = 1 + num(12);
      const uint8_t a = attr();
      for (int i = 0, c = col(); i < count && c <= CON_COLUMNS; ++i, c += step)
        cell_write(con_, c, l, byte(), a);
    } else if (what < 57) {
      // A few cells close together over a few lines: small moves down and left.
      const int c0 = col(), l0 = line(), count = 2 + num(5);
      for (int i = 0; i < count; ++i)
        cell_write(con_, c0 + num(9) - 4, l0 + num(4), byte(), attr());
    } else if (what < 65) {
      con_goto(con_, col(), line());
      con_set_attr(con_, attr());
      con_clear_eol(con_);
    } else if (what < 66) {
      // Rare: a scroll repaints nearly everything and so hides earlier faults.
      con_goto(con_, col(), lines_);
      con_set_attr(con_, attr());
      con_putc(con_, 10);  // on the last line: the grid scrolls
    } else if (what < 80) {
      // The cursor left just above or beside a change: small moves up.
      const int c = col(), l = line();
      cell_write(con_, c, l, byte(), attr());
      con_goto(con_, c + 1 + num(7) - 3, l - num(5));
    } else if (what < 86) {
      // One change alone near where the terminal's cursor is: moves up and
      // down from it by CSI A and B.
      con_.refresh();
      const int c = con_col(con_) + num(7) - 3, l = con_line(con_) + num(17) - 8;
      cell_write(con_, c, l, byte(), attr());
    } else if (what < 90) {
      con_goto(con_, col(), line());
    } else if (what < 95) {
      constexpr uint8_t CONTROLS[] = {8, 13, 10};
      con_putc(con_, CONTROLS[pick(3)]);
    } else {
      con_cursor(con_, pick(2) == 0 ? 0 : 2);
    }
  }

  void fill_line(int l, uint8_t a) {
    for (int c = 1; c <= CON_COLUMNS; ++c)
      cell_write(con_, c, l, static_cast<uint8_t>(33 + pick(94)), a);
  }

  unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

 private:
  int num(unsigned n) { return static_cast<int>(pick(n)); }
  int col() { return 1 + num(CON_COLUMNS); }
  int line() { return 1 + num(static_cast<unsigned>(lines_)); }
  // ATTR_NORMAL half of the time, so neighbouring cells often share one.
  uint8_t attr() { return pick(2) == 0 ? ATTR_NORMAL : ATTRS[pick(sizeof ATTRS)]; }
  // Mostly printable, with controls, DEL and high bytes mixed in.
  uint8_t byte() { return static_cast<uint8_t>(pick(3) == 0 ? pick(256) : 32 + pick(95)); }

  TerminalConsole& con_;
  int lines_;
  std::mt19937 rng_{20240611};
};

bool write_file(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

// The window's line count, from the terminal as the console reads it.
int window_lines(int lines) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return lines;
}

bool record(const CellGrid& g, const std::string& dir, int n) {
  std::string screen, attrs;
  const int shown = std::min(g.lines, window_lines(g.lines));
  for (int l = 1; l <= shown; ++l) {
    std::string text;
    for (int c = 1; c <= CON_COLUMNS; ++c) {
      const Cell& cell = g.at(c, l);
      text += expected_char(cell.ch);
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", cell.attr);
      attrs += hex;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    screen += text + "\n";
    attrs += "\n";
  }
  const std::string cursor = std::to_string(g.col - 1) + " " +
                             std::to_string(std::min(g.line, shown) - 1) + " " +
                             (g.cursor_visible ? "1" : "0") + "\n";
  std::string suffix = ".";  // not "." + string: a false -Wrestrict at -O3
  suffix += std::to_string(n);
  return write_file(dir + "/cursor" + suffix, cursor) &&
         write_file(dir + "/attrs" + suffix, attrs) && write_file(dir + "/screen" + suffix, screen);
}

std::vector<std::string> read_lines(const char* path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int compare(const char* attrs_path, const char* shown_path) {
  const std::vector<std::string> attrs = read_lines(attrs_path), shown = read_lines(shown_path);
  if (attrs.empty() || shown.size() > attrs.size()) {
    std::printf("%zu lines shown for %zu lines of attributes\n", shown.size(), attrs.size());
    return 1;
  }
  // One column more than the grid's, so the cursor's column after a line
  // counts the cells shown on it.
  ModelTerminal terminal(CON_COLUMNS + 1, static_cast<int>(attrs.size()));
  int faults = 0;
  for (int l = 1; l <= static_cast<int>(shown.size()); ++l) {
    const std::string& want = attrs[static_cast<size_t>(l - 1)];
    const std::string error =
        terminal.take("\x1b[" + std::to_string(l) + "H" + shown[static_cast<size_t>(l - 1)]);
    if (!error.empty()) {
      std::printf("line %d: %s\n", l, error.c_str());
      return 1;
    }
    for (int c = 1; c < terminal.col(); ++c) {
      const std::string hex = want.substr(static_cast<size_t>(2 * (c - 1)), 2);
      const uint8_t got = std::as_const(terminal).at(c, l).attr;
      if (hex.size() != 2 || std::stoi(hex, nullptr, 16) != got) {
        if (++faults <= 5)
          std::printf("line %d col %d: attribute %s shows as %02X\n", l, c, hex.c_str(), got);
      }
    }
  }
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--compare") return compare(argv[2], argv[3]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: replay_grid DIR | replay_grid --compare ATTRS SHOWN\n");
    return 2;
  }
  TerminalConsole con;
  std::string error;
  if (!con.open(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  Replay replay(con);
  // Dense text first, as the editor's screen is, so later edits land among
  // cells that are already shown.
  for (int l = 1; l <= con_lines(con); ++l) replay.fill_line(l, ATTR_NORMAL);
  con.refresh();
  for (int n = 1; n <= CHECKPOINTS; ++n) {
    for (int done = 0; done < 100;) {
      const int batch = 1 + static_cast<int>(replay.pick(6));
      for (int i = 0; i < batch; ++i, ++done) replay.edit();
      con.refresh();
    }
    if (n == CHECKPOINTS) {
      // Whole lines in the attributes whose look the script knows.
      replay.fill_line(5, ATTR_INVERSE);
      replay.fill_line(9, ATTR_BLINK);
      con.refresh();
      replay.fill_line(14, 0x1E);
      // Hidden at the end: the terminal starts with it shown, so this takes
      // the renderer's hiding, and close() must show it again.
      con_cursor(con, 0);
      con.refresh();
    }
    if (!record(con.grid(), argv[1], n)) {
      con.close();
      std::fprintf(stderr, "replay_grid: cannot write into %s\n", argv[1]);
      return 1;
    }
    con.key_wait();
  }
  con.close();
  return 0;
}
