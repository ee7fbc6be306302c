// The start-up baseline: what any full-screen program must do at the least.
// It opens the terminal, sets raw mode, writes 2 KB (ending in "show the
// cursor", which the benchmark waits for), waits for a key and then, as an
// Esc would, 25 ms for more, restores the terminal and exits.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

int main() {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return 1;
  termios saved{};
  if (tcgetattr(tty, &saved) != 0) return 1;
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_lflag |= ISIG;
  tcsetattr(tty, TCSADRAIN, &raw);
  std::string frame(2000 - 6, 'x');
  frame += "\x1b[?25h";
  if (write(tty, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 1;
  char key[16];
  if (read(tty, key, sizeof key) < 0) return 1;
  pollfd more{tty, POLLIN, 0};
  poll(&more, 1, 25);
  tcsetattr(tty, TCSADRAIN, &saved);
  close(tty);
  return 0;
}
