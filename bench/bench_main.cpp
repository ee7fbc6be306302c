// The benchmark: start-up, memory, terminal traffic, per-key cost and search
// throughput, each figure beside a baseline measured in the same run.
//
//   tavisk_bench TAVISK BASELINE_TTY BASELINE_MIN [DIR]
//
// Data files go into DIR (default: a new temporary directory) and are
// removed when done. The exit status is 0 when every target was met.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "bench/bench.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: tavisk_bench TAVISK BASELINE_TTY BASELINE_MIN [DIR]\n");
    return 2;
  }
  std::string dir;
  bool own_dir = argc == 4;
  if (own_dir) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavisk-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("tavisk_bench: mkdtemp");
      return 2;
    }
    dir = pattern;
  } else {
    dir = argv[4];
    std::filesystem::create_directories(dir);
  }
  bench::Table table;
  int status = 0;
  try {
    bench::startup_rows(table, std::filesystem::absolute(argv[1]), std::filesystem::absolute(argv[2]),
                        std::filesystem::absolute(argv[3]), dir);
    bench::key_rows(table, dir);
    bench::search_rows(table, dir);
    status = table.print() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavisk_bench: %s\n", e.what());
    status = 2;
  }
  if (own_dir) std::filesystem::remove_all(dir);
  return status;
}
