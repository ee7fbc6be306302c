// The terminal console's changes of modes, interrupted by a signal: each one
// is retried until it holds. The console's tcsetattr calls land in the
// tcsetattr below, which takes the C library's place for the whole program;
// that is why these tests are a program of their own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>
#include <string>

#include "pseudo_terminal.h"
#include "screen/terminal.h"

// The next `g_interrupted` calls fail with EINTR, as when a signal arrives
// while the terminal drains, and the rest go to the C library's.
namespace {
int g_interrupted = 0;
}  // namespace

extern "C" int tcsetattr(int fd, int when, const termios* modes) {
  using Real = int (*)(int, int, const termios*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
  if (g_interrupted > 0) {
    --g_interrupted;
    errno = EINTR;
    return -1;
  }
  return real(fd, when, modes);
}

namespace {

// A signal that interrupts the change of modes does not leave the terminal
// raw at the end, nor cooked at the start.
TEST(TerminalSignals, InterruptedModeChangesAreRetried) {
  Pty pty;
  termios before{};
  tcgetattr(pty.slave, &before);
  TerminalConsole con(pty.slave, pty.slave);
  std::string error;
  g_interrupted = 1;
  ASSERT_TRUE(con.open(error)) << error;
  termios raw{};
  tcgetattr(pty.slave, &raw);
  EXPECT_FALSE(raw.c_lflag & ICANON);
  g_interrupted = 1;
  con.close();
  termios after{};
  tcgetattr(pty.slave, &after);
  EXPECT_TRUE(same_settings(before, after));
  g_interrupted = 0;
}

}  // namespace
