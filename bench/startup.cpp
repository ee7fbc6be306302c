// Start-up and peak memory: whole processes in a pseudo-terminal of 80x25,
// launch to the first frame and launch to exit after an Esc.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {
namespace {

// Every program measured here ends its first frame with "show the cursor".
constexpr char FRAME_END[] = "\x1b[?25h";

struct Run {
  double frame_ms;  // launch to the end of the first frame read on the master
  double exit_ms;   // launch to the process reaped, after Esc
  double rss_kib;   // peak resident memory
};

Run run_in_pty(const std::vector<std::string>& args) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  const auto start = Clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  Run run{};
  std::string seen;
  bool esc_sent = false;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) {
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        break;
      }
      continue;
    }
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the program has closed the terminal
    if (esc_sent) continue;
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find(FRAME_END) != std::string::npos) {
      run.frame_ms = ms_since(start);
      // Esc followed by nothing: the program can only take it as Esc after its
      // lone-Esc delay, so the exit time holds that wait (25 ms in both).
      if (write(master, "\x1b", 1) == 1) esc_sent = true;
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.exit_ms = ms_since(start);
  run.rss_kib = static_cast<double>(usage.ru_maxrss);
  close(master);
  if (!esc_sent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("a run of " + args[0] + " did not go as planned");
  }
  return run;
}

struct Medians {
  double frame, exit, rss;
};

struct Series {
  std::vector<double> frame, exit, rss;
  void add(const Run& r) {
    frame.push_back(r.frame_ms);
    exit.push_back(r.exit_ms);
    rss.push_back(r.rss_kib);
  }
  Medians medians() const { return {median(frame), median(exit), median(rss)}; }
};

}  // namespace

void startup_rows(Table& table, const std::string& tavisk, const std::string& raw_baseline,
                  const std::string& min_baseline, const std::string& dir) {
  const std::string small = dir + "/small-1k", big = dir + "/sparse-ffffffff";
  {
    std::ofstream out(small, std::ios::binary);
    for (int i = 0; i < 1024; ++i) out.put(static_cast<char>(i * 37));
  }
  { std::ofstream out(big, std::ios::binary); }
  std::filesystem::resize_file(big, 0xFFFFFFFFull);

  constexpr int RUNS = 41;
  Series s, b, raw, min;
  for (int i = 0; i < 3; ++i) run_in_pty({tavisk, small});  // warm the caches
  // Interleaved, so a slower moment of the machine falls on every series,
  // and in turn first, so none always follows the same one.
  for (int i = 0; i < RUNS; ++i) {
    if (i % 2) {
      s.add(run_in_pty({tavisk, small}));
      b.add(run_in_pty({tavisk, big}));
    } else {
      b.add(run_in_pty({tavisk, big}));
      s.add(run_in_pty({tavisk, small}));
    }
    raw.add(run_in_pty({raw_baseline}));
    min.add(run_in_pty({min_baseline}));
  }
  const Medians ms = s.medians(), mb = b.medians(), mr = raw.medians(), mm = min.medians();

  table.section(
      "Start-up in an 80x25 pseudo-terminal, medians of " + std::to_string(RUNS) + " runs",
      "a program that opens the terminal, sets raw mode, writes 2 KB and exits at a key "
      "(bench/baseline_tty.cpp); for the big file, the 1 KiB file. Exit times hold the "
      "25 ms lone-Esc wait in both");
  table.ratio("launch to first frame, 1 KiB file", ms.frame, mr.frame, "ms", 2.0);
  table.ratio("launch to first frame, 0xFFFFFFFF-byte file", mb.frame, mr.frame, "ms", 2.0);
  table.ratio("first frame, big file against 1 KiB file", mb.frame, ms.frame, "ms", 1.05);
  table.ratio("launch to exit after Esc, 1 KiB file", ms.exit, mr.exit, "ms", 2.0);
  table.ratio("launch to exit after Esc, 0xFFFFFFFF-byte file", mb.exit, mr.exit, "ms", 2.0);
  table.ratio("exit after Esc, big file against 1 KiB file", mb.exit, ms.exit, "ms", 1.05);

  table.section("Peak memory (max RSS) of the same runs, medians",
                "a minimal C++ program with the same flags (bench/baseline_min.cpp); for the big "
                "file, the 1 KiB file");
  table.ratio("max RSS, 1 KiB file", ms.rss, mm.rss, "KiB", 1.2);
  table.ratio("max RSS, 0xFFFFFFFF-byte file", mb.rss, mm.rss, "KiB", 1.2);
  table.ratio("max RSS, big file against 1 KiB file", mb.rss, ms.rss, "KiB", 1.0);
  table.plain("max RSS of the raw-mode baseline, for scale", mr.rss, mm.rss, "KiB");
  std::filesystem::remove(small);
  std::filesystem::remove(big);
}

}  // namespace bench
