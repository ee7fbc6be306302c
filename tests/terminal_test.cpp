// The terminal console over a pseudo-terminal: raw mode and the settings
// given back, the smallest and tallest windows, what terminals send as keys
// (pastes, replies, Esc joined to a digit), user breaks, resizes and stops;
// and, with the pseudo-terminal as a child's controlling terminal, ending
// signals, stops under a shell of job control and the terminal's own erase
// character.
#include "screen/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "helpers.h"
#include "printers.h"
#include "pseudo_terminal.h"
#include "pty_editor.h"
#include "screen/key_input.h"
#include "screen/terminal_modes.h"

namespace {

// The console's user break, for a test that raises SIGINT itself: put in over
// SIGINT's default, whatever the tests were started with (a start in the
// background ignores SIGINT, and the console keeps an ignore it finds), and
// taken out again however the test ends.
class UserBreak {
 public:
  explicit UserBreak(Console& con) : old_(signal(SIGINT, SIG_DFL)) { con.break_install(); }
  ~UserBreak() { signal(SIGINT, old_); }
  UserBreak(const UserBreak&) = delete;
  UserBreak& operator=(const UserBreak&) = delete;

 private:
  void (*old_)(int);
};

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
  const UserBreak user_break(con);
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
  const UserBreak user_break(t.con);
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
  const UserBreak user_break(t.con);
  t.pty.type("\r\x1b[C\x1b[C\x1b[C\x1b[C");
  EXPECT_EQ(t.con.key_wait(), (Key{13, 0}));
  raise(SIGINT);
  EXPECT_TRUE(t.con.break_pending());
  t.con.break_clear();
  t.pty.type("b");
  EXPECT_EQ(t.con.key_wait(), (Key{'b', 0}));
  t.con.close();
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
TEST(TerminalSignalsForkTest, SuspendDuringLongWorkUnlessIgnored) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "ignored" : "default");
    PtyEditor editor;
    editor.start(Start::own_group, [&] {
      if (ignored) signal(SIGTSTP, SIG_IGN);
      TerminalConsole con(editor.pty.slave, editor.pty.slave);
      std::string error;
      if (!con.open(error)) return 2;
      raise(SIGTSTP);  // as the terminal sends it for Ctrl+Z
      con.refresh();
      termios now{};
      tcgetattr(editor.pty.slave, &now);
      if (now.c_lflag & ICANON) return 3;
      con.close();
      struct sigaction kept {};
      sigaction(SIGTSTP, nullptr, &kept);
      return ignored && kept.sa_handler != SIG_IGN ? 4 : 0;
    });
    if (!ignored) {
      ASSERT_TRUE(editor.stopped());
      editor.fg();
    }
    EXPECT_TRUE(editor.ends_with(0));
  }
}

// After stty -isig, Ctrl+C is still a user break and not a byte; the settings
// found come back at the end.
TEST(TerminalSignalsForkTest, SignalKeysStaySignals) {
  PtyEditor editor;
  termios settings = editor.pty.settings();
  settings.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  tcsetattr(editor.pty.slave, TCSANOW, &settings);
  // The pty as controlling terminal, this process in its foreground, so
  // that its interrupt character reaches this process.
  editor.start(Start::controlling, [&] {
    TerminalConsole con(editor.pty.slave, editor.pty.slave);
    con.break_install();
    std::string error;
    if (!con.open(error)) return 2;
    editor.to_test.send('o');
    const Key k = con.key_wait();
    const bool broke = con.break_pending() && k == Key{};
    con.close();
    return broke ? 0 : 1;
  });
  ASSERT_TRUE(editor.said('o'));
  editor.type("\x03");
  EXPECT_TRUE(editor.ends_with(0));
  EXPECT_TRUE(same_settings(editor.settings_at_start, editor.pty.settings()));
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

// A terminal that knows only one of its sizes (a serial line set to one) is
// asked the other as it would be asked both, and its answer taken: the 0 is
// no size to refuse. The console opens in a child, which ends with the
// number of lines it took; the test answers as the terminal.
TEST(TerminalConsoleSizeForkTest, OneSizeOfZeroIsAsked) {
  struct Case {
    unsigned short cols, rows;
  } cases[] = {{80, 0}, {0, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    PtyEditor console("", c.cols, c.rows);
    console.start(Start::plain, [&] {
      TerminalConsole con(console.pty.slave, console.pty.slave);
      std::string error;
      if (!con.open(error)) {
        // For the test's message, on the terminal as the editor says it.
        [[maybe_unused]] const ssize_t n = write(console.pty.slave, error.data(), error.size());
        return 0;
      }
      const int lines = con_lines(con);
      con.close();
      return lines;
    });
    EXPECT_TRUE(console.shows("\x1b[999;999H\x1b[6n")) << "the size was not asked";
    console.type("\x1b[30;100R");
    EXPECT_TRUE(console.ends_with(30)) << "30 lines, or 0 when refused";
  }
}

// In a child: opens a terminal console on the pty, says 'o', then says each
// key's character; ends at 'q'.
int echo_keys(const PtyEditor& editor) {
  TerminalConsole con(editor.pty.slave, editor.pty.slave);
  std::string error;
  if (!con.open(error)) return 2;
  editor.to_test.send('o');
  for (;;) {
    const Key key = con.key_wait();
    if (key.ch == 'q') {
      con.close();
      return 0;
    }
    editor.to_test.send(static_cast<char>(key.ch));
  }
}

TEST(PtyConsoleForkTest, AnEndingSignalGivesTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    PtyEditor editor;
    editor.start(Start::controlling, [&] { return echo_keys(editor); });
    ASSERT_TRUE(editor.said('o'));
    EXPECT_TRUE(raw_settings(editor.pty.settings()));
    editor.drain();
    kill(editor.pid(), sig);
    EXPECT_TRUE(editor.ends_by(sig));
    EXPECT_TRUE(same_settings(editor.pty.settings(), editor.settings_at_start))
        << "the settings were not given back";
    // Below the picture, every mode undone: the whole text, not cut short.
    EXPECT_TRUE(editor.shows("\x1b[23;1H" + std::string(MODES_LEAVE)));
  }
}

// After a shrink to 21 lines, an ending signal leaves the cursor on the
// window's last line, where Esc leaves it, not below the window.
TEST(PtyConsoleForkTest, AnEndingSignalLeavesInsideAShrunkWindow) {
  PtyEditor editor;
  editor.start(Start::controlling, [&] { return echo_keys(editor); });
  ASSERT_TRUE(editor.said('o'));
  editor.drain();
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 21;
  ASSERT_EQ(ioctl(editor.pty.master, TIOCSWINSZ, &size), 0);  // SIGWINCH to the console
  ASSERT_TRUE(editor.shows("\x1b[2J")) << "no repaint after the resize";
  kill(editor.pid(), SIGTERM);
  EXPECT_TRUE(editor.ends_by(SIGTERM));
  EXPECT_TRUE(editor.shows("\x1b[21;1H" + std::string(MODES_LEAVE)));
}

// A stop and the continue, with a shell of job control in the middle: a
// child of a session on the pty that runs the editor in a process group of
// its own, takes the terminal back while the editor is stopped, and gives it
// back at the continue, as fg does. Three stops in one run: each one after
// the first finds the editor as the first did.
TEST(PtyConsoleForkTest, RawModeAndKeysAgainAfterAStop) {
  struct Case {
    const char* what;
    bool ctrl_z;          // typed Ctrl+Z; else SIGSTOP from outside
    bool cooked_stopped;  // the editor gave the settings back before it stopped
  } cases[] = {
      {"Ctrl+Z", true, true},
      // The stop came unannounced and the shell set its own modes meanwhile.
      {"SIGSTOP", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyEditor editor;
    editor.start(Start::job_shell, [&] { return echo_keys(editor); });
    ASSERT_TRUE(editor.said('o'));
    ASSERT_TRUE(raw_settings(editor.pty.settings()));
    editor.drain();

    for (int stop = 1; stop <= 3; ++stop) {
      SCOPED_TRACE("stop " + std::to_string(stop));
      if (c.ctrl_z) {
        editor.type("\x1a");
      } else {
        kill(-tcgetpgrp(editor.pty.master), SIGSTOP);
      }
      ASSERT_TRUE(editor.stopped()) << "the editor did not stop";
      if (c.cooked_stopped) {
        EXPECT_TRUE(same_settings(editor.pty.settings(), editor.settings_at_start))
            << "raw while stopped";
      }
      editor.drain();
      editor.fg();

      // The whole screen again, then a key typed now is read at once.
      EXPECT_TRUE(editor.shows("\x1b[2J")) << "no repaint after the continue";
      EXPECT_TRUE(raw_settings(editor.pty.settings())) << "not raw after the continue";
      const char key = static_cast<char>('0' + stop);
      editor.type(std::string(1, key));
      EXPECT_TRUE(editor.said(key)) << "no key after the continue";
    }
    editor.type("q");
    EXPECT_TRUE(editor.ends_with(0));
  }
}

// With Backspace (^H) as the terminal's erase character, as after
// `stty erase ^H`, DEL is no Backspace: in the character column it is a byte
// like any other, and so is ^H, Backspace having no command of its own there.
TEST(PtyConsoleForkTest, TheEraseCharacterIsTheTerminals) {
  PtyEditor editor(std::string(16, 'x'));
  termios settings = editor.pty.settings();
  settings.c_cc[VERASE] = 8;
  ASSERT_EQ(tcsetattr(editor.pty.slave, TCSANOW, &settings), 0);
  editor.start(Start::plain, [&] {
    TerminalConsole con(editor.pty.slave, editor.pty.slave);
    const int null = open("/dev/null", O_RDWR);
    _exit(run_editor({editor.path}, null, null, con));
  });
  ASSERT_TRUE(editor.shows(FRAME_END)) << "no first frame";
  EXPECT_TRUE(editor.quits_writing("\x7f\x08" + std::string(14, 'x'), "\t\x7f\x08\x1b"));
}

}  // namespace
