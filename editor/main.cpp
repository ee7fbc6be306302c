#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "screen/terminal.h"

int main(int argc, char** argv) {
  // Descriptors 0-2 closed by the parent would be taken by the next opens, the
  // edited file among them, and whatever the runtime writes to standard error
  // would land in the file. /dev/null holds them; opens take the lowest free
  // descriptor, so going up from 0 fills each in turn.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR);
      if (null > 2) close(null);
    }
  }
  // A write past the file-size limit (ulimit -f) then fails with EFBIG and is
  // reported like any refused write; SIGXFSZ would end the editor instead,
  // with the page unwritten, no word why and the terminal left raw.
  std::signal(SIGXFSZ, SIG_IGN);
  TerminalConsole con;
  return run_editor(std::vector<std::string>(argv + 1, argv + argc), STDIN_FILENO, STDOUT_FILENO,
                    con);
}
