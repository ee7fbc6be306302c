// The terminal console on a pseudo-terminal that is a child process's
// controlling terminal, as a real one is: an ending signal gives the terminal
// back as it was found, the editor comes back from a stop in raw mode with
// keys working, and the erase character is the one the terminal's settings
// name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "editor/editor.h"
#include "helpers.h"
#include "pseudo_terminal.h"
#include "screen/terminal.h"
#include "screen/terminal_modes.h"

namespace {

// In a child: opens a terminal console on the pty, says 'o', then says each
// key's character; ends at 'q'.
[[noreturn]] void echo_keys(const Pty& pty, const Channel& out) {
  TerminalConsole con(pty.slave, pty.slave);
  std::string error;
  if (!con.open(error)) _exit(2);
  out.send('o');
  for (;;) {
    const Key key = con.key_wait();
    if (key.ch == 'q') {
      con.close();
      _exit(0);
    }
    out.send(static_cast<char>(key.ch));
  }
}

TEST(PtyConsole, AnEndingSignalGivesTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    Pty pty;
    Channel said;
    const termios before = pty.settings();
    Child editor(pty, fork());
    if (editor.pid() == 0) {
      take_terminal(pty);
      echo_keys(pty, said);
    }
    ASSERT_EQ(said.next(), 'o');
    EXPECT_TRUE(raw_settings(pty.settings()));
    drain(pty.master);
    kill(editor.pid(), sig);
    const int status = editor.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
    EXPECT_TRUE(same_settings(pty.settings(), before)) << "the settings were not given back";
    // Below the picture, every mode undone: the whole text, not cut short.
    EXPECT_NE(drain(pty.master).find("\x1b[23;1H" + std::string(MODES_LEAVE)), std::string::npos);
  }
}

// After a shrink to 21 lines, an ending signal leaves the cursor on the
// window's last line, where Esc leaves it, not below the window.
TEST(PtyConsole, AnEndingSignalLeavesInsideAShrunkWindow) {
  Pty pty;
  Channel said;
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    echo_keys(pty, said);
  }
  ASSERT_EQ(said.next(), 'o');
  drain(pty.master);
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 21;
  ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &size), 0);  // SIGWINCH to the console
  ASSERT_NE(read_until(pty.master, "\x1b[2J").find("\x1b[2J"), std::string::npos)
      << "no repaint after the resize";
  kill(editor.pid(), SIGTERM);
  const int status = editor.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  EXPECT_NE(drain(pty.master).find("\x1b[21;1H" + std::string(MODES_LEAVE)), std::string::npos);
}

// A stop and the continue, with a shell of job control in the middle: a
// child of a session on the pty that runs the editor in a process group of
// its own, takes the terminal back while the editor is stopped, and gives it
// back at the continue, as fg does. Three stops in one run: each one after
// the first finds the editor as the first did.
TEST(PtyConsole, RawModeAndKeysAgainAfterAStop) {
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
    Pty pty;
    Channel said, to_shell;
    const termios before = pty.settings();
    Child shell(pty, fork());
    if (shell.pid() == 0) job_shell(pty, said, to_shell, before, [&] { echo_keys(pty, said); });
    ASSERT_EQ(said.next(), 'o');
    ASSERT_TRUE(raw_settings(pty.settings()));
    drain(pty.master);

    for (int stop = 1; stop <= 3; ++stop) {
      SCOPED_TRACE("stop " + std::to_string(stop));
      if (c.ctrl_z) {
        pty.type("\x1a");
      } else {
        kill(-tcgetpgrp(pty.master), SIGSTOP);
      }
      ASSERT_EQ(said.next(), 's') << "the editor did not stop";
      if (c.cooked_stopped) {
        EXPECT_TRUE(same_settings(pty.settings(), before)) << "raw while stopped";
      }
      drain(pty.master);
      to_shell.send('c');

      // The whole screen again, then a key typed now is read at once.
      EXPECT_NE(read_until(pty.master, "\x1b[2J").find("\x1b[2J"), std::string::npos)
          << "no repaint after the continue";
      EXPECT_TRUE(raw_settings(pty.settings())) << "not raw after the continue";
      const char key = static_cast<char>('0' + stop);
      pty.type(std::string(1, key));
      EXPECT_EQ(said.next(), key) << "no key after the continue";
    }
    pty.type("q");
    const int status = shell.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  }
}

// With Backspace (^H) as the terminal's erase character, as after
// `stty erase ^H`, DEL is no Backspace: in the character column it is a byte
// like any other, and so is ^H, Backspace having no command of its own there.
TEST(PtyConsole, TheEraseCharacterIsTheTerminals) {
  TempDir dir;
  const std::string path = dir.file("f.bin", std::string(16, 'x'));
  Pty pty;
  termios settings = pty.settings();
  settings.c_cc[VERASE] = 8;
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &settings), 0);
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    TerminalConsole con(pty.slave, pty.slave);
    const int null = open("/dev/null", O_RDWR);
    _exit(run_editor({path}, null, null, con));
  }
  ASSERT_NE(read_until(pty.master, "ESC-Exit").find("ESC-Exit"), std::string::npos)
      << "no first frame";
  pty.type("\t\x7f\x08\x1b");
  const std::string question = "Write patched Sector (y/n)";
  ASSERT_NE(read_until(pty.master, question).find(question), std::string::npos)
      << "no question at Esc";
  pty.type("y");
  const int status = editor.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_TRUE(same_bytes(read_all(path), "\x7f\x08" + std::string(14, 'x')));
}

}  // namespace
