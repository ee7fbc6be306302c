// The terminal console. Taking the terminal (open(), and continuing after a
// stop) sends the modes of screen/terminal_modes.h and a full paint; leaving
// it (close(), a stop, an ending signal) sends the last refresh where there
// is one, their undo in reverse order, then puts the saved settings back.
// The renderer's own sequences are listed in render.h. No alternate screen:
// the last picture stays. Besides those it sends:
//   ESC 7, ESC [ 999 ; 999 H, ESC [ 6 n, ESC 8   the size of a terminal that
//                          reports 0: the cursor's position far down and
//                          right, answered ESC [ lines ; columns R
//   ESC [ m ESC [ H ESC [ 2 J and text      the notice of a window too small
//
// The signal handlers (signals.h) only record; the key wait, refresh() and
// poll_events() act on what they recorded.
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

#include "screen/key_input.h"
#include "screen/signals.h"
#include "screen/terminal_modes.h"

namespace {

// The editor keeps the line count in 16 bits.
constexpr int MAX_LINES = std::numeric_limits<int16_t>::max();
// The longest cursor move of the ending-signal handler's copy.
constexpr std::string_view CURSOR_TO_LINE_LONGEST = "\x1b[32767;1H";
static_assert(CURSOR_TO_LINE_LONGEST.size() + MODES_LEAVE.size() <= SIGNALS_LEAVE_MAX,
              "the ending-signal path would cut the modes' undo short");

// A terminal of size 0 is asked this: where the cursor stops when sent to the
// bottom right corner, the cursor kept as it was.
constexpr std::string_view ASK_SIZE =
    "\x1b"
    "7\x1b[999;999H\x1b[6n\x1b"
    "8";
// How often the editor looks whether the terminal is its own again while a
// shell has it: continued in the background (bg), it gets no signal when fg
// gives it the terminal.
constexpr int FOREGROUND_CHECK_MS = 100;
// How long it has to answer, and the size taken when it does not.
constexpr int ASK_SIZE_MS = 500;
constexpr int UNKNOWN_LINES = 24;
constexpr int UNKNOWN_COLUMNS = 80;

std::string needs_terminal(int error) {
  return std::string(CON_NO_TERMINAL) + std::strerror(error);
}

// The ending-signal handler's copy: the cursor to `line`, then the modes undone.
std::string leave_at(int line) {
  return "\x1b[" + std::to_string(line) + ";1H" + std::string(MODES_LEAVE);
}

std::string size_text(int columns, int lines) {
  return std::to_string(columns) + "x" + std::to_string(lines);
}

// Holds SIGTTOU and SIGTTIN back for as long as it lives: the editor's own
// terminal calls then go through, and a read fails, even when the shell has
// taken the terminal meanwhile, instead of stopping the editor where no one
// expects it to stop.
class TtyStopsHeld {
 public:
  TtyStopsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTTOU);
    sigaddset(&set, SIGTTIN);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~TtyStopsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  TtyStopsHeld(const TtyStopsHeld&) = delete;
  TtyStopsHeld& operator=(const TtyStopsHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

TerminalConsole::TerminalConsole() : Console(25), own_fds_(true) {}

TerminalConsole::TerminalConsole(int in_fd, int out_fd)
    : Console(25), in_fd_(in_fd), out_fd_(out_fd), own_fds_(false) {}

// Named, not virtual: in the destructor only this class's close() can run.
TerminalConsole::~TerminalConsole() { TerminalConsole::close(); }

void TerminalConsole::break_install() { signals_catch_break(); }

bool TerminalConsole::break_pending() const { return signals_break_pending(); }

// Without a break (the first start) the keys typed ahead stay. With one,
// those the terminal still holds go too, as the kernel would drop its own
// queue on the interrupt character but for NOFLSH: unless a paste's rest is
// still to come, to be dropped up to its end.
void TerminalConsole::break_clear() {
  const bool broke = signals_break_pending();
  signals_break_clear();
  if (broke && input_.drop_for_break() && taken_ && foreground()) tcflush(in_fd_, TCIFLUSH);
}

void TerminalConsole::paste_cut() { input_.cut_paste(); }

bool TerminalConsole::open(std::string& error) {
  if (own_fds_) {
    in_fd_ = out_fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (in_fd_ < 0) {
      error = needs_terminal(errno);
      return false;
    }
  }
  const auto fail = [&](std::string line) {
    error = std::move(line);
    if (own_fds_) ::close(in_fd_);
    return false;
  };
  winsize size{};
  if (tcgetattr(in_fd_, &saved_) != 0 || ioctl(out_fd_, TIOCGWINSZ, &size) != 0)
    return fail(needs_terminal(errno));
  if (saved_.c_cc[VERASE] != _POSIX_VDISABLE) input_.set_erase(saved_.c_cc[VERASE]);

  raw_ = saved_;
  raw_.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY);
  raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw_.c_lflag |= ISIG;  // Ctrl+C, Ctrl+Z and Ctrl+\ stay signals, also after stty -isig
  // Without NOFLSH the kernel throws away, with the typed-ahead keys, the
  // output the terminal has not taken yet when one of them comes, the
  // repaint the editor has begun for its signal too, and the picture stays
  // wrong. The editor deals with the keys itself: break_clear() drops them,
  // a stop reads them in, an ending signal and a hang-up drop them.
  raw_.c_lflag |= NOFLSH;
  raw_.c_cflag = (raw_.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;

  int lines = size.ws_row, columns = size.ws_col;
  // A serial line knows no size; the terminal at its other end does.
  const bool asked = lines == 0 || columns == 0;
  if (asked) {
    // Raw while it answers; an ending signal or a stop waits until the
    // handlers that give the terminal back are in place.
    signals_hold(true);
    if (!ask_size(lines, columns) || lines <= 0 || columns <= 0) {
      lines = UNKNOWN_LINES;
      columns = UNKNOWN_COLUMNS;
    }
  }
  if (columns < CON_COLUMNS || lines < CON_MIN_LINES) {
    if (asked) {
      set_modes(in_fd_, TCSADRAIN, saved_);
      signals_hold(false);
    }
    return fail("Terminal too small: " + size_text(CON_COLUMNS, CON_MIN_LINES) + " needed, " +
                size_text(columns, lines) + " found");
  }
  window_lines_ = lines;
  window_columns_ = columns;
  lines = std::min(lines, MAX_LINES);
  resize_grid(lines);
  renderer_ = std::make_unique<Renderer>(lines);

  signals_arm(out_fd_, saved_, leave_at(lines - 1));
  enter_raw();
  if (asked) signals_hold(false);
  open_ = true;
  return true;
}

bool TerminalConsole::ask_size(int& lines, int& columns) {
  set_modes(in_fd_, TCSADRAIN, raw_);  // the answer unechoed, and not held for a line's end
  send(ASK_SIZE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ASK_SIZE_MS);
  bool answered = false;
  for (;;) {
    // The last report that came is the answer: the terminal answers after
    // whatever it still held. Once one came, only what came with it is read.
    answered = input_.take_size_reply(lines, columns) || answered;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{in_fd_, POLLIN, 0};
    const int n = poll(&fd, 1, answered ? 0 : static_cast<int>(left.count()) + 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Keys typed meanwhile stay for the key wait.
    const ssize_t got = read_input();
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
  }
  if (!answered) input_.expect_late_reply();
  return answered;
}

ssize_t TerminalConsole::read_input() {
  char bytes[256];
  const ssize_t got = read(in_fd_, bytes, sizeof bytes);
  // The user can tell that the key went, and why once the question is answered.
  if (got > 0 && input_.add(std::string_view(bytes, static_cast<size_t>(got)),
                            std::chrono::steady_clock::now()))
    con_putc(*this, 7);
  return got;
}

bool TerminalConsole::read_waiting() {
  for (;;) {
    pollfd fd{in_fd_, POLLIN, 0};
    const int n = poll(&fd, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !(fd.revents & POLLIN)) return false;
    const ssize_t got = read_input();
    if (got < 0 && errno == EINTR) continue;
    return got > 0;
  }
}

void TerminalConsole::close() {
  if (!open_) return;
  open_ = false;
  paint();
  leave_raw();
  signals_disarm();
  if (own_fds_) ::close(in_fd_);
}

void TerminalConsole::send(std::string_view bytes) {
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

// Long work reads no keys, but a keyboard mode's form of Ctrl+C is a break
// all the same: it must not wait for the work's end. A look at the terminal
// costs a system call, so it is made every few milliseconds, not at every
// read of a scan, and stops once a few kilobytes wait, as the search then
// would spend its time walking them. What is read stays for the key wait,
// and while the window is too small nothing is read, so that the key wait
// drops those keys.
void TerminalConsole::poll_events() {
  if (handle_signals()) paint();
  constexpr auto LOOK_EVERY = std::chrono::milliseconds(10);
  const auto now = std::chrono::steady_clock::now();
  if (!taken_ || too_small() || now - input_looked_ < LOOK_EVERY ||
      input_.buffered() >= KEY_INPUT_MAX)
    return;
  input_looked_ = now;
  // As in the key wait: the handler sets the break flag.
  if (read_waiting() && input_.break_ahead()) raise(SIGINT);
}

bool TerminalConsole::too_small() const {
  return window_columns_ < CON_COLUMNS || window_lines_ < CON_MIN_LINES;
}

void TerminalConsole::paint() {
  if (!taken_) return;  // continued in the background: the shell's screen
  if (too_small()) {
    grid().bells = 0;  // for a picture not shown
    if (notice_shown_) return;
    std::string notice = "Tavisk needs " + size_text(CON_COLUMNS, CON_MIN_LINES) +
                         ": the window is " + size_text(window_columns_, window_lines_);
    notice.resize(std::min(notice.size(), static_cast<size_t>(window_columns_)));
    send("\x1b[m\x1b[H\x1b[2J" + notice);
    renderer_->invalidate();
    notice_shown_ = true;
    return;
  }
  std::string out;
  renderer_->render(grid(), out);
  if (!out.empty()) send(out);
}

void TerminalConsole::forget() {
  renderer_->invalidate();
  notice_shown_ = false;
}

void TerminalConsole::read_window() {
  winsize size{};
  if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    window_lines_ = size.ws_row;
    window_columns_ = size.ws_col;
  }
  renderer_->set_window(window_lines_);
  // The next-to-last line, as at Esc, or the window's last one above it.
  signals_set_leave(leave_at(std::min(grid().lines - 1, window_lines_)));
  forget();
}

bool TerminalConsole::foreground() const {
  const pid_t group = tcgetpgrp(in_fd_);
  return group <= 0 || group == getpgrp();
}

void TerminalConsole::take() {
  if (!foreground()) return;
  read_window();  // it may have changed while the editor was stopped
  enter_raw();
}

void TerminalConsole::enter_raw() {
  set_modes(in_fd_, TCSADRAIN, raw_);
  send(MODES_ENTER);
  taken_ = true;
  forget();
}

void TerminalConsole::leave_raw() {
  if (!taken_) return;
  taken_ = false;
  send(MODES_LEAVE);
  set_modes(in_fd_, TCSADRAIN, saved_);
}

// Under a script's shell the stop and the user's shell race: the script's
// shell stops at once, and the user's shell may take the terminal, and even
// give it back with fg, before the editor gets here. So the terminal is
// given back even from the background (modes and settings only, no picture
// over the shell's screen), and the editor stops only while the terminal is
// still its own: once the shell has it, the editor waits, reading nothing,
// until the continue of fg gives it back.
//
// Keys typed ahead of the stop were typed for the editor, and NOFLSH keeps
// the kernel from dropping them: left in the terminal, the shell would run
// them as a command. So the editor reads them in first, to act after fg,
// while still in raw mode, where a read takes whatever bytes there are, a
// line not yet ended too.
void TerminalConsole::suspend() {
  {
    const TtyStopsHeld held;
    if (foreground()) {
      paint();
      // The shell's messages go below the picture, not over the page.
      send("\x1b[" + std::to_string(std::min(grid().lines, window_lines_)) + ";1H");
      // All that the terminal holds now, without waiting; with SIGTTIN
      // held, a shell that took the terminal meanwhile makes the read fail.
      while (taken_ && read_waiting()) {
      }
    }
    leave_raw();
  }
  if (foreground()) signals_stop_process();
  take();
}

bool TerminalConsole::handle_signals() {
  bool acted = false;
  if (signals_take(SIGTSTP)) {
    suspend();
    acted = true;
  }
  // Continued after a stop that was not ours (the shell may have reset the
  // modes), or back in the foreground after a continue in the background.
  if (signals_take(SIGCONT) || !taken_) {
    take();
    acted = true;
  }
  if (signals_take(SIGWINCH)) {
    read_window();
    acted = true;
  }
  return acted;
}

Key TerminalConsole::key_wait() {
  for (;;) {
    if (signals_break_pending()) return Key{};
    handle_signals();
    // A terminal the shell has taken is not read; the poll still sees a
    // hang-up. A window too small for the picture gets no key, then or
    // later: it would act on what the user cannot see.
    // While the shell has it, the wait looks now and then whether the
    // terminal is the editor's again: fg after bg sends no continue.
    int timeout = FOREGROUND_CHECK_MS;
    if (taken_) {
      const KeyInput::Next next = input_.next(std::chrono::steady_clock::now(), answering());
      // As the terminal's own Ctrl+C does: the handler sets the break flag,
      // or nothing happens when SIGINT was ignored at start.
      if (next.got == KeyInput::Got::user_break) {
        raise(SIGINT);
        continue;
      }
      if (next.got == KeyInput::Got::key && !too_small()) return next.key;
      if (next.ready()) continue;
      timeout = next.wait_ms;
    }
    paint();
    pollfd fds[2] = {{in_fd_, static_cast<short>(taken_ ? POLLIN : 0), 0},
                     {signals_wake_fd(), POLLIN, 0}};
    int n = poll(fds, 2, timeout);
    if (n == 0 || (n < 0 && errno == EINTR)) continue;
    // A resize first, so that keys typed after it are not taken for keys
    // typed at the notice.
    if (fds[1].revents & POLLIN) {
      signals_drain_wake();
      continue;
    }
    if (n > 0 && !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t got = n > 0 ? read_input() : -1;
    if (got > 0 && too_small()) {
      // Dropped as they are read, before a resize that comes meanwhile.
      while (input_.next(std::chrono::steady_clock::now()).ready()) {
      }
    }
    if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN))) continue;
    // The terminal hung up: end as a hang-up signal would. What it still
    // holds was typed for the editor, never for the shell; on a terminal
    // that is gone the flush fails, harmlessly.
    if (taken_ && foreground()) tcflush(in_fd_, TCIFLUSH);
    close();
    signals_end_by_hangup();
  }
}
