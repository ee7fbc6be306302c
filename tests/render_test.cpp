// What the terminal receives: the renderer's bytes for small changes, and the
// terminal console over a real pseudo-terminal (modes, keys, restore).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "screen/render.h"
#include "screen/terminal.h"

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
  EXPECT_EQ(out, "\x1b[m\x1b[H\x1b[2J\x1b[7mT\x1b[24;80H\x1b[m?\x1b[H\x1b[?25h");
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
      {"cursor up", [](CellGrid& g) { g.line = 2; }, "\x1b[A"},
      {"next line start", [](CellGrid& g) { g.col = 1, g.line = 4; }, "\n\r"},
      {"far away", [](CellGrid& g) { g.col = 1, g.line = 21; }, "\x1b[21H"},
      {"far right", [](CellGrid& g) { g.col = 62; }, "\x1b[49C"},
      {"inverse cell",
       [](CellGrid& g) { g.at(14, 3) = Cell{'7', ATTR_INVERSE}; }, " \x1b[7m7\b\b"},
      {"blink text",
       [](CellGrid& g) { g.at(13, 3) = Cell{'S', ATTR_BLINK}; }, "\x1b[5mS\b"},
      // PC yellow on blue is bright brown (3) on blue (4) in the terminal's numbers.
      {"colour", [](CellGrid& g) { g.at(13, 3) = Cell{'c', 0x1E}; }, "\x1b[1;33;44mc\b"},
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

TEST(Renderer, InvalidateRepaintsEverything) {
  Painted p;
  p.grid.at(5, 5).ch = 'q';
  p.render();
  p.renderer.invalidate();
  EXPECT_EQ(p.render(), "\x1b[m\x1b[H\x1b[2J\x1b[5;5Hq\x1b[3;13H");
}

// Bytes that arrive on the pty's master side within a short deadline.
std::string drain(int master) {
  std::string got;
  char buffer[4096];
  while (poll(std::array<pollfd, 1>{pollfd{master, POLLIN, 0}}.data(), 1, 100) > 0) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

struct Pty {
  int master = -1, slave = -1;
  explicit Pty(unsigned short cols = 80, unsigned short rows = 24) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    openpty(&master, &slave, nullptr, nullptr, &size);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  void type(const std::string& bytes) const { ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
};

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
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
  EXPECT_NE(drain(pty.master).find("\x1b[?7l"), std::string::npos);

  // Keys: an xterm Page Down, Enter, the erase character, and a lone Esc
  // once the delay has passed.
  pty.type("\x1b[6~\r\x7f");
  EXPECT_EQ(con.key_wait(), (Key{0, 0x51}));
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
  EXPECT_NE(last.find("\x1b[m\x1b[?25h\x1b[?7h"), std::string::npos);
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
  drain(pty.master);

  raise(SIGINT);
  EXPECT_TRUE(con.break_pending());
  EXPECT_EQ(con.key_wait(), Key{});  // returns at once
  con.break_clear();
  EXPECT_FALSE(con.break_pending());

  // A resize repaints the whole screen before the next key.
  raise(SIGWINCH);
  pty.type("a");
  EXPECT_EQ(con.key_wait(), (Key{'a', 0}));
  EXPECT_NE(drain(pty.master).find("\x1b[2J"), std::string::npos);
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

}  // namespace
