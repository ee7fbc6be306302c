// What the terminal receives: the renderer's bytes for small changes, and the
// terminal console over a real pseudo-terminal (modes, keys, restore).
#include "screen/render.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pseudo_terminal.h"
#include "screen/terminal.h"
#include "screen/terminal_modes.h"

namespace {

// A renderer that has painted a blank 24-line grid with the cursor at 13,3.
struct Painted {
  CellGrid grid{24};
  Renderer renderer{24};
  Painted() {
    grid.col = 13;
    grid.line = 3;
    std::string first;
    renderer.render(grid, first);
  }
  std::string render() {
    std::string out;
    renderer.render(grid, out);
    return out;
  }
};

TEST(Renderer, FirstPaintClearsThenDrawsOnlyWhatIsNotBlank) {
  CellGrid grid(24);
  grid.at(1, 1) = Cell{'T', ATTR_INVERSE};
  grid.at(80, 24) = Cell{0x1B, ATTR_NORMAL};  // unprintable: never a control on the wire
  Renderer renderer(24);
  std::string out;
  renderer.render(grid, out);
  // The normal cell first, as the pen is normal after the clear: one
  // attribute change instead of two.
  EXPECT_EQ(out, "\x1b[m\x1b[H\x1b[2J\x1b[24;80H?\x1b[H\x1b[7mT\b\x1b[?25h");
  std::string again;
  renderer.render(grid, again);
  EXPECT_EQ(again, "");
}

TEST(Renderer, SmallChangesSendLittle) {
  struct Case {
    const char* what;
    void (*change)(CellGrid&);
    std::string sent;
  } cases[] = {
      {"cell under the cursor", [](CellGrid& g) { g.at(13, 3).ch = 'X'; }, "X\b"},
      {"cursor right", [](CellGrid& g) { g.col = 14; }, " "},
      {"cursor right 3", [](CellGrid& g) { g.col = 16; }, "   "},
      {"cursor left", [](CellGrid& g) { g.col = 12; }, "\b"},
      {"cursor down", [](CellGrid& g) { g.line = 4; }, "\n"},
      {"cursor up", [](CellGrid& g) { g.line = 2; }, "\x1bM"},
      {"cursor up 2", [](CellGrid& g) { g.line = 1; }, "\x1b[2A"},
      {"next line start", [](CellGrid& g) { g.col = 1, g.line = 4; }, "\n\r"},
      {"far away", [](CellGrid& g) { g.col = 1, g.line = 21; }, "\x1b[21H"},
      {"far right", [](CellGrid& g) { g.col = 62; }, "\x1b[49C"},
      {"inverse cell",
       [](CellGrid& g) {
         g.at(14, 3) = Cell{'7', ATTR_INVERSE};
       },
       " \x1b[7m7\b\b"},
      {"blink text",
       [](CellGrid& g) {
         g.at(13, 3) = Cell{'S', ATTR_BLINK};
       },
       "\x1b[5mS\b"},
      // PC yellow on blue is bright brown (3) on blue (4) in the terminal's numbers.
      {"colour",
       [](CellGrid& g) {
         g.at(13, 3) = Cell{'c', 0x1E};
       },
       "\x1b[1;33;44mc\b"},
      {"hidden cursor", [](CellGrid& g) { g.cursor_visible = false; }, "\x1b[?25l"},
      {"bell", [](CellGrid& g) { g.bells = 2; }, "\a"},
  };
  for (const Case& c : cases) {
    Painted p;
    c.change(p.grid);
    EXPECT_EQ(p.render(), c.sent) << c.what;
    EXPECT_EQ(p.render(), "") << c.what;
  }
}

TEST(Renderer, ChangesAmongShownTextSendLittle) {
  struct Case {
    const char* what;
    void (*before)(CellGrid&);  // shown first
    void (*change)(CellGrid&);
    std::string sent;
  } cases[] = {
      {"text cleared to the end of the line",
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21).ch = 'n';
       },
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21).ch = ' ';
       },
       "\x1b[21H\x1b[K\x1b[3;13H"},
      // The tail ends at the line's own last column, not at the next line's text.
      {"text cleared to the end of a line above text",
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21).ch = 'n';
         g.at(1, 22).ch = 'z';
       },
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21).ch = ' ';
       },
       "\x1b[21H\x1b[K\x1b[3;13H"},
      // On the last line, with no line after it in the grid.
      {"text cleared to the end of the last line",
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 24).ch = 'n';
       },
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 24).ch = ' ';
       },
       "\x1b[24H\x1b[K\x1b[3;13H"},
      {"two cells cleared are written, not erased",
       [](CellGrid& g) { g.at(1, 21).ch = 'n', g.at(2, 21).ch = 'o'; },
       [](CellGrid& g) { g.at(1, 21).ch = g.at(2, 21).ch = ' '; }, "\x1b[21H  \x1b[3;13H"},
      // The terminal is left in reverse by the picture before.
      {"blanks in reverse are written, never erased",
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21) = Cell{'n', ATTR_INVERSE};
       },
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21).ch = ' ';
       },
       "\x1b[21H         \x1b[3;13H"},
      {"the attribute first, then a blank written again to move",
       [](CellGrid& g) {
         for (int c = 1; c <= 11; ++c) g.at(c, 3) = Cell{'a', ATTR_INVERSE};
       },
       [](CellGrid& g) { g.at(11, 3).ch = 'A', g.at(13, 3).ch = 'B'; }, "\b\bA\x1b[m B\b"},
      {"a column in one attribute, then the column beside it in another",
       [](CellGrid& g) {
         for (int l = 3; l <= 6; ++l) g.at(8, l) = Cell{'0', ATTR_INVERSE};
       },
       [](CellGrid& g) {
         for (int l = 3; l <= 6; ++l) g.at(8, l).ch = '1', g.at(13, l).ch = 'x';
       },
       "\x1b[5D1\n\b1\n\b1\n\b1\x1b[3;13H\x1b[mx\n\bx\n\bx\n\bx\x1b[3A\b"},
      {"after the last column the line is still known", [](CellGrid&) {},
       [](CellGrid& g) { g.at(80, 5).ch = 'x', g.at(1, 6).ch = 'y'; },
       "\x1b[5;80Hx\n\ry\x1b[3;13H"},
  };
  for (const Case& c : cases) {
    Painted p;
    c.before(p.grid);
    p.render();
    c.change(p.grid);
    EXPECT_EQ(p.render(), c.sent) << c.what;
    EXPECT_EQ(p.render(), "") << c.what;
  }
}

TEST(Renderer, InvalidateRepaintsEverything) {
  Painted p;
  p.grid.at(5, 5).ch = 'q';
  p.render();
  p.renderer.invalidate();
  EXPECT_EQ(p.render(), "\x1b[m\x1b[H\x1b[2J\x1b[5;5Hq\x1b[3;13H");
}

// A terminal of `width` columns, automatic margins off, that understands
// exactly the sequences the renderer may send and fails on anything else. A
// width past 80 puts the cursor at 81 after the last column, where an exact
// 80 keeps it at 80: a renderer that counts on either is caught by one.
class ModelTerminal {
 public:
  ModelTerminal(int width, int lines)
      : width_(width), lines_(lines), cells_(static_cast<size_t>(width * lines)) {}

  // Takes `bytes`; on anything it does not know, returns what.
  std::string take(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
      const char c = bytes[i++];
      if (c == '\x1b') {
        std::string error = escape(bytes, i);
        if (!error.empty()) return error;
      } else if (c == '\b') {
        col_ = std::max(1, col_ - 1);
      } else if (c == '\r') {
        col_ = 1;
      } else if (c == '\n') {
        if (line_ == lines_) return "a line feed on the last line scrolls";
        ++line_;
      } else if (c == '\a') {
      } else if (c >= 32 && c <= 126) {
        at(col_, line_) = Cell{static_cast<uint8_t>(c), attr_};
        col_ = std::min(width_, col_ + 1);
      } else {
        return "control byte " + std::to_string(static_cast<unsigned char>(c));
      }
    }
    return {};
  }
  // Where the model and the grid differ, or nothing.
  std::string differs(const CellGrid& g) const {
    for (int l = 1; l <= g.lines; ++l) {
      for (int c = 1; c <= CON_COLUMNS; ++c) {
        const Cell want{static_cast<uint8_t>(shown_char(g.at(c, l).ch)), g.at(c, l).attr};
        if (!(cells_[static_cast<size_t>((l - 1) * width_ + c - 1)] == want)) {
          return "cell " + std::to_string(c) + "," + std::to_string(l);
        }
      }
    }
    if (col_ != g.col || line_ != g.line) {
      return "cursor at " + std::to_string(col_) + "," + std::to_string(line_) + " instead of " +
             std::to_string(g.col) + "," + std::to_string(g.line);
    }
    if (visible_ != g.cursor_visible) return "cursor visibility";
    return {};
  }

 private:
  Cell& at(int c, int l) { return cells_[static_cast<size_t>((l - 1) * width_ + c - 1)]; }

  std::string escape(const std::string& b, size_t& i) {
    if (i < b.size() && b[i] == 'M') {
      ++i;
      if (line_ == 1) return "ESC M on the first line scrolls";
      --line_;
      return {};
    }
    if (i >= b.size() || b[i] != '[') return "unknown escape";
    ++i;
    const bool query = i < b.size() && b[i] == '?';
    if (query) ++i;
    std::vector<int> params{0};
    bool given = false;
    for (; i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';'); ++i) {
      if (b[i] == ';') {
        params.push_back(0);
      } else {
        params.back() = params.back() * 10 + (b[i] - '0');
        given = true;
      }
    }
    if (i >= b.size()) return "cut sequence";
    const char final = b[i++];
    const int n = given ? std::max(1, params[0]) : 1;
    if (query) {
      if (params[0] != 25 || (final != 'h' && final != 'l')) return "unknown mode";
      visible_ = final == 'h';
      return {};
    }
    switch (final) {
      case 'H':
        line_ = std::min(lines_, params.size() > 0 && params[0] ? params[0] : 1);
        col_ = std::min(width_, params.size() > 1 && params[1] ? params[1] : 1);
        return {};
      case 'A': line_ = std::max(1, line_ - n); return {};
      case 'B': line_ = std::min(lines_, line_ + n); return {};
      case 'C': col_ = std::min(width_, col_ + n); return {};
      case 'D': col_ = std::max(1, col_ - n); return {};
      case 'K':
        // Terminals erase in the background colour only, never in reverse
        // or blink: a cell so erased shows as no attribute the grid holds.
        for (int c = col_; c <= width_; ++c)
          at(c, line_) = Cell{' ', attr_ == ATTR_NORMAL ? ATTR_NORMAL : uint8_t{0xFF}};
        return {};
      case 'J':
        if (params[0] != 2) return "unknown erase";
        for (Cell& cell : cells_)
          cell = Cell{' ', attr_ == ATTR_NORMAL ? ATTR_NORMAL : uint8_t{0xFF}};
        return {};
      case 'm': return sgr(params);
      default: return std::string("unknown final ") + final;
    }
  }

  // Attributes back into PC form: terminal colour numbers to the PC's.
  std::string sgr(const std::vector<int>& params) {
    constexpr int ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int fg = attr_ & 0x0F, bg = (attr_ >> 4) & 0x07;
    bool blink = attr_ & 0x80;
    for (int p : params) {
      if (p == 0) {
        fg = 7, bg = 0, blink = false;
      } else if (p == 1) {
        fg |= 8;
      } else if (p == 5) {
        blink = true;
      } else if (p == 7) {
        fg = (fg & 8) | 0, bg = 7;
      } else if (p >= 30 && p <= 37) {
        fg = (fg & 8) | ANSI_TO_PC[p - 30];
      } else if (p >= 40 && p <= 47) {
        bg = ANSI_TO_PC[p - 40];
      } else {
        return "unknown attribute " + std::to_string(p);
      }
    }
    attr_ = static_cast<uint8_t>((blink ? 0x80 : 0) | bg << 4 | fg);
    return {};
  }

  int width_, lines_;
  std::vector<Cell> cells_;
  int col_ = 1, line_ = 1;
  uint8_t attr_ = ATTR_NORMAL;
  bool visible_ = true;
};

// Random pictures of the editor's kind, rendered change after change into
// model terminals: after every render the model shows exactly the grid.
TEST(Renderer, ModelTerminalShowsEveryGridExactly) {
  constexpr uint8_t ATTRS[] = {ATTR_NORMAL, ATTR_INVERSE, ATTR_BLINK, 0x1E, 0x0F, 0x4F, 0x71, 0xF0};
  for (int width : {80, 100}) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      std::mt19937 rng(seed);
      auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
      CellGrid grid(25);
      Renderer renderer(25);
      ModelTerminal term(width, 25);
      for (int round = 0; round < 400; ++round) {
        const int kind = pick(10), l = 1 + pick(25), c = 1 + pick(CON_COLUMNS);
        const uint8_t a = pick(2) ? ATTR_NORMAL : ATTRS[pick(8)];
        if (kind < 3) {  // a column of changes in one attribute, as offsets on a new page
          for (int k = l; k <= 25 && k < l + 16; ++k)
            grid.at(c, k) = Cell{static_cast<uint8_t>(33 + pick(94)), a};
        } else if (kind < 5) {  // a line of text in runs of attributes, or its tail blanked
          const bool blank = pick(3) == 0;
          for (int k = c; k <= CON_COLUMNS; ++k) {
            grid.at(k, l) = blank ? Cell{}
                                  : Cell{static_cast<uint8_t>(pick(4) ? 33 + pick(94) : pick(256)),
                                         k % 7 ? a : ATTRS[pick(8)]};
          }
        } else if (kind < 8) {  // a few cells here and there
          for (int k = 0; k < 1 + pick(6); ++k) {
            grid.at(1 + pick(CON_COLUMNS), 1 + pick(25)) =
                Cell{static_cast<uint8_t>(32 + pick(95)), a};
          }
        }
        grid.col = 1 + pick(CON_COLUMNS), grid.line = 1 + pick(25);  // every round moves the cursor
        if (kind == 9) grid.cursor_visible = !grid.cursor_visible;
        if (pick(50) == 0) renderer.invalidate();
        std::string out;
        renderer.render(grid, out);
        const std::string error = term.take(out);
        ASSERT_EQ(error, "") << "width " << width << " seed " << seed << " round " << round;
        ASSERT_EQ(term.differs(grid), "")
            << "width " << width << " seed " << seed << " round " << round;
      }
    }
  }
}

TEST(TerminalConsole, RawModeKeysAndRestore) {
  Pty pty;
  termios before{};
  tcgetattr(pty.slave, &before);
  TerminalConsole con(pty.slave, pty.slave);
  std::string error;
  ASSERT_TRUE(con.open(error)) << error;
  EXPECT_EQ(con_lines(con), 24);

  termios raw{};
  tcgetattr(pty.slave, &raw);
  EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | IEXTEN));
  EXPECT_TRUE(raw.c_lflag & ISIG);  // Ctrl+C, Ctrl+Z and Ctrl+\ stay signals
  EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
  EXPECT_FALSE(raw.c_oflag & OPOST);
  EXPECT_NE(drain(pty.master).find(MODES_ENTER), std::string::npos);

  // Keys: an xterm Page Down, Enter, the erase character, and a lone Esc
  // once the delay has passed.
  pty.type("\x1b[6~\r\x7f");
  EXPECT_EQ(con.key_wait(), (Key{0, SCAN_PGDN}));
  EXPECT_EQ(con.key_wait(), (Key{13, 0}));
  EXPECT_EQ(con.key_wait(), (Key{8, 0}));
  pty.type("\x1b");
  EXPECT_EQ(con.key_wait(), (Key{27, 0}));

  // A refresh after one changed cell is a few bytes, not a repaint.
  drain(pty.master);
  cell_write(con, 20, 10, 'Z', ATTR_NORMAL);
  con.refresh();
  std::string sent = drain(pty.master);
  EXPECT_EQ(sent, "\x1b[10;20HZ\x1b[H");

  con.close();
  std::string last = drain(pty.master);
  EXPECT_NE(last.find(MODES_LEAVE), std::string::npos);
  termios after{};
  tcgetattr(pty.slave, &after);
  EXPECT_TRUE(same_settings(before, after));
}

TEST(TerminalConsole, BreakAndResize) {
  Pty pty;
  TerminalConsole con(pty.slave, pty.slave);
  con.break_install();
  std::string error;
  ASSERT_TRUE(con.open(error)) << error;
  cell_write(con, 20, 10, 'Z', ATTR_NORMAL);
  con.refresh();  // the first paint, so that a later clear can only be a repaint
  EXPECT_NE(drain(pty.master).find("\x1b[2J"), std::string::npos);

  raise(SIGINT);
  EXPECT_TRUE(con.break_pending());
  EXPECT_EQ(con.key_wait(), Key{});  // returns at once
  con.break_clear();
  EXPECT_FALSE(con.break_pending());

  // A key alone repaints nothing; a resize repaints the whole screen,
  // cells and all, before the next key.
  pty.type("b");
  EXPECT_EQ(con.key_wait(), (Key{'b', 0}));
  EXPECT_EQ(drain(pty.master), "");
  raise(SIGWINCH);
  pty.type("a");
  EXPECT_EQ(con.key_wait(), (Key{'a', 0}));
  const std::string repaint = drain(pty.master);
  const size_t clear = repaint.find("\x1b[2J");
  ASSERT_NE(clear, std::string::npos) << "no repaint after the resize";
  EXPECT_NE(repaint.find("\x1b[10;20HZ", clear), std::string::npos)
      << "the cells were not painted again";
  con.close();
  signal(SIGINT, SIG_DFL);
}

TEST(TerminalConsole, RefusesWhatIsNoUsableTerminal) {
  Pty small(70, 24);
  TerminalConsole con(small.slave, small.slave);
  std::string error;
  EXPECT_FALSE(con.open(error));
  EXPECT_EQ(error, "Terminal too small: 80x21 needed, 70x24 found");

  Pty short_one(80, 20);
  TerminalConsole con2(short_one.slave, short_one.slave);
  error.clear();
  EXPECT_FALSE(con2.open(error));
  EXPECT_EQ(error, "Terminal too small: 80x21 needed, 80x20 found");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalConsole piped(fds[0], fds[1]);
  error.clear();
  EXPECT_FALSE(piped.open(error));
  EXPECT_EQ(error, std::string("Tavisk needs a terminal: ") + std::strerror(ENOTTY));
  close(fds[0]);
  close(fds[1]);
}

// Moves straight down from line 3 by every distance the page allows: line
// feeds only while they are shorter than ESC [ n B, and the cursor where the
// grid has it on a model terminal.
TEST(Renderer, MovesDownTakeTheShortestForm) {
  for (int down = 1; down <= 21; ++down) {
    SCOPED_TRACE(std::to_string(down) + " lines down");
    CellGrid grid(24);
    grid.col = 13;
    grid.line = 3;
    Renderer renderer(24);
    ModelTerminal term(80, 24);
    std::string out;
    renderer.render(grid, out);
    ASSERT_EQ(term.take(out), "");
    grid.line = 3 + down;
    out.clear();
    renderer.render(grid, out);
    const std::string want = down < 4 ? std::string(static_cast<size_t>(down), '\n')
                                      : "\x1b[" + std::to_string(down) + "B";
    EXPECT_EQ(out, want);
    EXPECT_EQ(term.take(out), "");
    EXPECT_EQ(term.differs(grid), "");
  }
}

}  // namespace
