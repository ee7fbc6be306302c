// One editor on a pseudo-terminal that the test plays, as `Editor`
// (helpers.h) is one over the in-memory console: the real binary, or a
// terminal console in a forked child; with the pty as its controlling
// terminal, as the foreground job of a shell of job control there, or as its
// descriptors only. Each wait passes or fails where the test calls it, with
// what came instead; whatever is still running when the test ends (the
// editor, the shell and what that started) is ended and reaped, so that a
// failed assertion leaves nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "helpers.h"
#include "model_terminal.h"
#include "pseudo_terminal.h"

// The last line of the frame: the first picture is all there.
inline const std::string FRAME_END = "ESC-Exit";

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

// What `term` shows, line by line.
inline std::string screen_text(const ModelTerminal& term) {
  std::string text;
  for (int l = 1; l <= term.lines(); ++l) {
    for (int c = 1; c <= term.width(); ++c) text += static_cast<char>(term.at(c, l).ch);
    text += '\n';
  }
  return text;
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

// How the child meets the terminal.
enum class Start {
  plain,        // in the test's session and process group; the pty is only its descriptors
  own_group,    // in a process group of its own, which a stop stops, as a shell's job
  controlling,  // a session of its own, the pty its controlling terminal (take_terminal)
  job_shell,    // the foreground job of a shell of job control on the pty (job_shell)
};

class PtyEditor {
 public:
  using milliseconds = std::chrono::milliseconds;
  // How long a wait waits unless told.
  static constexpr milliseconds PATIENCE{10000};

  // A file of `content` in a scratch directory, and a pty of this size.
  explicit PtyEditor(const std::string& content = std::string(300, 'x'), unsigned short cols = 80,
                     unsigned short rows = 24)
      : bytes(content), path(dir.file("f.bin", content)), pty(cols, rows) {}
  ~PtyEditor() {
    end_all();
    if (!term_error_.empty()) ADD_FAILURE() << "the model terminal: " << term_error_;
  }
  PtyEditor(const PtyEditor&) = delete;
  PtyEditor& operator=(const PtyEditor&) = delete;

  TempDir dir;
  const std::string bytes;  // what the file held at first
  std::string path;         // the file the editor starts on
  Pty pty;
  Channel to_test;   // from the child: its job's messages, and a job shell's 's' at each stop
  Channel to_shell;  // to a job shell: 'c', 'b', 'f' (see job_shell)
  // The terminal's settings when the child started: under a job shell, the
  // shell's own, which it sets again at each continue.
  termios settings_at_start{};

  // Forks the child, which meets the terminal as `how` says and runs `job`:
  // a callable that returns the child's exit status, or never returns (exec).
  template <class Job>
  void start(Start how, Job job) {
    how_ = how;
    settings_at_start = pty.settings();
    const pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "no fork: " << std::strerror(errno);
      return;
    }
    if (pid > 0) {
      pid_ = pid;
      return;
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
#ifdef TAVISK_BINARY
  // In the child: the real editor on `path`.
  [[noreturn]] void exec_tavisk() const { exec({TAVISK_BINARY, path}); }
  // The real editor on `path`.
  void start(Start how = Start::controlling) {
    start(how, [this] { exec_tavisk(); });
  }
#endif
  // The child's: the editor's, or the job shell's.
  pid_t pid() const { return pid_; }

  // Every byte that no wait has taken yet, and every byte read from now on,
  // goes to `term` too (none: nullptr), a strict model terminal: a byte it
  // refuses fails the wait that read it.
  void show_on(ModelTerminal* term) {
    term_ = term;
    if (term_ != nullptr && term_error_.empty()) term_error_ = term_->feed(pending_);
  }

  // Reads what the editor sends until `text` comes, for at most `limit`.
  // The wait takes what came up to the text's end (output() says it), and
  // leaves what came after it for the next wait.
  [[nodiscard]] ::testing::AssertionResult shows(std::string_view text,
                                                 milliseconds limit = PATIENCE) {
    const bool came = await([&] { return pending_.find(text) != std::string::npos; }, limit);
    if (came && term_error_.empty()) {
      const size_t end = pending_.find(text) + text.size();
      output_ = pending_.substr(0, end);
      pending_.erase(0, end);
      return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    if (term_error_.empty()) {
      failure << "no " << readable(text) << " within " << limit.count() << " ms" << ended_note();
    } else {
      failure << "waiting for " << readable(text) << term_note();
    }
    failure << "; came " << readable(pending_);
    take_all();
    return failure;
  }
  // Reads what the editor sends until `holds(term)` for the terminal of
  // show_on(), for at most `limit`; the wait takes all that came.
  template <class Holds>
  [[nodiscard]] ::testing::AssertionResult screen_shows(Holds holds,
                                                        milliseconds limit = PATIENCE) {
    if (term_ == nullptr) return ::testing::AssertionFailure() << "no terminal to show on";
    const bool came = await([&] { return holds(std::as_const(*term_)); }, limit);
    take_all();
    if (came && term_error_.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (term_error_.empty()) {
      failure << "not shown within " << limit.count() << " ms" << ended_note();
    } else {
      failure << "waiting for the screen" << term_note();
    }
    return failure << "; the screen, the cursor at " << term_->col() << "," << term_->line()
                   << ":\n"
                   << screen_text(*term_) << "the last bytes: " << readable(output_, 300);
  }
  // What the last wait took.
  const std::string& output() const { return output_; }
  // All that is left and what comes until a tenth of a second passes
  // without more; the next wait starts after it.
  std::string drain(const std::source_location where = std::source_location::current()) {
    while (read_some(100)) {
    }
    take_all();
    report_term_error(where);
    return output_;
  }
  // Keeps reading for `quiet` while the test sends nothing: a stall that is
  // the input under test. What came stays for the next wait.
  void pause(milliseconds quiet,
             const std::source_location where = std::source_location::current()) {
    const auto deadline = Clock::now() + quiet;
    for (auto now = Clock::now(); now < deadline; now = Clock::now())
      read_some(static_cast<int>(std::chrono::ceil<milliseconds>(deadline - now).count()));
    report_term_error(where);
  }

  // Types `keys`, in one write.
  void type(std::string_view keys,
            const std::source_location where = std::source_location::current()) const {
    while (!keys.empty()) {
      const ssize_t n = write(pty.master, keys.data(), keys.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "cannot type: " << std::strerror(errno);
        return;
      }
      keys.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Waits for the write-back question, then types `key`.
  [[nodiscard]] ::testing::AssertionResult answer(char key, milliseconds limit = PATIENCE) {
    if (auto asked = shows(QUESTION, limit); !asked) {
      return ::testing::AssertionFailure() << "no question to answer: " << asked.message();
    }
    type(std::string(1, key));
    return ::testing::AssertionSuccess();
  }

  // The child's next message on to_test is `c`.
  [[nodiscard]] ::testing::AssertionResult said(char c, milliseconds limit = PATIENCE) {
    const char got = to_test.next(limit);
    if (got == c) return ::testing::AssertionSuccess();
    reap();
    return ::testing::AssertionFailure()
           << (got == 0 ? "nothing said within " + std::to_string(limit.count()) + " ms"
                        : "said " + readable(std::string(1, got)))
           << " where " << readable(std::string(1, c)) << " was due" << ended_note();
  }
  // The editor stopped: as its job shell says, or as the child's wait says.
  [[nodiscard]] ::testing::AssertionResult stopped(milliseconds limit = PATIENCE) {
    if (how_ == Start::job_shell) {
      if (auto s = said('s', limit); !s) {
        return ::testing::AssertionFailure() << "no stop: " << s.message();
      }
      return ::testing::AssertionSuccess();
    }
    const int status = wait_status(limit);
    if (status != -1 && WIFSTOPPED(status)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << (status == -1 ? "still running" : wait_status_text(status)) << ", not stopped";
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
  // the terminal.
  void bg() {
    if (how_ != Start::job_shell) ADD_FAILURE() << "bg needs a job shell";
    to_shell.send('b');
    in_background_ = true;
  }

  // The child's wait status once it ended or stopped, or -1 when it has not
  // within `limit`.
  int wait_status(milliseconds limit = PATIENCE) {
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
  // The child ends with exit status `code` within `limit`.
  [[nodiscard]] ::testing::AssertionResult ends_with(int code, milliseconds limit = PATIENCE) {
    const int status = wait_status(limit);
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code)
      return ::testing::AssertionSuccess();
    return not_ended(status, limit) << ", not exit status " << code;
  }
  // The child ends by signal `sig` within `limit`.
  [[nodiscard]] ::testing::AssertionResult ends_by(int sig, milliseconds limit = PATIENCE) {
    const int status = wait_status(limit);
    if (status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig)
      return ::testing::AssertionSuccess();
    return not_ended(status, limit) << ", not by signal " << sig << " (" << strsignal(sig) << ")";
  }
  // Types `keys`, which end the editing at the question, and answers yes:
  // the editor ends with status 0 and the file holds `want`.
  [[nodiscard]] ::testing::AssertionResult quits_writing(const std::string& want,
                                                         std::string_view keys = "\x1b") {
    type(keys);
    if (auto asked = answer('y'); !asked) return asked;
    if (auto ended = ends_with(0); !ended) return ended;
    return file_holds(want);
  }

  std::string file() const { return read_all(path); }
  [[nodiscard]] ::testing::AssertionResult file_holds(const std::string& want) const {
    return same_bytes(file(), want);
  }
  [[nodiscard]] ::testing::AssertionResult file_unchanged() const { return file_holds(bytes); }

 private:
  using Clock = std::chrono::steady_clock;

  template <class Job>
  [[noreturn]] static void run(Job& job) {
    if constexpr (std::is_void_v<std::invoke_result_t<Job&>>) {
      job();
      _exit(127);
    } else {
      _exit(job());
    }
  }

  // Reads what comes within `ms`; whether anything did.
  bool read_some(int ms) {
    pollfd ready{pty.master, POLLIN, 0};
    if (poll(&ready, 1, ms) != 1) return false;
    char buffer[4096];
    const ssize_t n = read(pty.master, buffer, sizeof buffer);
    if (n <= 0) return false;
    const std::string_view got(buffer, static_cast<size_t>(n));
    pending_.append(got);
    if (term_ != nullptr && term_error_.empty()) term_error_ = term_->feed(got);
    return true;
  }
  // Reads until `done()`, for at most `limit`, or until the child has ended
  // and its last output is read; whether `done()` came to hold.
  bool await(const std::function<bool()>& done, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (term_error_.empty() && !done()) {
      if (Clock::now() >= deadline) return false;
      if (read_some(50)) continue;
      if (!reap()) continue;
      // The pty hands on what the child wrote last a moment after it ended.
      while (read_some(200)) {
      }
      return term_error_.empty() && done();
    }
    return term_error_.empty();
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
  void take_all() {
    output_ = std::move(pending_);
    pending_.clear();
  }
  std::string ended_note() const {
    return ended_ ? ", and the child ended meanwhile (" + wait_status_text(status_) + ")" : "";
  }
  std::string term_note() {
    if (term_error_.empty()) return "";
    std::string note = "; the model terminal: " + term_error_;
    term_error_.clear();
    return note;
  }
  void report_term_error(const std::source_location& where) {
    if (term_error_.empty()) return;
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "the model terminal: " << term_error_;
    term_error_.clear();
  }
  ::testing::AssertionResult not_ended(int status, milliseconds limit) const {
    auto failure = ::testing::AssertionFailure();
    if (status == -1) {
      failure << "still running after " << limit.count() << " ms";
    } else {
      failure << wait_status_text(status);
    }
    return failure;
  }
  // Ends what still runs: the other members of the child's session (the job
  // shell's job, what an interactive shell started) first, for the shell to
  // reap, then the child.
  void end_all() {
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
  }

  Start how_ = Start::plain;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  bool in_background_ = false;
  ModelTerminal* term_ = nullptr;
  std::string term_error_;  // the model terminal's first refusal, until a wait reports it
  std::string pending_;     // read, and not yet taken by a wait
  std::string output_;      // what the last wait took
};
