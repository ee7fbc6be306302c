// The process's signals while the editor runs.
//
// Signal handlers only record and wake the key wait through a pipe, except
// for the signals that end the process: their handler restores the terminal
// with write(), tcflush() and tcsetattr() alone, when the process is in the
// foreground, then lets the signal end the process. Whatever a handler
// touches is a sig_atomic_t flag, or is published before the flag that lets
// it be read.
//
// The restore is written through a descriptor of its own, opened without
// blocking: a terminal that takes no output (an ssh session that stopped
// reading, a hung emulator) must not keep the process from ending. What
// does not fit is dropped.
#include "screen/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The signals that end the process by default and can reach it: sent by a
// kill, a timer, a resource limit or a broken pipe, or raised by a fault.
// SIGXFSZ is not among them: the editor ignores it, so that a write past the
// file-size limit fails as a write. Some exist only on some systems.
constexpr int ENDING_SIGNALS[] = {
    SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGPIPE, SIGVTALRM,
    SIGPROF,   SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGTRAP, SIGSYS,
#ifdef SIGIO
    SIGIO,
#endif
#if defined(SIGPOLL) && (!defined(SIGIO) || SIGPOLL != SIGIO)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#if defined(SIGLOST) && (!defined(SIGPWR) || SIGLOST != SIGPWR)
    SIGLOST,
#endif
};

// Calls `f` on each ending signal: those above, then every real-time signal
// (whose numbers the C library decides at run time).
template <class F>
void for_each_ending(F f) {
  for (int sig : ENDING_SIGNALS) f(sig);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
#endif
}

constexpr int RECORDED_SIGNALS[] = {SIGTSTP, SIGCONT, SIGWINCH};

volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_tstp = 0;
volatile sig_atomic_t g_cont = 0;
volatile sig_atomic_t g_winch = 0;
int g_wake[2] = {-1, -1};

// What the ending handler needs, set from signals_arm() to signals_disarm().
volatile sig_atomic_t g_active = 0;
int g_tty = -1;
int g_tty_unblocked = -1;  // the same terminal, written without blocking; -1 if none
termios g_saved{};
char g_leave[SIGNALS_LEAVE_MAX];
size_t g_leave_length = 0;

bool g_tstp_ignored = false;  // SIGTSTP was ignored at signals_arm(), and stays so

void wake() {
  const int saved_errno = errno;
  if (g_wake[1] >= 0) {
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = write(g_wake[1], "", 1);
  }
  errno = saved_errno;
}

// The recorded signals block one another while a handler runs, so the order
// of a stop and a continue is the order of their flags.
void on_recorded(int sig) {
  if (sig == SIGINT) g_break = 1;
  if (sig == SIGTSTP) {
    g_tstp = 1;
    g_cont = 0;  // a continue that came before asks for nothing now
  }
  if (sig == SIGCONT) g_cont = 1;
  if (sig == SIGWINCH) g_winch = 1;
  wake();
}

// Writes what fits of bytes[0..n) to the terminal at once, and drops the rest.
void write_unblocked(const char* bytes, size_t n) {
  int fd = g_tty_unblocked;
  if (fd < 0) {
    // No descriptor of its own: write only to a terminal that takes output
    // now, and no more than it is sure to take at once.
    pollfd ready{g_tty, POLLOUT, 0};
    if (poll(&ready, 1, 100) != 1 || !(ready.revents & POLLOUT)) return;
    fd = g_tty;
    n = std::min<size_t>(n, 128);
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // full (EAGAIN), or gone: nothing to do about it
    done += static_cast<size_t>(w);
  }
}

void on_ending(int sig) {
  const int saved_errno = errno;
  // Only from the foreground: in the background (killed while suspended) the
  // terminal is the shell's, and touching it would garble the shell's screen
  // and stop this process again on SIGTTOU instead of ending it.
  const bool active = g_active != 0;
  // What signals_arm() published before it set g_active is read only after it.
  std::atomic_signal_fence(std::memory_order_acquire);
  if (active && tcgetpgrp(g_tty) == getpgrp()) {
    write_unblocked(g_leave, g_leave_length);
    // The keys typed ahead were the editor's (raw mode's NOFLSH kept them):
    // with the settings back, the shell would run them as a command.
    tcflush(g_tty, TCIFLUSH);
    set_modes(g_tty, TCSANOW, g_saved);  // TCSANOW: waits for no output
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
  if (handler == on_recorded) {
    sigaddset(&action.sa_mask, SIGINT);
    for (int s : RECORDED_SIGNALS) sigaddset(&action.sa_mask, s);
  }
  action.sa_flags = flags;  // no SA_RESTART: a blocking read returns to look at the flags
  sigaction(sig, &action, nullptr);
}

// A second open file description of the terminal: O_NONBLOCK on the
// console's own would make its writes fail too.
int open_unblocked(int tty) {
  const std::string path = "/proc/self/fd/" + std::to_string(tty);
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || isatty(fd)) return fd;
  close(fd);
  return -1;
}

void set_leave(std::string_view leave) {
  g_leave_length = std::min(leave.size(), sizeof g_leave);
  std::memcpy(g_leave, leave.data(), g_leave_length);
}

}  // namespace

void set_modes(int fd, int when, const termios& modes) {
  while (tcsetattr(fd, when, &modes) != 0 && errno == EINTR) {
  }
}

void signals_catch_break() {
  make_wake_pipe();
  if (!ignored(SIGINT)) install(SIGINT, on_recorded, 0);
}

bool signals_break_pending() { return g_break != 0; }

void signals_break_clear() { g_break = 0; }

void signals_arm(int tty, const termios& saved, std::string_view leave) {
  if (g_tty_unblocked < 0) g_tty_unblocked = open_unblocked(tty);
  g_tty = tty;
  g_saved = saved;
  set_leave(leave);
  // The ending handler may run between any two of these stores: the compiler
  // must not move the ones above below this one.
  std::atomic_signal_fence(std::memory_order_release);
  g_active = 1;
  make_wake_pipe();
  // An inherited ignore of SIGTSTP is kept, as for SIGINT: whoever started the
  // editor so has no way to continue a stopped process.
  g_tstp_ignored = ignored(SIGTSTP);
  for (int sig : RECORDED_SIGNALS) {
    if (sig != SIGTSTP || !g_tstp_ignored) install(sig, on_recorded, 0);
  }
  for_each_ending([](int sig) {
    if (!ignored(sig)) install(sig, on_ending, SA_RESETHAND);
  });
}

void signals_disarm() {
  for_each_ending([](int sig) {
    if (!ignored(sig)) signal(sig, SIG_DFL);
  });
  for (int sig : RECORDED_SIGNALS) {
    if (sig != SIGTSTP || !g_tstp_ignored) signal(sig, SIG_DFL);
  }
  g_active = 0;
  if (g_tty_unblocked >= 0) close(g_tty_unblocked);
  g_tty_unblocked = -1;
}

// Held back meanwhile, an ending signal never writes half of each.
void signals_set_leave(std::string_view leave) {
  sigset_t set, old;
  sigemptyset(&set);
  for_each_ending([&](int sig) { sigaddset(&set, sig); });
  sigprocmask(SIG_BLOCK, &set, &old);
  set_leave(leave);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void signals_hold(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for_each_ending([&](int sig) { sigaddset(&set, sig); });
  for (int sig : RECORDED_SIGNALS) sigaddset(&set, sig);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool signals_take(int sig) {
  volatile sig_atomic_t* flag = sig == SIGTSTP    ? &g_tstp
                                : sig == SIGCONT  ? &g_cont
                                : sig == SIGWINCH ? &g_winch
                                                  : nullptr;
  if (flag == nullptr || *flag == 0) return false;
  *flag = 0;
  return true;
}

// A continue that came since the stop was asked for means the shell has
// given the terminal back: stopping after it would be for good. Looking
// first and stopping then leaves a gap, and the kernel drops a continue
// still pending when a stop is raised: one that came in the gap, or while
// the C library's raise() holds every signal back, was lost. So the stop is
// raised held back, by kill(), with the continue never held back: a continue
// that came before it has been recorded, and one that comes after drops it,
// as the kernel drops a pending stop at a continue.
void signals_stop_process() {
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_BLOCK, &tstp, &old);
  signal(SIGTSTP, SIG_DFL);
  if (g_cont == 0) kill(getpid(), SIGTSTP);
  // A continue recorded before the stop was raised: ignoring the stop drops it.
  if (g_cont != 0) signal(SIGTSTP, SIG_IGN);
  // Stops here, unless a continue dropped the stop, until the shell continues.
  sigprocmask(SIG_SETMASK, &old, nullptr);
  install(SIGTSTP, on_recorded, 0);
  g_cont = 0;
}

void signals_end_by_hangup() {
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);
  std::_Exit(1);
}

int signals_wake_fd() { return g_wake[0]; }

void signals_drain_wake() {
  char drain[64];
  while (read(g_wake[0], drain, sizeof drain) > 0) {
  }
}
