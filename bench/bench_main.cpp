// The benchmark: start-up, memory, terminal traffic, per-key cost and the
// search, each figure beside a baseline measured in the same run.
//
//   tavisk_bench [--search-only] [--runs N] [--only TEXT] TAVISK BASELINE_TTY BASELINE_MIN EVICT
//   [DIR]
//
// Data files go into DIR (default: a new temporary directory) and are
// removed when done. The exit status is 0 when every target was met.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"

int main(int argc, char** argv) {
  bool search_only = false;
  int runs = 5;
  std::string only;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--search-only") {
      search_only = true;
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      args.push_back(a);
    }
  }
  if ((args.size() != 4 && args.size() != 5) || runs < 1) {
    std::fprintf(stderr,
                 "usage: tavisk_bench [--search-only] [--runs N] [--only TEXT] TAVISK BASELINE_TTY "
                 "BASELINE_MIN EVICT [DIR]\n");
    return 2;
  }
  std::string dir;
  const bool own_dir = args.size() == 4;
  if (own_dir) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavisk-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("tavisk_bench: mkdtemp");
      return 2;
    }
    dir = pattern;
  } else {
    dir = args[4];
    std::filesystem::create_directories(dir);
  }
  bench::Table table;
  int status = 0;
  try {
    const std::string tavisk = std::filesystem::absolute(args[0]);
    if (!search_only) {
      bench::startup_rows(table, tavisk, std::filesystem::absolute(args[1]),
                          std::filesystem::absolute(args[2]), dir);
      bench::key_rows(table, dir);
    }
    bench::search_rows(table, tavisk, std::filesystem::absolute(args[3]), dir, runs, only);
    status = table.print() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavisk_bench: %s\n", e.what());
    status = 2;
  }
  if (own_dir) std::filesystem::remove_all(dir);
  return status;
}
