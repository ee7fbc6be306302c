// The terminal console. open() sends ESC [ ? 7 l (automatic margins off) and
// the renderer's first full paint; close() sends the last refresh, ESC [ m
// (default attributes), ESC [ ? 25 h (cursor shown) and ESC [ ? 7 h (margins
// on) before the saved settings go back. The renderer's own sequences are
// listed in render.h. No alternate screen: the last picture stays.
//
// Signal handlers only record and wake the key wait through a pipe, except
// for the signals that end the process: their handler restores the terminal
// with write() and tcsetattr() alone, when the process is in the foreground,
// then lets the signal end the process.
#include "screen/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "screen/geometry.h"
#include "screen/keys.h"

namespace {

// The editor keeps the line count in 16 bits.
constexpr int MAX_LINES = std::numeric_limits<int16_t>::max();
constexpr char LEAVE[] = "\x1b[m\x1b[?25h\x1b[?7h";
// The signals that end the process by default and can reach it: sent by a
// kill or a resource limit, or raised by a fault.
constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                  SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGTRAP, SIGSYS};
constexpr int RECORDED_SIGNALS[] = {SIGTSTP, SIGCONT, SIGWINCH};

volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_tstp = 0;
volatile sig_atomic_t g_cont = 0;
volatile sig_atomic_t g_winch = 0;
int g_wake[2] = {-1, -1};

// What the ending handler needs, set while a terminal console is open.
volatile sig_atomic_t g_active = 0;
int g_tty = -1;
termios g_saved{};
char g_leave[64];
size_t g_leave_length = 0;

// Sets terminal modes, again when a signal interrupted the call: modes left
// half set would leave the shell's terminal raw. Safe in a signal handler.
void set_modes(int fd, int when, const termios& modes) {
  while (tcsetattr(fd, when, &modes) != 0 && errno == EINTR) {
  }
}

void wake() {
  const int saved_errno = errno;
  if (g_wake[1] >= 0) {
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = write(g_wake[1], "", 1);
  }
  errno = saved_errno;
}

void on_recorded(int sig) {
  if (sig == SIGINT) g_break = 1;
  if (sig == SIGTSTP) g_tstp = 1;
  if (sig == SIGCONT) g_cont = 1;
  if (sig == SIGWINCH) g_winch = 1;
  wake();
}

void on_ending(int sig) {
  const int saved_errno = errno;
  // Only from the foreground: in the background (killed while suspended) the
  // terminal is the shell's, and touching it would garble the shell's screen
  // and stop this process again on SIGTTOU instead of ending it.
  const bool active = g_active != 0;
  // What open() published before it set g_active is read only after it.
  std::atomic_signal_fence(std::memory_order_acquire);
  if (active && tcgetpgrp(g_tty) == getpgrp()) {
    // The terminal may be gone (a hang-up): nothing to do about a failure.
    [[maybe_unused]] ssize_t n = write(g_tty, g_leave, g_leave_length);
    set_modes(g_tty, TCSANOW, g_saved);
  }
  // SA_RESETHAND has put the default action back: it ends the process once
  // this handler returns, so the parent sees the signal itself.
  raise(sig);
  errno = saved_errno;
}

void make_wake_pipe() {
  if (g_wake[0] >= 0) return;
  if (pipe(g_wake) != 0) return;
  for (int fd : g_wake) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

bool ignored(int sig) {
  struct sigaction old {};
  sigaction(sig, nullptr, &old);
  return old.sa_handler == SIG_IGN;
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;  // no SA_RESTART: a blocking read returns to look at the flags
  sigaction(sig, &action, nullptr);
}

std::string needs_terminal(int error) {
  return std::string("Tavisk needs a terminal: ") + std::strerror(error);
}

}  // namespace

TerminalConsole::TerminalConsole() : Console(25), own_fds_(true) {}

TerminalConsole::TerminalConsole(int in_fd, int out_fd)
    : Console(25), in_fd_(in_fd), out_fd_(out_fd), own_fds_(false) {}

// Named, not virtual: in the destructor only this class's close() can run.
TerminalConsole::~TerminalConsole() { TerminalConsole::close(); }

void TerminalConsole::break_install() {
  make_wake_pipe();
  if (!ignored(SIGINT)) install(SIGINT, on_recorded, 0);
}

bool TerminalConsole::break_pending() const { return g_break != 0; }

// Keys read ahead of the break go with it, as the kernel drops its own queue
// on the interrupt character: typed for what the break ended, not for what
// comes after.
void TerminalConsole::break_clear() {
  g_break = 0;
  pending_.clear();
}

bool TerminalConsole::open(std::string& error) {
  if (own_fds_) {
    in_fd_ = out_fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in_fd_ < 0) {
      error = needs_terminal(errno);
      return false;
    }
  }
  winsize size{};
  if (tcgetattr(in_fd_, &saved_) != 0 || ioctl(out_fd_, TIOCGWINSZ, &size) != 0) {
    error = needs_terminal(errno);
  } else if (size.ws_col < CON_COLUMNS || size.ws_row < LINE_MESSAGE) {
    error = "Terminal too small: 80x21 needed, " + std::to_string(size.ws_col) + "x" +
            std::to_string(size.ws_row) + " found";
  }
  if (!error.empty()) {
    if (own_fds_) ::close(in_fd_);
    return false;
  }
  const int lines = std::min<int>(size.ws_row, MAX_LINES);
  resize_grid(lines);
  renderer_ = std::make_unique<Renderer>(lines);
  if (saved_.c_cc[VERASE] != _POSIX_VDISABLE) erase_ = saved_.c_cc[VERASE];

  raw_ = saved_;
  raw_.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IXON | IXOFF | IXANY);
  raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw_.c_lflag |= ISIG;  // Ctrl+C, Ctrl+Z and Ctrl+\ stay signals, also after stty -isig
  raw_.c_cflag = (raw_.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;

  g_tty = out_fd_;
  g_saved = saved_;
  g_leave_length = static_cast<size_t>(
      std::snprintf(g_leave, sizeof g_leave, "\x1b[%d;1H%s", lines - 1, LEAVE));
  // The ending handler may run between any two of these stores: the compiler
  // must not move the ones above below this one.
  std::atomic_signal_fence(std::memory_order_release);
  g_active = 1;
  make_wake_pipe();
  // An inherited ignore of SIGTSTP is kept, as for SIGINT: whoever started the
  // editor so has no way to continue a stopped process.
  tstp_ignored_ = ignored(SIGTSTP);
  for (int sig : RECORDED_SIGNALS) {
    if (sig != SIGTSTP || !tstp_ignored_) install(sig, on_recorded, 0);
  }
  for (int sig : ENDING_SIGNALS) {
    if (!ignored(sig)) install(sig, on_ending, SA_RESETHAND);
  }
  enter_raw();
  open_ = true;
  return true;
}

void TerminalConsole::close() {
  if (!open_) return;
  open_ = false;
  paint();
  leave_raw();
  for (int sig : ENDING_SIGNALS) {
    if (!ignored(sig)) signal(sig, SIG_DFL);
  }
  for (int sig : RECORDED_SIGNALS) {
    if (sig != SIGTSTP || !tstp_ignored_) signal(sig, SIG_DFL);
  }
  g_active = 0;
  if (own_fds_) ::close(in_fd_);
}

void TerminalConsole::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(out_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that is gone takes nothing more
    done += static_cast<size_t>(n);
  }
  bytes_sent_ += bytes.size();
}

// Long work refreshes as it goes: a suspend or a resize then takes effect at
// once instead of when the work ends and the next key is awaited.
void TerminalConsole::refresh() {
  handle_signals();
  paint();
}

void TerminalConsole::paint() {
  std::string out;
  renderer_->render(grid(), out);
  if (!out.empty()) send(out);
}

void TerminalConsole::enter_raw() {
  set_modes(in_fd_, TCSADRAIN, raw_);
  send("\x1b[?7l");
  renderer_->invalidate();
}

void TerminalConsole::leave_raw() {
  send(LEAVE);
  set_modes(in_fd_, TCSADRAIN, saved_);
}

void TerminalConsole::suspend() {
  paint();
  // The shell's messages go below the picture, not over the page.
  send("\x1b[" + std::to_string(grid().lines) + ";1H");
  leave_raw();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops here until the shell continues the process
  install(SIGTSTP, on_recorded, 0);
  g_cont = 0;
  enter_raw();
}

void TerminalConsole::handle_signals() {
  if (g_tstp) {
    g_tstp = 0;
    suspend();
  }
  if (g_cont) {  // continued after a stop that was not ours: the shell may have reset the modes
    g_cont = 0;
    enter_raw();
  }
  if (g_winch) {
    g_winch = 0;
    renderer_->invalidate();
  }
}

Key TerminalConsole::key_wait() {
  bool expired = false;
  for (;;) {
    if (g_break) return Key{};
    handle_signals();
    if (!pending_.empty()) {
      KeyResult r = decode_key(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size(),
                               expired, erase_);
      if (r.status == KeyParse::complete) {
        pending_.erase(0, r.used);
        return r.key;
      }
    }
    paint();
    int timeout = -1;
    if (!pending_.empty()) {
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - last_byte_);
      timeout = std::max(0, KEY_ESC_DELAY_MS - static_cast<int>(waited.count()));
    }
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    int n = poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      expired = true;
      continue;
    }
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (read(g_wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (n > 0 && !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char bytes[256];
    ssize_t got = n > 0 ? read(in_fd_, bytes, sizeof bytes) : -1;
    if (got > 0) {
      pending_.append(bytes, static_cast<size_t>(got));
      last_byte_ = std::chrono::steady_clock::now();
      expired = false;
    } else if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      // The terminal hung up: end as a hang-up signal would.
      close();
      signal(SIGHUP, SIG_DFL);
      raise(SIGHUP);
      std::_Exit(1);
    }
  }
}
