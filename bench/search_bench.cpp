// The editor's forward search against grep on the same page-cached files,
// in the same run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "commands/search.h"
#include "screen/memory_console.h"

namespace bench {
namespace {

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void write_file(const std::string& path, uint64_t size, const std::function<void(std::vector<char>&)>& fill) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<char> block(1 << 20);
  for (uint64_t done = 0; done < size; done += block.size()) {
    fill(block);
    std::fwrite(block.data(), 1, static_cast<size_t>(std::min<uint64_t>(block.size(), size - done)), f);
  }
  std::fclose(f);
}

// One timed run of the editor's search from offset 0; the match or -1.
double time_search(const std::string& path, const std::string& pattern, int64_t& found) {
  MemoryConsole con;
  EditorState st(con);
  std::string error;
  search_setup(st, error);
  st.file = open(path.c_str(), O_RDONLY);
  st.file_size = static_cast<uint32_t>(lseek(st.file, 0, SEEK_END));
  std::copy(pattern.begin(), pattern.end(), st.pattern.begin());
  st.pattern_length = static_cast<uint8_t>(pattern.size());
  const auto t = Clock::now();
  std::optional<uint32_t> hit = search_file(st, 0);
  const double s = seconds_since(t);
  found = hit ? int64_t{*hit} : -1;
  close(st.file);
  return s;
}

// One timed run of LC_ALL=C grep -c -F -a PATTERN FILE, its output discarded.
double time_grep(const std::string& path, const std::string& pattern) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"grep", "-c", "-F", "-a", "-e", pattern, path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  std::vector<char*> env = {env_text[0].data(), env_text[1].data(), nullptr};
  const auto t = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), env.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double s = seconds_since(t);
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

// Medians of `runs` runs of each, the editor's run first in each pair.
void compare(Table& table, const char* what, const std::string& path, const std::string& pattern, int runs) {
  std::vector<double> ours, grep;
  int64_t found = 0;
  time_search(path, pattern, found);  // brings the file into the page cache
  for (int i = 0; i < runs; ++i) {
    ours.push_back(time_search(path, pattern, found));
    grep.push_back(time_grep(path, pattern));
  }
  // Both patterns are absent: a match would mean the search is wrong.
  if (found != -1) throw std::runtime_error(std::string("the search found what is not there: ") + what);
  table.ratio(what, median(ours), median(grep), "s", 1.0);
}

}  // namespace

void search_rows(Table& table, const std::string& dir) {
  const std::string random_file = dir + "/random-1g";
  const std::string a_file = dir + "/a-64m";
  std::mt19937_64 rng(20261222);
  write_file(random_file, uint64_t{1} << 30, [&](std::vector<char>& b) {
    for (size_t i = 0; i < b.size(); i += 8) {
      const uint64_t r = rng();
      std::memcpy(&b[i], &r, 8);
    }
  });
  write_file(a_file, uint64_t{64} << 20, [](std::vector<char>& b) { std::fill(b.begin(), b.end(), 'A'); });

  table.section("Search throughput on page-cached files, medians of 5 runs",
                "LC_ALL=C grep -c -F -a PATTERN FILE on the same file, in the same run");
  // A 4-byte pattern absent from the random file.
  compare(table, "absent 4 bytes in 1 GiB of random bytes", random_file, "\x7F\xE1\x3C\x5B", 5);
  compare(table, "78 A then B in 64 MiB of A", a_file, std::string(78, 'A') + "B", 5);
  std::filesystem::remove(random_file);
  std::filesystem::remove(a_file);
}

}  // namespace bench
