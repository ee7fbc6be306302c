// Preloaded (LD_PRELOAD) into the real binary, it takes the C library's
// tcsetattr's place and notes how each call asks for the change: one letter
// a call, N (TCSANOW), D (TCSADRAIN), F (TCSAFLUSH) or ? (any other),
// appended to the file that TAVISK_TCSETATTR_LOG names. A pseudo-terminal
// drains at once, so only this shows whether a change would wait for the
// output on a line that takes it slowly, or never (a serial line stopped by
// flow control). Safe in a signal handler: open(), write() and close().
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using Tcsetattr = int (*)(int, int, const termios*);

const char* g_log = nullptr;
Tcsetattr g_real = nullptr;

__attribute__((constructor)) void find_the_real_one() {
  g_log = std::getenv("TAVISK_TCSETATTR_LOG");
  g_real = reinterpret_cast<Tcsetattr>(dlsym(RTLD_NEXT, "tcsetattr"));
}

char letter(int when) {
  switch (when) {
    case TCSANOW: return 'N';
    case TCSADRAIN: return 'D';
    case TCSAFLUSH: return 'F';
    default: return '?';
  }
}

}  // namespace

extern "C" int tcsetattr(int fd, int when, const termios* modes) {
  if (g_log != nullptr) {
    const int log = open(g_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log >= 0) {
      const char c = letter(when);
      [[maybe_unused]] const ssize_t n = write(log, &c, 1);
      close(log);
    }
  }
  return g_real(fd, when, modes);
}
