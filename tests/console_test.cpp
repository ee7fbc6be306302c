// The cell grid's operations, line input and the screen writer, on the
// in-memory console; what terminals send, on the terminal console over a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <csignal>

#include "editor/view.h"
#include "pseudo_terminal.h"
#include "screen/keys.h"
#include "screen/memory_console.h"
#include "screen/terminal.h"

namespace {

// Fills every line with its own letter so that moves and scrolls show.
void letter_lines(MemoryConsole& con) {
  for (int line = 1; line <= con_lines(con); ++line) {
    for (int col = 1; col <= CON_COLUMNS; ++col) {
      cell_write(con, col, line, static_cast<uint8_t>('A' + line - 1), ATTR_INVERSE);
    }
  }
}

TEST(Grid, ClearingAndMoving) {
  MemoryConsole con(21);
  letter_lines(con);
  con_set_attr(con, ATTR_BLINK);
  con_goto(con, 75, 2);
  con_clear_eol(con);
  EXPECT_EQ(con.row(2), std::string(74, 'B') + std::string(6, ' '));
  EXPECT_EQ(con.attrs(2), std::string(74, 'i') + std::string(6, 'b'));
  EXPECT_EQ(con_col(con), 75);

  // Outside the screen the cursor stays where it is.
  for (auto [col, line] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 22}}) {
    con_goto(con, col, line);
    EXPECT_EQ(con_col(con), 75);
    EXPECT_EQ(con_line(con), 2);
  }
  cell_write(con, 81, 1, 'x', ATTR_NORMAL);  // ignored, not wrapped
  EXPECT_EQ(con.row(2)[0], 'B');
  EXPECT_EQ(cell_read(con, 0, 1), ' ');

  con_set_attr(con, ATTR_NORMAL);
  con_clear(con);
  EXPECT_EQ(con.text(1), "");
  EXPECT_EQ(con.attrs(21), std::string(80, 'n'));
  EXPECT_EQ(con_col(con), 1);
  EXPECT_EQ(con_line(con), 1);
}

TEST(Grid, ControlCharacters) {
  MemoryConsole con(21);
  letter_lines(con);
  con_goto(con, 2, 20);
  con_putc(con, 8);
  EXPECT_EQ(con_col(con), 1);
  con_putc(con, 8);  // not past column 1
  EXPECT_EQ(con_col(con), 1);
  con_goto(con, 40, 20);
  con_putc(con, 13);
  EXPECT_EQ(con_col(con), 1);
  con_goto(con, 40, 20);
  con_putc(con, 10);  // down, same column
  EXPECT_EQ(con_col(con), 40);
  EXPECT_EQ(con_line(con), 21);
  con_putc(con, 7);
  EXPECT_EQ(con.grid().bells, 1);
  EXPECT_EQ(con.row(21), std::string(80, 'U'));  // no control stores a character

  // On the last line a line feed scrolls everything up; a blank line comes in.
  con_set_attr(con, ATTR_BLINK);
  con_putc(con, 10);
  EXPECT_EQ(con.row(1), std::string(80, 'B'));
  EXPECT_EQ(con.row(20), std::string(80, 'U'));
  EXPECT_EQ(con.text(21), "");
  EXPECT_EQ(con.attrs(21), std::string(80, 'b'));
  EXPECT_EQ(con_line(con), 21);
}

TEST(ReadLine, EchoesEditsAndKeepsItsCapacity) {
  MemoryConsole con(21);
  con_goto(con, 13, 21);
  con_set_attr(con, ATTR_INVERSE);
  con.keys("12x");
  con.key(8);  // Backspace takes the x back
  con.scan(SCAN_UP);
  con.key(27);
  con.key(9);  // keys that are not characters are ignored
  con.keys("345");
  con.key(13);
  std::string answer;
  EXPECT_TRUE(read_line(con, answer, 4));
  EXPECT_EQ(answer, "1234");
  EXPECT_EQ(con.grid().bells, 1);  // for the 5
  EXPECT_EQ(con.text(21), std::string(12, ' ') + "1234");
  EXPECT_EQ(con.attrs(21).substr(12, 5), "iiiin");
  EXPECT_EQ(con_col(con), 17);

  // LF, which some terminals send for keypad Enter, ends it as CR does.
  con.keys("7");
  con.key(10);
  con.keys("8");
  con.key(13);
  EXPECT_TRUE(read_line(con, answer, 4));
  EXPECT_EQ(answer, "7");
  EXPECT_TRUE(read_line(con, answer, 4));
  EXPECT_EQ(answer, "8");

  // Backspace on an empty answer does nothing; a break ends it early.
  con.key(8);
  con.keys("ab");
  con.user_break();
  EXPECT_FALSE(read_line(con, answer, 4));
  EXPECT_EQ(answer, "ab");
}

TEST(ReadLine, EchoRunsOnToTheNextLine) {
  MemoryConsole con(22);
  con_goto(con, 79, 21);
  con.keys("abcd");
  con.key(8);
  con.key(13);
  std::string answer;
  read_line(con, answer, 79);
  EXPECT_EQ(answer, "abc");
  EXPECT_EQ(con.row(21).substr(78), "ab");
  EXPECT_EQ(con.text(22), "c");
  EXPECT_EQ(con_col(con), 2);
  EXPECT_EQ(con_line(con), 22);
}

TEST(ScreenPrint, WritesCellsAndControls) {
  MemoryConsole con(21);
  EditorState st(con);
  set_attr(st, ATTR_INVERSE);
  con_goto(con, 78, 1);
  // A line feed is CR LF; text runs on from column 80 to the next line.
  screen_print(st, "%.2X%c%s\nz%.8lX", 0xAB, 'c', "de", 0x12CUL);
  EXPECT_EQ(con.row(1).substr(77), "ABc");
  EXPECT_EQ(con.text(2), "de");
  EXPECT_EQ(con.text(3), "z0000012C");
  EXPECT_EQ(con.attrs(3).substr(0, 10), "iiiiiiiiin");
  EXPECT_EQ(con_col(con), 10);
  EXPECT_EQ(con_line(con), 3);
  // Backspace and CR move; the bell rings; other control bytes are cells.
  screen_print(st, "%s", "xy\b\b\a\x01\r\t");
  EXPECT_EQ(con.row(3).substr(9, 2), "\x01y");
  EXPECT_EQ(con.row(3)[0], '\t');
  EXPECT_EQ(con.grid().bells, 1);
  // Outside text is never a format: its bytes land as they are.
  con_goto(con, 1, 5);
  screen_text(st, "100%s\n");
  EXPECT_EQ(con.text(5), "100%s\n");
  EXPECT_EQ(base_name("/data/dump.bin"), "dump.bin");
  EXPECT_EQ(base_name("dir/"), "");
  EXPECT_EQ(base_name("a\\b"), "a\\b");
}

// A terminal console open on a pseudo-terminal, its first paint drained.
struct OpenTerminal {
  Pty pty;
  TerminalConsole con{pty.slave, pty.slave};
  // `setup` changes the terminal's settings before the console opens.
  explicit OpenTerminal(unsigned short rows = 24, void (*setup)(termios&) = nullptr)
      : pty(80, rows) {
    if (setup) {
      termios modes{};
      tcgetattr(pty.slave, &modes);
      setup(modes);
      tcsetattr(pty.slave, TCSANOW, &modes);
    }
    std::string error;
    EXPECT_TRUE(con.open(error)) << error;
    drain(pty.master);
  }
  // The next key that is one: sequences taken whole come as {0, 0}, which the
  // editor passes over.
  Key next_key() {
    Key k;
    while ((k = con.key_wait()) == Key{}) {
    }
    return k;
  }
};

// A reply to another program's query that comes late is no key: its bytes,
// even spread over several reads, never reach the page.
TEST(TerminalKeys, TerminalStringsAreSwallowedWhole) {
  OpenTerminal t;
  t.pty.type("\x1b]11;rgb:0000/0000/0000\x1b\\a");
  EXPECT_EQ(t.next_key(), (Key{'a', 0}));
  // Longer than one read of the console's.
  t.pty.type("\x1bP" + std::string(600, '5') + "\x1b\\b\x1b]0;" + std::string(300, 'x') +
             "\x07"
             "c");
  EXPECT_EQ(t.next_key(), (Key{'b', 0}));
  EXPECT_EQ(t.next_key(), (Key{'c', 0}));
}

// In line input both DEL and BS take a character back, whichever the
// terminal's settings name; Enter from the keypad in application mode ends
// the line as Enter does.
TEST(TerminalKeys, PromptsTakeEitherBackspaceAndKeypadEnter) {
  const auto erase_with_bs = [](termios& m) { m.c_cc[VERASE] = 8; };
  for (auto setup : {+erase_with_bs, static_cast<void (*)(termios&)>(nullptr)}) {
    OpenTerminal t(24, setup);
    std::string answer;
    t.pty.type(
        "1A4\x7f"
        "3\x1bOM"
        "5\r");
    EXPECT_TRUE(read_line(t.con, answer, 19));
    ASSERT_EQ(answer, "1A3");  // else the next line would wait for more keys
    EXPECT_TRUE(read_line(t.con, answer, 19));
    EXPECT_EQ(answer, "5");
    t.pty.type(
        "1A4\b"
        "3\r");
    EXPECT_TRUE(read_line(t.con, answer, 19));
    EXPECT_EQ(answer, "1A3");
  }
}

// At a prompt, Esc and a digit that come joined (a relay joins them) are
// Esc, which the answer ignores, and the digit; outside it, Alt+digit is F1.
TEST(TerminalKeys, EscJoinedWithADigitAtAPromptTypesTheDigit) {
  OpenTerminal t;
  std::string answer;
  t.pty.type(
      "\x1b"
      "1\x1b"
      "0A\r");
  EXPECT_TRUE(read_line(t.con, answer, 19));
  EXPECT_EQ(answer, "10A");
  t.pty.type(
      "\x1b"
      "1");
  EXPECT_EQ(t.next_key(), (Key{0, SCAN_F1}));
}

// Between a paste's brackets every byte is a pasted key, an arrow's too. A
// cut drops the rest of the paste, also what arrives later, up to its end;
// so does a user break, whether the paste's end was read before it or not.
// Keys after the paste are typed ones again.
TEST(TerminalKeys, PastesTypeAndAreCutToTheirEnd) {
  OpenTerminal t;
  t.con.break_install();
  const Key a{'a', 0, true}, esc{27, 0, true}, bracket{'[', 0, true}, up{'A', 0, true};
  t.pty.type("\x1b[200~\x1b[A\x1b[201~b");
  for (const Key& want : {esc, bracket, up, Key{'b', 0}}) EXPECT_EQ(t.next_key(), want);

  t.pty.type("\x1b[200~ab");
  EXPECT_EQ(t.next_key(), a);
  t.con.paste_cut();
  t.pty.type("cd\x1b[201~x");
  EXPECT_EQ(t.next_key(), (Key{'x', 0}));

  for (const char* rest : {"\x1b[201~", ""}) {
    SCOPED_TRACE(*rest ? "the end read before the break" : "the end after the break");
    t.pty.type("\x1b[200~ab" + std::string(rest));
    EXPECT_EQ(t.next_key(), a);
    raise(SIGINT);
    ASSERT_TRUE(t.con.break_pending());
    t.con.break_clear();
    t.pty.type(*rest ? "y" : "cd\x1b[201~y");
    EXPECT_EQ(t.next_key(), (Key{'y', 0}));
  }
  t.con.close();
  signal(SIGINT, SIG_DFL);
}

// Bytes that a timer's signal types into a terminal while the console waits,
// as a terminal would send them later (a thread would do, but hangs at its
// start under qemu-user for i386).
struct TypedLater {
  static inline int fd = -1;
  static inline std::string bytes;
  TypedLater(const Pty& pty, int ms, std::string text) {
    fd = pty.master;
    bytes = std::move(text);
    signal(SIGALRM,
           [](int) { [[maybe_unused]] ssize_t n = write(fd, bytes.data(), bytes.size()); });
    itimerval when{};
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_usec = ms % 1000 * 1000;
    setitimer(ITIMER_REAL, &when, nullptr);
  }
  ~TypedLater() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
  }
};

// A paste's end may come late over a slow line, or never (flushed with a
// Ctrl+C): its bracket's rest is waited for longer than a lone Esc, and a
// paste that goes quiet with no end is over, so later keys are keys again.
TEST(TerminalKeys, APasteWhoseEndIsLateOrLost) {
  OpenTerminal t;
  t.pty.type("\x1b[200~a\x1b[20");
  EXPECT_EQ(t.next_key(), (Key{'a', 0, true}));
  {
    TypedLater late(t.pty, KEY_ESC_DELAY_MS * 4, "1~y");
    EXPECT_EQ(t.next_key(), (Key{'y', 0})) << "the bracket's rest came after a lone Esc's delay";
  }
  t.pty.type("\x1b[200~a");
  EXPECT_EQ(t.next_key(), (Key{'a', 0, true}));
  {
    TypedLater after_quiet(t.pty, KEY_PASTE_IDLE_MS + 500, "y");
    EXPECT_EQ(t.next_key(), (Key{'y', 0})) << "a paste with no end stayed open";
  }
}

// The editor's work after a pasted key, longer than a paste's idle end, is
// no silence of the paste: the rest that comes once it waits again is text.
TEST(TerminalKeys, APastesIdleEndCountsNoWork) {
  OpenTerminal t;
  t.pty.type("\x1b[200~a");
  EXPECT_EQ(t.next_key(), (Key{'a', 0, true}));
  usleep((KEY_PASTE_IDLE_MS + 200) * 1000);  // the work
  t.pty.type("\t\x1b[201~x");
  EXPECT_EQ(t.next_key(), (Key{'\t', 0, true})) << "the work counted as the paste's silence";
  EXPECT_EQ(t.next_key(), (Key{'x', 0}));
}

// Keys read ahead of a user break (Enter and four Rights in one read, Ctrl+C
// during the work the Enter started) go with it.
TEST(TerminalSignals, BreakDropsKeysReadAhead) {
  OpenTerminal t;
  t.con.break_install();
  t.pty.type("\r\x1b[C\x1b[C\x1b[C\x1b[C");
  EXPECT_EQ(t.con.key_wait(), (Key{13, 0}));
  raise(SIGINT);
  EXPECT_TRUE(t.con.break_pending());
  t.con.break_clear();
  t.pty.type("b");
  EXPECT_EQ(t.con.key_wait(), (Key{'b', 0}));
  t.con.close();
  signal(SIGINT, SIG_DFL);
}

// A resize during long work repaints at the work's next refresh.
TEST(TerminalSignals, ResizeDuringLongWorkRepaints) {
  OpenTerminal t;
  t.con.refresh();  // the first paint
  drain(t.pty.master);
  raise(SIGWINCH);
  t.con.refresh();
  EXPECT_NE(drain(t.pty.master).find("\x1b[2J"), std::string::npos);
}

// Ctrl+Z during long work stops the process at the work's next refresh, and
// raw mode is back after the continue; unless SIGTSTP was ignored when the
// editor started, when it stays ignored and nothing stops. Run in a child of
// its own process group, which may stop (an orphaned one would not).
TEST(TerminalSignals, SuspendDuringLongWorkUnlessIgnored) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "ignored" : "default");
    Pty pty;
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      if (ignored) signal(SIGTSTP, SIG_IGN);
      TerminalConsole con(pty.slave, pty.slave);
      std::string error;
      if (!con.open(error)) _exit(2);
      raise(SIGTSTP);  // as the terminal sends it for Ctrl+Z
      con.refresh();
      termios now{};
      tcgetattr(pty.slave, &now);
      if (now.c_lflag & ICANON) _exit(3);
      con.close();
      struct sigaction kept {};
      sigaction(SIGTSTP, nullptr, &kept);
      _exit(ignored && kept.sa_handler != SIG_IGN ? 4 : 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    EXPECT_EQ(WIFSTOPPED(status), !ignored);
    if (WIFSTOPPED(status)) {
      kill(child, SIGCONT);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    drain(pty.master);
  }
}

// After stty -isig, Ctrl+C is still a user break and not a byte; the settings
// found come back at the end.
TEST(TerminalSignals, SignalKeysStaySignals) {
  Pty pty;
  termios before{};
  tcgetattr(pty.slave, &before);
  before.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  tcsetattr(pty.slave, TCSANOW, &before);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The pty as controlling terminal, this process in its foreground, so
    // that its interrupt character reaches this process.
    setsid();
    if (ioctl(pty.slave, TIOCSCTTY, 0) != 0) _exit(2);
    TerminalConsole con(pty.slave, pty.slave);
    con.break_install();
    std::string error;
    if (!con.open(error)) _exit(2);
    if (write(ready[1], "", 1) != 1) _exit(2);
    const Key k = con.key_wait();
    const bool broke = con.break_pending() && k == Key{};
    con.close();
    _exit(broke ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  pty.type("\x03");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  termios after{};
  tcgetattr(pty.slave, &after);
  EXPECT_TRUE(same_settings(before, after));
  close(ready[0]);
  close(ready[1]);
}

// The smallest window taken is 80x21, one line or column less is refused; a
// terminal taller than the editor's 16-bit line count is taken at the most
// lines that count holds.
TEST(TerminalConsoleSize, SmallestAndTallest) {
  struct Case {
    unsigned short cols, rows;
    std::string error;  // empty: opened
    int lines;
  } cases[] = {
      {80, 21, "", 21},
      {80, 20, "Terminal too small: 80x21 needed, 80x20 found", 0},
      {79, 21, "Terminal too small: 80x21 needed, 79x21 found", 0},
      {81, 22, "", 22},
      {80, 40000, "", 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    Pty pty(c.cols, c.rows);
    const termios before = pty.settings();
    TerminalConsole con(pty.slave, pty.slave);
    std::string error;
    EXPECT_EQ(con.open(error), c.error.empty());
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(con_lines(con), c.lines);
      con.close();
    } else {
      EXPECT_EQ(drain(pty.master), "") << "a refused terminal was written to";
    }
    EXPECT_TRUE(same_settings(pty.settings(), before));
  }
}

}  // namespace
