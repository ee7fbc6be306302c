// A child on a pseudo-terminal that a test plays, with nothing of a test
// framework in it: the GoogleTest fixture (pty_editor.h) and the soak
// (soak.cpp), which is no GoogleTest program, start, watch and end their
// children with it alike, and each says in its own way what went wrong.
// Here: the pty's two ends, one-byte messages between the processes, the
// process table, a shell of job control, the terminal settings compared, and
// the child, started in one of the ways a process meets a terminal; whatever
// of it still runs at the end (the editor, the shell and what that started)
// is ended and reaped.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "foreground_job.h"

// The two ends of a pseudo-terminal: the master side plays the user and the
// terminal, the slave side is the child's terminal.
struct PtyEnds {
  int master = -1, slave = -1;
  explicit PtyEnds(unsigned short cols = 80, unsigned short rows = 24) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    openpty(&master, &slave, nullptr, nullptr, &size);
  }
  ~PtyEnds() {
    close(master);
    close(slave);
  }
  PtyEnds(const PtyEnds&) = delete;
  PtyEnds& operator=(const PtyEnds&) = delete;
  termios settings() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  // What is written to the master side reaches the slave side a little
  // later, when the kernel gets to it; a poll there hands it on at once.
  void hand_on() const {
    pollfd fd{slave, POLLIN, 0};
    poll(&fd, 1, 0);
  }
  // The bytes typed that the child has not read, a key still on its way
  // among them.
  int unread() const {
    hand_on();
    int n = 0;
    ioctl(slave, FIONREAD, &n);
    return n;
  }
};

// One-byte messages between the processes of a test.
class Channel {
 public:
  // ok() says whether the pipe could be made.
  Channel() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Channel() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  bool ok() const { return fds_[0] >= 0; }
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
inline void take_terminal(const PtyEnds& pty) {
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

// Process `pid`, by /proc; none when /proc does not say.
inline std::optional<ProcessEntry> process_entry(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // pid (name) state ppid pgrp session: the name may hold anything but the last ')'.
  const size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  ProcessEntry p;
  if (!(fields >> p.state >> p.parent >> p.group >> p.session)) return std::nullopt;
  p.pid = pid;
  return p;
}

// The machine's processes, by /proc.
inline std::vector<ProcessEntry> process_table() {
  std::vector<ProcessEntry> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (const auto p = process_entry(static_cast<pid_t>(std::stol(name)))) found.push_back(*p);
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

// The processes of the session that `leader` leads, but the leader and those
// that have ended.
inline std::vector<pid_t> session_members(pid_t leader) {
  std::vector<pid_t> found;
  for (const ProcessEntry& p : process_table()) {
    if (p.session == leader && p.pid != leader && p.state != 'Z') found.push_back(p.pid);
  }
  return found;
}

// In a child: a shell of job control on the pty, as an interactive shell is.
// Runs `job()` (which does not return) in a process group of its own in the
// terminal's foreground. At each stop of the job it takes the terminal back
// and says 's'; at 'c' from `to_shell` it sets `settings` (its own modes),
// gives the terminal back and continues the job, as fg does. At 'b' it
// continues the job and keeps the terminal, as bg does; an 'f' after that
// gives the terminal to the running job without a continue, as bash's fg
// does. It waits up to a minute for each of these, as long as the soak's
// checks of a stopped editor may take on a busy machine; then, or at any
// other message, it kills the job and exits with status 5. Else it ends as
// the job ended: with its exit status, or by its signal.
template <class Job>
[[noreturn]] void job_shell(const PtyEnds& pty, const Channel& said, const Channel& to_shell,
                            const termios& settings, Job job) {
  constexpr std::chrono::minutes ORDERS{1};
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
    for (char c = to_shell.next(ORDERS);; c = to_shell.next(ORDERS)) {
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

// Each flag and control character in which two terminal settings differ, by
// name; empty when they agree in all.
inline std::string settings_differences(const termios& a, const termios& b) {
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
  return diff;
}

// Bytes as a C string spells them, ESC as \e, for a failure's message; of a
// long text its last `most` bytes, where a wait that failed got to.
inline std::string readable(std::string_view bytes, size_t most = 1500) {
  std::string out;
  if (bytes.size() > most) {
    out = "(" + std::to_string(bytes.size() - most) + " bytes before) ";
    bytes.remove_prefix(bytes.size() - most);
  }
  out += '"';
  for (const char c : bytes) {
    switch (c) {
      case '\x1b': out += "\\e"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (const auto u = static_cast<unsigned char>(c); u < 0x20 || u >= 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

// A wait status in words.
inline std::string wait_status_text(int status) {
  const auto by = [](const char* what, int sig) {
    return std::string(what) + " signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  };
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return by("ended by", WTERMSIG(status));
  if (WIFSTOPPED(status)) return by("stopped by", WSTOPSIG(status));
  return "wait status " + std::to_string(status);
}

// How the child meets the terminal.
enum class Start {
  plain,        // in the test's session and process group; the pty is only its descriptors
  own_group,    // in a process group of its own, which a stop stops, as a shell's job
  controlling,  // a session of its own, the pty its controlling terminal (take_terminal)
  job_shell,    // the foreground job of a shell of job control on the pty (job_shell)
};

// The child on its pty, and the channels to and from it.
class PtyChild {
 public:
  using milliseconds = std::chrono::milliseconds;

  explicit PtyChild(unsigned short cols = 80, unsigned short rows = 24) : pty(cols, rows) {}
  ~PtyChild() { end(); }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  PtyEnds pty;
  Channel to_test;   // from the child: its job's messages, and a job shell's 's' at each stop
  Channel to_shell;  // to a job shell: 'c', 'b', 'f' (see job_shell)
  // The terminal's settings when the child started: under a job shell, the
  // shell's own, which it sets again at each continue.
  termios settings_at_start{};

  // Forks the child, which meets the terminal as `how` says and runs `job`:
  // a callable that returns the child's exit status, or never returns (exec).
  // False when there is no fork, errno saying why.
  template <class Job>
  bool start(Start how, Job job) {
    how_ = how;
    settings_at_start = pty.settings();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid > 0) {
      pid_ = pid;
      return true;
    }
    switch (how) {
      case Start::plain: break;
      case Start::own_group:
        setpgid(0, 0);
        as_foreground_job();
        break;
      case Start::controlling: take_terminal(pty); break;
      case Start::job_shell:
        job_shell(pty, to_test, to_shell, settings_at_start, [&] { run(job); });
    }
    run(job);
  }
  // In the child: the program `argv` names first, with the pty as its
  // standard descriptors.
  [[noreturn]] void exec(const std::vector<std::string>& argv) const {
    for (int fd = 0; fd <= 2; ++fd) dup2(pty.slave, fd);
    close(pty.master);
    if (pty.slave > 2) close(pty.slave);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // The child's: the editor's, or the job shell's.
  pid_t pid() const { return pid_; }
  // The job's, under a job shell: the leader of its process group, which
  // the shell hands the terminal to at the start; the same from then on.
  // Else the child's. -1 when the job has not the terminal within `limit`.
  pid_t job(milliseconds limit) {
    if (how_ != Start::job_shell) return pid_;
    const auto deadline = Clock::now() + limit;
    while (job_ <= 0) {
      if (const pid_t foreground = tcgetpgrp(pty.master); foreground > 0 && foreground != pid_) {
        job_ = foreground;
      } else if (reap() || Clock::now() >= deadline) {
        return -1;
      } else {
        usleep(1000);
      }
    }
    return job_;
  }

  // Continues the stopped editor with the terminal: a job shell's fg, which
  // after bg() only hands the terminal over; else SIGCONT.
  void fg() {
    if (how_ != Start::job_shell) {
      kill(pid_, SIGCONT);
      return;
    }
    to_shell.send(in_background_ ? 'f' : 'c');
    in_background_ = false;
  }
  // Continues the stopped editor in the background, the job shell keeping
  // the terminal; false without a job shell.
  bool bg() {
    if (how_ != Start::job_shell) return false;
    to_shell.send('b');
    in_background_ = true;
    return true;
  }

  // The child's wait status once it ended or stopped, or -1 when it has not
  // within `limit`.
  int wait_status(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (ended_) return status_;
      if (pid_ <= 0) return -1;
      int status = 0;
      const pid_t got = waitpid(pid_, &status, WNOHANG | WUNTRACED);
      if (got == pid_) {
        if (WIFSTOPPED(status)) return status;
        ended_ = true;
        status_ = status;
        return status;
      }
      if (got < 0 || Clock::now() >= deadline) return -1;
      usleep(1000);
    }
  }
  // Whether the child has ended, reaping it if it has just now.
  bool reap() {
    if (ended_ || pid_ <= 0) return ended_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = status;
    }
    return ended_;
  }

  // Ends what still runs: the other members of the child's session (the job
  // shell's job, what an interactive shell started) first, for the shell to
  // reap, then the child. The destructor does it too.
  void end() {
    if (pid_ <= 0) return;
    if (how_ == Start::controlling || how_ == Start::job_shell) {
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      for (auto left = session_members(pid_); !left.empty() && Clock::now() < deadline;
           left = session_members(pid_)) {
        for (const pid_t member : left) kill(member, SIGKILL);
        usleep(1000);
      }
    } else if (how_ == Start::own_group && !ended_) {
      kill(-pid_, SIGKILL);
    }
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;  // reaped: the number may be another process's by now
  }

 protected:
  using Clock = std::chrono::steady_clock;

  Start how_ = Start::plain;
  pid_t pid_ = -1;
  pid_t job_ = -1;
  bool ended_ = false;
  int status_ = 0;
  bool in_background_ = false;

 private:
  template <class Job>
  [[noreturn]] static void run(Job& job) {
    if constexpr (std::is_void_v<std::invoke_result_t<Job&>>) {
      job();
      _exit(127);
    } else {
      _exit(job());
    }
  }
};
