// One editor on a pseudo-terminal that the test plays, as `Editor`
// (helpers.h) is one over the in-memory console: the real binary, or a
// terminal console in a forked child; with the pty as its controlling
// terminal, as the foreground job of a shell of job control there, or as its
// descriptors only. Each wait passes or fails where the test calls it, with
// what came instead; whatever is still running when the test ends (the
// editor, the shell and what that started) is ended and reaped, so that a
// failed assertion leaves nothing behind. The start, the shell and the end
// are PtyChild's (pty_child.h), which the soak starts its editors with too.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "helpers.h"
#include "model_terminal.h"
#include "pseudo_terminal.h"

// The last line of the frame: the first picture is all there.
inline const std::string FRAME_END = "ESC-Exit";

class PtyEditor : public PtyChild {
 public:
  // How long a wait waits unless told.
  static constexpr milliseconds PATIENCE{10000};

  // A file of `content` in a scratch directory, and a pty of this size.
  explicit PtyEditor(const std::string& content = std::string(300, 'x'), unsigned short cols = 80,
                     unsigned short rows = 24)
      : PtyChild(cols, rows), bytes(content), path(dir.file("f.bin", content)) {
    if (!to_test.ok() || !to_shell.ok()) ADD_FAILURE() << "no pipe";
  }
  ~PtyEditor() {
    end();  // before the scratch directory goes
    if (!term_error_.empty()) ADD_FAILURE() << "the model terminal: " << term_error_;
  }

  TempDir dir;
  const std::string bytes;  // what the file held at first
  std::string path;         // the file the editor starts on

  // Forks the child, which meets the terminal as `how` says and runs `job`:
  // a callable that returns the child's exit status, or never returns (exec).
  template <class Job>
  void start(Start how, Job job) {
    if (!PtyChild::start(how, std::move(job))) ADD_FAILURE() << "no fork: " << std::strerror(errno);
  }
#ifdef TAVISK_BINARY
  // In the child: the real editor on `path`.
  [[noreturn]] void exec_tavisk() const { exec({TAVISK_BINARY, path}); }
  // The real editor on `path`.
  void start(Start how = Start::controlling) {
    start(how, [this] { exec_tavisk(); });
  }
#endif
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
    return failure << "; " << screen_picture(*term_)
                   << "the last bytes: " << readable(output_, 300);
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
  // Continues the stopped editor in the background, the job shell keeping
  // the terminal.
  void bg() {
    if (!PtyChild::bg()) ADD_FAILURE() << "bg needs a job shell";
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
  ModelTerminal* term_ = nullptr;
  std::string term_error_;  // the model terminal's first refusal, until a wait reports it
  std::string pending_;     // read, and not yet taken by a wait
  std::string output_;      // what the last wait took
};
