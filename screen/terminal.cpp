// The terminal console. Taking the terminal (open(), and continuing after a
// stop) sends the modes of screen/terminal_modes.h and a full paint; leaving
// it (close(), a stop, an ending signal) sends the last refresh where there
// is one, their undo in reverse order, then puts the saved settings back.
// The renderer's own sequences are listed in render.h. No alternate screen:
// the last picture stays.
//
// The signal handlers (signals.h) only record; the key wait and refresh() act
// on what they recorded.
#include "screen/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>

#include "screen/geometry.h"
#include "screen/keys.h"
#include "screen/signals.h"
#include "screen/terminal_modes.h"

namespace {

// The editor keeps the line count in 16 bits.
constexpr int MAX_LINES = std::numeric_limits<int16_t>::max();
// The ending-signal handler's copy: the cursor to the next-to-last line, then
// the modes undone.
constexpr std::string_view CURSOR_TO_LINE_LONGEST = "\x1b[32767;1H";
static_assert(CURSOR_TO_LINE_LONGEST.size() + MODES_LEAVE.size() <= SIGNALS_LEAVE_MAX,
              "the ending-signal path would cut the modes' undo short");

std::string needs_terminal(int error) {
  return std::string("Tavisk needs a terminal: ") + std::strerror(error);
}

}  // namespace

TerminalConsole::TerminalConsole() : Console(25), own_fds_(true) {}

TerminalConsole::TerminalConsole(int in_fd, int out_fd)
    : Console(25), in_fd_(in_fd), out_fd_(out_fd), own_fds_(false) {}

// Named, not virtual: in the destructor only this class's close() can run.
TerminalConsole::~TerminalConsole() { TerminalConsole::close(); }

void TerminalConsole::break_install() { signals_catch_break(); }

bool TerminalConsole::break_pending() const { return signals_break_pending(); }

// Keys read ahead of the break go with it, as the kernel drops its own queue
// on the interrupt character: typed for what the break ended, not for what
// comes after.
void TerminalConsole::break_clear() {
  signals_break_clear();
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
  raw_.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY);
  raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw_.c_lflag |= ISIG;  // Ctrl+C, Ctrl+Z and Ctrl+\ stay signals, also after stty -isig
  raw_.c_cflag = (raw_.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;

  std::string leave = "\x1b[" + std::to_string(lines - 1) + ";1H";
  leave += MODES_LEAVE;
  signals_arm(out_fd_, saved_, leave);
  enter_raw();
  open_ = true;
  return true;
}

void TerminalConsole::close() {
  if (!open_) return;
  open_ = false;
  paint();
  leave_raw();
  signals_disarm();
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
  send(std::string(MODES_ENTER));
  renderer_->invalidate();
}

void TerminalConsole::leave_raw() {
  send(std::string(MODES_LEAVE));
  set_modes(in_fd_, TCSADRAIN, saved_);
}

void TerminalConsole::suspend() {
  paint();
  // The shell's messages go below the picture, not over the page.
  send("\x1b[" + std::to_string(grid().lines) + ";1H");
  leave_raw();
  signals_stop_process();
  enter_raw();
}

void TerminalConsole::handle_signals() {
  if (signals_take(SIGTSTP)) suspend();
  // Continued after a stop that was not ours: the shell may have reset the modes.
  if (signals_take(SIGCONT)) enter_raw();
  if (signals_take(SIGWINCH)) renderer_->invalidate();
}

Key TerminalConsole::key_wait() {
  bool expired = false;
  for (;;) {
    if (signals_break_pending()) return Key{};
    handle_signals();
    if (!pending_.empty()) {
      KeyResult r = decode_key(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size(),
                               expired, erase_);
      // Dropped input comes back as {0, 0}, which no command takes.
      if (r.status != KeyParse::partial) {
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
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {signals_wake_fd(), POLLIN, 0}};
    int n = poll(fds, 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      expired = true;
      continue;
    }
    if (fds[1].revents & POLLIN) signals_drain_wake();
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
      signals_end_by_hangup();
    }
  }
}
