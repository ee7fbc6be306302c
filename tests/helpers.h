// What the tests share: scratch files, the whole editor run over the
// in-memory console, and an editor state opened as start-up leaves it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/page.h"
#include "editor/view.h"
#include "printers.h"
#include "screen/memory_console.h"

// A scratch directory, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / "tavisk-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a directory in " << base;
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  // Writes a file of these bytes and returns its path.
  std::string file(const std::string& name, const std::string& bytes) const {
    std::string p = (path_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A sparse file of `size` zeros, its path; empty when this file system
  // cannot hold a file so long.
  std::string sparse(const std::string& name, uint64_t size) const {
    std::string p = file(name, "");
    return truncate(p.c_str(), static_cast<off_t>(size)) == 0 ? p : std::string();
  }

 private:
  std::filesystem::path path_;
};

// Whether the descriptor is open on the file at `path`: what the tests that
// stand in for a C library call tamper with.
inline bool same_file(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  return fstat(fd, &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes 0, 1, 2, ... 255, 0, 1, ... as a file's content.
inline std::string counting(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i & 0xFF);
  return s;
}

// Compares file contents, naming the first byte that differs.
inline ::testing::AssertionResult same_bytes(const std::string& actual,
                                             const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  auto at = [&](const std::string& s) {
    return i < s.size() ? std::to_string(static_cast<unsigned char>(s[i])) : std::string("end");
  };
  return ::testing::AssertionFailure() << "lengths " << actual.size() << " and " << expected.size()
                                       << ", first difference at offset " << i << ": " << at(actual)
                                       << " instead of " << at(expected);
}

// The kernel refuses writes past the process's file-size limit with EFBIG,
// a real failing write on an ordinary file.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int);
};

// Where the console's cursor is.
inline Cursor cursor(const MemoryConsole& con) { return {con_col(con), con_line(con)}; }

// The offset that line 3 shows, the page's first.
inline std::string shown_offset(const MemoryConsole& con) { return con.row(3).substr(2, 8); }

inline const std::string QUESTION = "Write patched Sector (y/n)";  // as text() trims it

// An unlinked scratch file, standing in for the editor's standard input or
// output: it holds `bytes` from its start, and reads back whatever was
// written to it. A file, not a pipe, so that no length of either blocks; made
// by tmpfile(), where a test that gave up root can make it too.
class ScratchFd {
 public:
  explicit ScratchFd(const std::string& bytes = "") : file_(std::tmpfile()) {
    if (file_ == nullptr) {
      ADD_FAILURE() << "cannot make a scratch file";
      return;
    }
    if (pwrite(fd(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      ADD_FAILURE() << "cannot write a scratch file";
  }
  ~ScratchFd() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ScratchFd(const ScratchFd&) = delete;
  ScratchFd& operator=(const ScratchFd&) = delete;
  int fd() const { return file_ != nullptr ? fileno(file_) : -1; }
  // Everything the file holds now.
  std::string bytes() const {
    std::string all;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = pread(fd(), buffer, sizeof buffer, static_cast<off_t>(all.size()))) > 0)
      all.append(buffer, static_cast<size_t>(n));
    return all;
  }

 private:
  FILE* file_;
};

struct RunResult {
  int status;
  std::string out;  // what went to standard output
};

// The whole editor over the in-memory console, on a file of its own in a
// scratch directory: the test writes a script of keys and checks, then runs
// it once. The run fails at the test's line, naming the row, when the editor
// ended before it used the whole script (a check that never ran cannot fail)
// or asked for more keys than the script held: the console then answers Esc
// and Enter so that the run ends, which must not pass for an end the test
// meant. A test whose script ends by running out says so.
class Editor {
 public:
  explicit Editor(const std::string& bytes = "", const std::string& name = "f.bin", int lines = 24)
      : con(lines), path(dir.file(name, bytes)) {}
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  TempDir dir;
  MemoryConsole con;
  std::string path;  // the file

  // Appends keys in a short notation: an optional count, then R L U D
  // (arrows), T (Tab), N (Page Down), P (Page Up), E (Enter), X (Esc), F1 to
  // F9, 'c (the character c), ^C (a user break, as the terminal makes of
  // Ctrl+C) or ^c for another control character (^J is 10, ^@ a key with
  // neither code).
  Editor& keys(std::string_view notation,
               const std::source_location where = std::source_location::current()) {
    for (size_t i = 0; i < notation.size(); ++i) {
      int count = 0;
      while (i < notation.size() && notation[i] >= '0' && notation[i] <= '9')
        count = count * 10 + (notation[i++] - '0');
      const char c = i < notation.size() ? notation[i] : '\0';
      const bool with_operand = c == '\'' || c == '^' || c == 'F';
      if (c == '\0' || (with_operand && ++i == notation.size())) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "key notation \"" << notation << "\" ends too early";
        break;
      }
      for (int n = 0; n < std::max(count, 1); ++n) {
        if (!key(c, notation[i])) {
          ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
              << "no key " << c << (with_operand ? std::string(1, notation[i]) : "")
              << " in the notation";
          break;
        }
      }
    }
    return *this;
  }
  // Appends a check, run when the editor next waits for a key.
  Editor& check(std::function<void(MemoryConsole&)> f,
                const std::source_location where = std::source_location::current()) {
    checks_.push_back({where, false});
    con.then([this, i = checks_.size() - 1, f = std::move(f)](MemoryConsole& c) {
      checks_[i].ran = true;
      f(c);
    });
    return *this;
  }
  // F1 or F2 and an answer with Enter.
  Editor& goto_offset(std::string_view answer) {
    con.scan(SCAN_F1);
    con.type_line(answer);
    return *this;
  }
  Editor& find(std::string_view answer) {
    con.scan(SCAN_F2);
    con.type_line(answer);
    return *this;
  }
  // The script ends by running out, on purpose: the console's Esc and Enter
  // end the run.
  Editor& ends_by_running_out() {
    runs_out_ = true;
    return *this;
  }

  // Runs the editor on the file and returns its exit status. `row` names the
  // case of a table in every failure of the run.
  int run(std::string_view row = {},
          const std::source_location where = std::source_location::current()) {
    return run_with({path}, "", row, where).status;
  }
  // Runs the editor with these arguments and standard input.
  RunResult run_with(const std::vector<std::string>& args, const std::string& input = "",
                     std::string_view row = {},
                     const std::source_location where = std::source_location::current()) {
    const std::string name = row.empty() ? std::string("the editor's run")
                                         : "the editor's run for row \"" + std::string(row) + "\"";
    ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), name);
    ScratchFd in(input), out;
    const int status = run_editor(args, in.fd(), out.fd(), con);
    if (const std::string left = con.unused(); !left.empty()) {
      std::string never;
      int count = 0;
      for (const CheckAt& c : checks_) {
        if (c.ran) continue;
        never += (count++ == 0 ? "" : ", ") + std::to_string(c.where.line());
      }
      ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
          << name << " ended with " << left << " of its script unused"
          << (count == 0   ? ""
              : count == 1 ? "; the check on line " + never + " never ran"
                           : "; the checks on lines " + never + " never ran");
    }
    if (con.ran_out() && !runs_out_) {
      ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
          << name << " ran past its script: the editor asked for " << con.ran_out_at()
          << " (given Esc and Enter in turn)";
    } else if (runs_out_ && !con.ran_out()) {
      ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
          << name << " was to end by running out of its script, but the editor ended first";
    }
    return {status, out.bytes()};
  }
  std::string file() const { return read_all(path); }

 private:
  // Appends one key of the notation; false for none.
  bool key(char c, char operand) {
    switch (c) {
      case 'R': con.scan(SCAN_RIGHT); return true;
      case 'L': con.scan(SCAN_LEFT); return true;
      case 'U': con.scan(SCAN_UP); return true;
      case 'D': con.scan(SCAN_DOWN); return true;
      case 'N': con.scan(SCAN_PGDN); return true;
      case 'P': con.scan(SCAN_PGUP); return true;
      case 'T': con.key(9); return true;
      case 'E': con.key(13); return true;
      case 'X': con.key(27); return true;
      case '\'': con.key(static_cast<uint8_t>(operand)); return true;
      case '^':
        if (operand == 'C') {
          con.user_break();
        } else {
          con.key(static_cast<uint8_t>(operand & 0x1F));
        }
        return true;
      case 'F':
        if (operand < '1' || operand > '9') return false;
        con.scan(static_cast<uint8_t>(SCAN_F1 + (operand - '1')));
        return true;
      default: return false;
    }
  }

  struct CheckAt {
    std::source_location where;
    bool ran;
  };
  std::vector<CheckAt> checks_;
  bool runs_out_ = false;
};

// An editor state on a file, as start-up leaves it with the first page
// drawn, for the procedures alone.
struct Opened {
  MemoryConsole con{24};
  EditorState st{con};
  Opened(const std::string& path, uint32_t size) {
    st.path = path;
    st.file = open(path.c_str(), O_RDWR);
    st.writable = true;
    st.file_size = size;
    std::string error;
    if (st.file < 0 || !screen_setup(st, error)) ADD_FAILURE() << "cannot open " << path << error;
    draw_frame(st);
    load_page(st);
    draw_page(st);
  }
  ~Opened() { close(st.file); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  // Makes `p` the search pattern.
  void pattern(const std::string& p) {
    std::copy(p.begin(), p.end(), st.pattern.begin());
    st.pattern_length = static_cast<uint8_t>(p.size());
  }
  // Shows the page at `offset`.
  void show(uint32_t offset) {
    st.page_offset = offset;
    load_page(st);
    draw_page(st);
  }
};
