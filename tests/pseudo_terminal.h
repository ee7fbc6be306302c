// A pseudo-terminal for the tests of the terminal console and of the real
// binary: the master side plays the user and the terminal, the slave side is
// the console's terminal.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foreground_job.h"

// Bytes that arrive on the pty's master side within a short deadline.
inline std::string drain(int master) {
  std::string got;
  char buffer[4096];
  while (poll(std::array<pollfd, 1>{pollfd{master, POLLIN, 0}}.data(), 1, 100) > 0) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

struct Pty {
  int master = -1, slave = -1;
  explicit Pty(unsigned short cols = 80, unsigned short rows = 24) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    openpty(&master, &slave, nullptr, nullptr, &size);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  void type(const std::string& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  termios settings() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
};

// The names of a termios field's flags, to say which differ.
struct FlagName {
  tcflag_t bits;
  const char* name;
};
inline constexpr FlagName INPUT_FLAGS[] = {
    {IGNBRK, "IGNBRK"},   {BRKINT, "BRKINT"}, {IGNPAR, "IGNPAR"}, {PARMRK, "PARMRK"},
    {INPCK, "INPCK"},     {ISTRIP, "ISTRIP"}, {INLCR, "INLCR"},   {IGNCR, "IGNCR"},
    {ICRNL, "ICRNL"},     {IXON, "IXON"},     {IXANY, "IXANY"},   {IXOFF, "IXOFF"},
#ifdef IMAXBEL
    {IMAXBEL, "IMAXBEL"},
#endif
#ifdef IUTF8
    {IUTF8, "IUTF8"},
#endif
};
inline constexpr FlagName OUTPUT_FLAGS[] = {
    {OPOST, "OPOST"},   {ONLCR, "ONLCR"},   {OCRNL, "OCRNL"},
    {ONOCR, "ONOCR"},   {ONLRET, "ONLRET"}, {OFILL, "OFILL"},
#ifdef TABDLY
    {TABDLY, "TABDLY"},
#endif
};
inline constexpr FlagName LOCAL_FLAGS[] = {
    {ISIG, "ISIG"},       {ICANON, "ICANON"}, {ECHO, "ECHO"},
    {ECHOE, "ECHOE"},     {ECHOK, "ECHOK"},   {ECHONL, "ECHONL"},
    {NOFLSH, "NOFLSH"},   {TOSTOP, "TOSTOP"}, {IEXTEN, "IEXTEN"},
#ifdef ECHOCTL
    {ECHOCTL, "ECHOCTL"}, {ECHOKE, "ECHOKE"},
#endif
};
inline constexpr FlagName CONTROL_FLAGS[] = {
    {CSIZE, "CSIZE"},   {CSTOPB, "CSTOPB"}, {CREAD, "CREAD"},   {PARENB, "PARENB"},
    {PARODD, "PARODD"}, {HUPCL, "HUPCL"},   {CLOCAL, "CLOCAL"},
};

// The flags of `bits` by name, and what no name covers in hex.
template <size_t N>
std::string flag_names(tcflag_t bits, const FlagName (&names)[N]) {
  std::string out;
  for (const FlagName& f : names) {
    if ((bits & f.bits) == 0) continue;
    out += std::string(out.empty() ? "" : " ") + f.name;
    bits &= ~f.bits;
  }
  if (bits != 0) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%s0x%lx", out.empty() ? "" : " ",
                  static_cast<unsigned long>(bits));
    out += hex;
  }
  return out;
}

// Passes when two terminal settings agree in every flag and control
// character; else names each one that differs.
inline ::testing::AssertionResult same_settings(const termios& a, const termios& b) {
  std::string diff;
  const auto flags = [&](const char* field, tcflag_t x, tcflag_t y, const auto& names) {
    if (x == y) return;
    diff += std::string(diff.empty() ? "" : "; ") + field + ":";
    // Appended piece by piece: GCC 12 at -O3 takes "text" + a string for an
    // overlapping copy (-Wrestrict).
    if (x & ~y) diff.append(" ").append(flag_names(x & ~y, names)).append(" only in the first");
    if (y & ~x) {
      diff.append(x & ~y ? ", " : " ")
          .append(flag_names(y & ~x, names))
          .append(" only in the second");
    }
  };
  flags("c_iflag", a.c_iflag, b.c_iflag, INPUT_FLAGS);
  flags("c_oflag", a.c_oflag, b.c_oflag, OUTPUT_FLAGS);
  flags("c_lflag", a.c_lflag, b.c_lflag, LOCAL_FLAGS);
  flags("c_cflag", a.c_cflag, b.c_cflag, CONTROL_FLAGS);
  constexpr std::pair<int, const char*> CHARACTERS[] = {
      {VINTR, "VINTR"}, {VQUIT, "VQUIT"}, {VERASE, "VERASE"}, {VKILL, "VKILL"},
      {VEOF, "VEOF"},   {VTIME, "VTIME"}, {VMIN, "VMIN"},     {VSTART, "VSTART"},
      {VSTOP, "VSTOP"}, {VSUSP, "VSUSP"}, {VEOL, "VEOL"},
  };
  for (size_t i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] == b.c_cc[i]) continue;
    std::string name = std::string("c_cc[").append(std::to_string(i)).append("]");
    for (const auto& [index, n] : CHARACTERS)
      if (static_cast<size_t>(index) == i) name = n;
    diff += std::string(diff.empty() ? "" : "; ") + name + ": " + std::to_string(a.c_cc[i]) +
            " against " + std::to_string(b.c_cc[i]);
  }
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff;
}

// Passes for the settings the terminal console runs in: no echo, no line
// editing, no CR to LF; else names what is still on.
inline ::testing::AssertionResult raw_settings(const termios& t) {
  const tcflag_t local = t.c_lflag & (ECHO | ICANON | IEXTEN), input = t.c_iflag & ICRNL;
  if (local == 0 && input == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "still on: " << flag_names(local, LOCAL_FLAGS) << (local && input ? " " : "")
         << flag_names(input, INPUT_FLAGS);
}

// One-byte messages between the processes of a test.
class Channel {
 public:
  Channel() {
    if (pipe(fds_) != 0) ADD_FAILURE() << "no pipe";
  }
  ~Channel() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  void send(char c) const { [[maybe_unused]] ssize_t n = write(fds_[1], &c, 1); }
  // The next message within `limit`; 0 when none came.
  char next(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    pollfd fd{fds_[0], POLLIN, 0};
    char c = 0;
    if (poll(&fd, 1, static_cast<int>(limit.count())) != 1 || read(fds_[0], &c, 1) != 1) return 0;
    return c;
  }

 private:
  int fds_[2] = {-1, -1};
};

// In a child: a session of its own, with the pty as controlling terminal,
// and the signals as a shell's foreground job has them.
inline void take_terminal(const Pty& pty) {
  setsid();
  ioctl(pty.slave, TIOCSCTTY, 0);
  as_foreground_job();
}

// One process as /proc/PID/stat says it.
struct ProcessEntry {
  pid_t pid = 0;
  char state = 0;  // R, S, T (stopped), Z (ended, not yet reaped), ...
  pid_t parent = 0, group = 0, session = 0;
};

// The machine's processes, by /proc.
inline std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry->path() / "stat");
    std::string text;
    std::getline(stat, text);
    // pid (name) state ppid pgrp session: the name may hold anything but the last ')'.
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 1));
    ProcessEntry p;
    if (!(fields >> p.state >> p.parent >> p.group >> p.session)) continue;
    p.pid = static_cast<pid_t>(std::stol(name));
    found.push_back(p);
  }
  return found;
}

// Whether every process of process group `group` is stopped.
inline bool group_stopped(pid_t group) {
  for (const ProcessEntry& p : process_table()) {
    if (p.group == group && p.state != 'T' && p.state != 't' && p.state != 'Z') return false;
  }
  return true;
}

// In a child: a shell of job control on the pty, as an interactive shell is.
// Runs `job()` (which does not return) in a process group of its own in the
// terminal's foreground. At each stop of the job it takes the terminal back
// and says 's'; at 'c' from `to_shell` it sets `settings` (its own modes),
// gives the terminal back and continues the job, as fg does. At 'b' it
// continues the job and keeps the terminal, as bg does; an 'f' after that
// gives the terminal to the running job without a continue, as bash's fg
// does. Ends as the job ended: with its exit status, or by its signal.
template <class Job>
[[noreturn]] void job_shell(const Pty& pty, const Channel& said, const Channel& to_shell,
                            const termios& settings, Job job) {
  take_terminal(pty);
  signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal on from the background
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    tcsetpgrp(pty.slave, getpgrp());
    signal(SIGTTOU, SIG_DFL);
    job();
  }
  setpgid(child, child);
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WUNTRACED) != child) _exit(3);
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
      // So that the test sees the signal; the shell leaves no core of its own.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(WTERMSIG(status), SIG_DFL);
      raise(WTERMSIG(status));
    }
    if (!WIFSTOPPED(status)) _exit(4);
    tcsetpgrp(pty.slave, getpgrp());
    said.send('s');
    bool running = false;  // continued by bg
    for (char c = to_shell.next();; c = to_shell.next()) {
      if (c == 'b' && !running) {
        kill(-child, SIGCONT);
        running = true;
        continue;
      }
      if (c != (running ? 'f' : 'c')) {
        kill(-child, SIGKILL);
        _exit(5);
      }
      break;
    }
    tcsetattr(pty.slave, TCSADRAIN, &settings);
    tcsetpgrp(pty.slave, child);
    if (!running) {
      // A user's fg, typed ahead too, comes once the shell has said that the
      // job stopped: not in the very moment the stop reached the job's other
      // processes. A continue sent then can meet a process's own stop signal
      // in the kernel, which drops the continue: no program can catch that.
      // So this continue waits a moment for the job to stop, as far as it
      // will; a process that does not stop (the terminal was no longer its
      // own) is continued all the same.
      for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
           !group_stopped(child) && std::chrono::steady_clock::now() < until;)
        usleep(1000);
      kill(-child, SIGCONT);
    }
  }
}
