// The forward search as users run it: the real binary in an 80x25
// pseudo-terminal, a fresh process for every search, timed from the Enter
// that ends the F2 answer to "Not found" on the screen. Beside it, in the same
// run and interleaved with it: cat and dd reading the same file, grep -F and,
// when installed, ripgrep searching it. Each case runs with the file in the
// page cache and again with it evicted before every run of every program.
// The largest file is searched again through a loop device over it, where
// the device allows one, as a disk is searched.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "commands/scan.h"

namespace bench {
namespace {

constexpr char FRAME_END[] = "\x1b[?25h";  // every frame ends by showing the cursor
constexpr char F2[] = "\x1bOQ";

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Writes the file and syncs it, so that no write-back runs beside a timed run.
void write_file(const std::string& path, uint64_t size,
                const std::function<void(std::vector<char>&)>& fill) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  std::vector<char> block(1 << 20);
  for (uint64_t done = 0; done < size; done += block.size()) {
    fill(block);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
    if (std::fwrite(block.data(), 1, n, f) != n) throw std::runtime_error("cannot write " + path);
  }
  const bool synced = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  if (std::fclose(f) != 0 || !synced) throw std::runtime_error("cannot write " + path);
}

// One timed run: its wall-clock seconds, and the processor seconds it used,
// its own and the kernel's for it, which tell a run that paid for its memory
// from one that did not.
struct Run {
  double seconds;
  double processor;
};

double processor_seconds(const rusage& usage) {
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs a program to its end with the C locale, its output into `output` or
// /dev/null; the seconds from the spawn to the exit. Throws when its exit status is not `expected`.
Run time_program(std::vector<std::string> args, int expected, std::string* output = nullptr) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<std::string> env_text = {"LC_ALL=C", "PATH=/usr/local/bin:/usr/bin:/bin"};
  std::vector<char*> env = argv_of(env_text);
  std::vector<char*> argv = argv_of(args);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("cannot run " + args[0] + ": " + std::strerror(spawned));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double s = seconds_since(start);
  close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    throw std::runtime_error("unexpected exit status of" + line + ": " + std::to_string(status));
  }
  if (output) *output = text;
  return {s, processor_seconds(usage)};
}

// The editor in a pseudo-terminal on `path`: F2, the answer, and the time
// from its Enter to "Not found" on the screen; then Esc.
Run time_editor(const std::string& tavisk, const std::string& path, const std::string& answer) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execl(tavisk.c_str(), tavisk.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  // Reads the terminal until `text` has arrived since `from`; false at the end.
  const auto until = [&](const std::string& text, size_t from) {
    while (seen.find(text, from) == std::string::npos) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) {
        if (Clock::now() > deadline) return false;
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
  };
  const auto type = [&](const std::string& keys) {
    return write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  };
  double s = -1;
  bool ok = until(FRAME_END, 0) && type(F2) && until("Find: ", 0);
  // The answer's echo ends with its last characters; then the Enter.
  size_t mark = seen.size();
  ok = ok && type(answer) && until(answer.substr(answer.size() - 4), mark);
  mark = seen.size();
  const auto start = Clock::now();
  ok = ok && type("\r") && until("Not found", mark);
  if (ok) s = seconds_since(start);
  ok = ok && type("\x1b");
  if (!ok) kill(pid, SIGKILL);
  until("\x01", 0);  // to the end of its output, when it closes the terminal
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  close(master);
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("a search in " + path + " did not end in \"Not found\" as planned");
  }
  return {s, processor_seconds(usage)};
}

struct Case {
  std::string what;
  std::string file;
  std::string answer;   // as typed after F2
  std::string pattern;  // the same bytes, for grep and ripgrep
  // The cached run's target on the ratio to cat; the evicted run's is 1.1
  // to dd. Zero: every ratio, to cat and to dd, cached or not, at most 1.1,
  // for a file that must be searched as fast as it is read.
  double cat_limit = 0;
  // Whether grep and ripgrep run too. They do not on the largest file, where
  // they would add minutes of reads to a case that measures the read.
  bool searchers = true;
};

struct Programs {
  std::string tavisk, evict, dir;
  bool have_rg;
};

// Evicted, at least this many rounds compare the editor's run with dd's run
// of the same round: a slow round in a few must show, not hide in a median.
constexpr int COLD_ROUNDS = 10;

// Which runs used well more processor time than the least that a run of the
// same program needed for the same bytes. A virtual machine whose host takes
// back the guest's free memory makes the kernel pay for each page it gets
// back, as it zeroes it for the page cache: a cold read of 1 GiB then takes
// up to six times as long, dd's as much as the editor's or a bare read
// loop's, in whichever run the host's reclaim falls.
std::vector<bool> paid_for_memory(const std::vector<Run>& runs) {
  double least = runs.empty() ? 0 : runs[0].processor;
  for (const Run& r : runs) least = std::min(least, r.processor);
  std::vector<bool> paid;
  for (const Run& r : runs) paid.push_back(r.processor > least * 1.2 + 0.01);
  return paid;
}

std::vector<double> seconds_of(const std::vector<Run>& runs) {
  std::vector<double> s;
  for (const Run& r : runs) s.push_back(r.seconds);
  return s;
}

// The rounds in which neither the editor's run (`ours`) nor dd's paid for
// its memory.
std::vector<size_t> clean_rounds(const std::vector<Run>& ours, const std::vector<Run>& dd) {
  const std::vector<bool> ours_paid = paid_for_memory(ours), dd_paid = paid_for_memory(dd);
  std::vector<size_t> clean;
  for (size_t r = 0; r < ours.size(); ++r) {
    if (!ours_paid[r] && !dd_paid[r]) clean.push_back(r);
  }
  return clean;
}

// The machine's load average over the last minute, as /proc/loadavg gives it.
std::string load_average() {
  char text[64] = "unknown";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%63s", text) != 1) std::strcpy(text, "unknown");
    std::fclose(f);
  }
  return text;
}

// The evicted case's rounds, editor against dd: the worst ratio of a round
// whose runs both got their memory as cheaply as the case allows, and every
// round's ratio, marked where either run paid for its memory.
void cold_rounds(Table& table, const std::string& where, const std::vector<Run>& ours,
                 const std::vector<Run>& dd) {
  const std::vector<size_t> clean = clean_rounds(ours, dd);
  size_t worst = clean.empty() ? 0 : clean[0];
  for (const size_t r : clean) {
    if (ours[r].seconds / dd[r].seconds > ours[worst].seconds / dd[worst].seconds) worst = r;
  }
  if (clean.empty()) {
    table.plain(where + ": dd, worst round (none clean)", 0, 0, "s");
  } else {
    table.ratio(where + ": dd, worst clean round", ours[worst].seconds, dd[worst].seconds, "s",
                1.1);
  }
  const std::vector<bool> ours_hits = paid_for_memory(ours), dd_hits = paid_for_memory(dd);
  int ours_paid = 0, dd_paid = 0;
  std::string each;
  for (size_t r = 0; r < ours.size(); ++r) {
    const bool ours_hit = ours_hits[r], dd_hit = dd_hits[r];
    ours_paid += ours_hit;
    dd_paid += dd_hit;
    char text[64];
    std::snprintf(text, sizeof text, " %.2f%s", ours[r].seconds / dd[r].seconds,
                  ours_hit && dd_hit ? "!!"
                  : ours_hit         ? "!t"
                  : dd_hit           ? "!d"
                                     : "");
    each += text;
  }
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "\n   (!t: the editor's run paid for its memory, in %d of %zu rounds; !d: dd's, in "
                "%d; load average %s)",
                ours_paid, ours.size(), dd_paid, load_average().c_str());
  table.note("each round's ratio to dd:" + each + summary);
}

// Medians of `runs` interleaved rounds of every program on one case, each
// program first in turn in its round; `evicted` (the file and what lies
// under it) evicted before every run when `cold`, and then at least
// COLD_ROUNDS rounds in which no run paid for its memory, when three times
// as many rounds give them.
void measure(Table& table, const Programs& p, const Case& c,
             const std::vector<std::string>& evicted, bool cold, int runs) {
  const std::string patfile = p.dir + "/pattern";
  {
    FILE* f = std::fopen(patfile.c_str(), "wb");
    if (!f || std::fwrite(c.pattern.data(), 1, c.pattern.size(), f) != c.pattern.size() ||
        std::fclose(f) != 0) {
      throw std::runtime_error("cannot write the pattern file");
    }
  }
  // grep -c prints 0 and exits with 1 when nothing matched; ripgrep prints
  // nothing. Anything else would time a failure.
  const auto grep = [&] {
    std::string out;
    const Run run = time_program({"grep", "-c", "-F", "-a", "-f", patfile, "--", c.file}, 1, &out);
    if (out != "0\n") throw std::runtime_error("grep found the pattern in " + c.file + ": " + out);
    return run;
  };
  // ripgrep takes only UTF-8 text for -F: the same bytes as a literal
  // regex of hex escapes, which it searches as a literal all the same.
  std::string escaped = "(?-u)";
  for (const char ch : c.pattern) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(ch));
    escaped += hex;
  }
  const auto rg = [&] {
    std::string out;
    const Run run =
        time_program({"rg", "--no-config", "-c", "-a", "-e", escaped, "--", c.file}, 1, &out);
    if (!out.empty()) throw std::runtime_error("rg found the pattern in " + c.file + ": " + out);
    return run;
  };
  std::vector<std::function<Run()>> programs = {
      [&] { return time_editor(p.tavisk, c.file, c.answer); },
      [&] {
        return time_program({"cat", "--", c.file}, 0);
      },
      [&] {
        return time_program({"dd", "if=" + c.file, "of=/dev/null", "bs=1M", "status=none"}, 0);
      },
  };
  if (c.searchers) programs.push_back(grep);
  if (c.searchers && p.have_rg) programs.push_back(rg);
  std::vector<std::string> evict = {p.evict};
  evict.insert(evict.end(), evicted.begin(), evicted.end());
  std::vector<std::vector<Run>> times(programs.size());
  // The host's reclaim starts about two seconds after the frees that called
  // for it. Rounds in step with it can fall on one program's run time after
  // time: a short pause of chance before each evicted run keeps the step from
  // choosing.
  std::mt19937 chance(20270104);
  std::uniform_int_distribution<int> pause_ms(0, 100);
  const auto run = [&](size_t which) {
    if (cold) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(chance)));
      time_program(evict, 0);
    }
    return programs[which]();
  };
  // Once each, unrecorded: cached, to bring the file into the page cache;
  // evicted, because the first eviction after a quiet spell hands the first
  // program memory that the host took back long ago.
  for (size_t which = 0; which < programs.size(); ++which) run(which);
  const auto round = [&](size_t r) {
    for (size_t k = 0; k < programs.size(); ++k) {
      const size_t which = (k + r) % programs.size();
      times[which].push_back(run(which));
    }
  };
  const size_t wanted = static_cast<size_t>(cold ? std::max(runs, COLD_ROUNDS) : runs);
  size_t rounds = 0;
  while (rounds < wanted ||
         (cold && clean_rounds(times[0], times[2]).size() < wanted && rounds < 3 * wanted)) {
    round(rounds++);
  }
  const double ours = median(seconds_of(times[0])), cat = median(seconds_of(times[1])),
               dd = median(seconds_of(times[2]));
  const std::string where = c.what + (cold ? ", evicted" : ", cached");
  if (c.cat_limit == 0) {
    table.ratio(where + ": cat", ours, cat, "s", 1.1);
    table.ratio(where + ": dd", ours, dd, "s", 1.1);
  } else if (cold) {
    table.plain(where + ": cat", ours, cat, "s");
    table.ratio(where + ": dd", ours, dd, "s", 1.1);
  } else {
    table.ratio(where + ": cat", ours, cat, "s", c.cat_limit);
    table.plain(where + ": dd", ours, dd, "s");
  }
  if (cold) cold_rounds(table, where, times[0], times[2]);
  if (!c.searchers) return;
  table.ratio(where + ": grep", ours, median(seconds_of(times[3])), "s", 1.0);
  if (p.have_rg) table.plain(where + ": rg", ours, median(seconds_of(times[4])), "s");
}

// A read-only loop device over a file, detached when done; none where loop
// devices cannot be made (no losetup, no loop driver, no permission).
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& file) {
    try {
      std::string out;
      time_program({"losetup", "--find", "--show", "--read-only", "--", file}, 0, &out);
      if (!out.empty() && out.back() == '\n') out.pop_back();
      path_ = out;
    } catch (const std::runtime_error& e) {
      std::printf("note: no loop device over %s, so its case is left out: %s\n", file.c_str(),
                  e.what());
    }
  }
  ~LoopDevice() {
    if (path_.empty()) return;
    try {
      time_program({"losetup", "--detach", path_}, 0);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "tavisk_bench: cannot detach %s: %s\n", path_.c_str(), e.what());
    }
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes a data file when its cases are done, or failed.
struct Removal {
  std::string path;
  ~Removal() { std::filesystem::remove(path); }
};

}  // namespace

void search_rows(Table& table, const std::string& tavisk, const std::string& evict,
                 const std::string& dir, int runs, const std::string& only) {
  const uint64_t GiB = uint64_t{1} << 30, MiB = uint64_t{1} << 20;
  const auto random_fill = [](uint64_t seed) {
    return [rng = std::mt19937_64(seed)](std::vector<char>& b) mutable {
      for (size_t i = 0; i < b.size(); i += 8) {
        const uint64_t r = rng();
        std::memcpy(&b[i], &r, 8);
      }
    };
  };
  const auto fill_with = [](char c) {
    return [c](std::vector<char>& b) { std::fill(b.begin(), b.end(), c); };
  };
  // Random bits as A for 0 and B for 1.
  const auto ab_fill = [rng = std::mt19937_64(20261223)](std::vector<char>& b) mutable {
    for (size_t i = 0; i < b.size(); i += 64) {
      const uint64_t r = rng();
      for (size_t k = 0; k < 64; ++k) b[i + k] = (r >> k) & 1 ? 'B' : 'A';
    }
  };
  struct Data {
    std::string file;
    uint64_t size;
    std::function<void(std::vector<char>&)> fill;
    Case c;
    bool loop;  // searched again through a loop device over it
  };
  const std::string a77 = std::string(77, 'A') + "B",
                    a38 = std::string(38, 'A') + "B" + std::string(39, 'A');
  // The 5 GiB file's pattern is 8 random bytes: in 5 GiB of random data a
  // pattern of 4 would stand about once.
  const std::vector<Data> data = {
      {dir + "/random-1g",
       GiB,
       random_fill(20261222),
       {"7F,E1,3C,5B in 1 GiB random", "", "7F,E1,3C,5B", "\x7F\xE1\x3C\x5B", 1.15, true},
       false},
      {dir + "/zeros-1g",
       GiB,
       fill_with('\0'),
       {"00,01,00 in 1 GiB zeros", "", "00,01,00", std::string("\0\1\0", 3), 2.0, true},
       false},
      {dir + "/a-256m",
       256 * MiB,
       fill_with('A'),
       {"\"+77A+B in 256 MiB A", "", "\"" + a77, a77, 2.0, true},
       false},
      {dir + "/a-64m",
       64 * MiB,
       fill_with('A'),
       {"\"+38A+B+39A in 64 MiB A", "", "\"" + a38, a38, 2.0, true},
       false},
      {dir + "/ab-256m",
       256 * MiB,
       ab_fill,
       {"41,42,00 in 256 MiB random A/B", "", "41,42,00", std::string("AB\0", 3), 2.0, true},
       false},
      {dir + "/random-5g",
       5 * GiB,
       random_fill(20261231),
       {"8 bytes in 5 GiB random", "", "3A,C4,07,9E,D1,5F,62,B8",
        "\x3A\xC4\x07\x9E\xD1\x5F\x62\xB8", 0, false},
       true},
  };
  bool have_rg = true;
  try {
    time_program({"rg", "--version"}, 0);
  } catch (const std::runtime_error&) {
    have_rg = false;
  }
  const Programs programs{tavisk, evict, dir, have_rg};
  table.section(
      std::string("Search, key to \"Not found\" in a fresh editor per run, medians of ") +
          std::to_string(runs) + " interleaved runs; vector unit: " + search_vector_unit(),
      "cat FILE >/dev/null, dd bs=1M of=/dev/null, LC_ALL=C grep -c -F -a -f PATTERN and rg -c -a "
      "'(?-u)\\xHH...' (no -F: it takes only UTF-8 there) on the same file in the same run "
      "(only cat and dd on 5 GiB); evicted: posix_fadvise DONTNEED before every run of each, on "
      "a loop device also BLKFLSBUF and DONTNEED on its backing file");
  const Removal pattern{dir + "/pattern"};
  const auto chosen = [&](const std::string& what) { return what.find(only) != std::string::npos; };
  for (const Data& d : data) {
    Case c = d.c;
    const std::string through_loop = c.what + ", loop device";
    if (!chosen(c.what) && !(d.loop && chosen(through_loop))) continue;
    const Removal removal{d.file};
    write_file(d.file, d.size, d.fill);
    c.file = d.file;
    if (chosen(c.what)) {
      measure(table, programs, c, {d.file}, false, runs);
      measure(table, programs, c, {d.file}, true, runs);
    }
    if (!d.loop || !chosen(through_loop)) continue;
    const LoopDevice loop(d.file);
    if (loop.path().empty()) continue;
    c.what = through_loop;
    c.file = loop.path();
    // The device's own cache, and the backing file's, which the loop driver
    // reads through.
    measure(table, programs, c, {loop.path(), d.file}, false, runs);
    measure(table, programs, c, {loop.path(), d.file}, true, runs);
  }
}

}  // namespace bench
