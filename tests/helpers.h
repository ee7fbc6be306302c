// What the tests share: scratch files and a whole editor run over the
// in-memory console.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <source_location>
#include <sstream>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "screen/memory_console.h"

// A scratch directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavisk-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  // Writes a file of these bytes and returns its path.
  std::string file(const std::string& name, const std::string& bytes) const {
    std::string p = (path_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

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

struct RunResult {
  int status;
  std::string out;  // what went to standard output
};

// Passes when the editor used every key and ran every check of the script: a
// run that ended early would otherwise skip the checks still queued.
inline ::testing::AssertionResult script_used_up(const MemoryConsole& con) {
  const std::string left = con.unused();
  if (left.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the editor ended with " << left << " of its script unused";
}

// Runs the whole editor on `con` with these arguments and standard input; the
// test fails unless the run used up the script.
inline RunResult run(MemoryConsole& con, const std::vector<std::string>& args,
                     const std::string& input = "",
                     const std::source_location where = std::source_location::current()) {
  std::istringstream in(input);
  std::ostringstream out;
  int status = run_editor(args, in, out, con);
  if (const auto used = script_used_up(con); !used) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << used.message();
  }
  return {status, out.str()};
}
