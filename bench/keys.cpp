// Terminal traffic and per-key cost: the editor runs in-process on the real
// terminal console over a pseudo-terminal of 80x25, keys are written into the
// master one at a time, and the console reports, each time it is about to
// wait for the next key, how many bytes it has written and when.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "bench/bench.h"
#include "editor/editor.h"
#include "screen/terminal.h"

namespace bench {
namespace {

// Wall time past processor time, on one key, that says the editor's thread
// waited for a processor.
constexpr double WAITED_MS = 0.5;

// The terminal console with a probe at each wait for a key.
class ProbedConsole : public TerminalConsole {
 public:
  using TerminalConsole::TerminalConsole;

  Key key_wait() override {
    // The refresh the wait would send first, sent here so that it is counted
    // and timed; the wait's own refresh then finds nothing to send.
    refresh();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++waits_;
      sent_ = bytes_sent();
      refreshed_at_ = Clock::now();
      arrived_at_ = last_input();
      // The editor never sleeps within a key (page-cached reads, a terminal
      // with room): wall time well past its processor time was spent
      // waiting for a processor that other processes held.
      const double wall =
          std::chrono::duration<double, std::milli>(refreshed_at_ - wall_at_key_).count();
      if (wall - (thread_cpu_ms() - cpu_at_key_) > WAITED_MS) ++preempted_;
      if (want_grid_) grid_copy_ = grid();
    }
    changed_.notify_all();
    const Key key = TerminalConsole::key_wait();
    wall_at_key_ = Clock::now();
    cpu_at_key_ = thread_cpu_ms();
    return key;
  }

  // Waits until the editor has taken `after` keys and waits for the next one.
  void wait_ready(long after) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waits_ > after; })) {
      throw std::runtime_error("the editor did not come back for the next key");
    }
  }
  long waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
  }
  size_t sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  Clock::time_point refreshed_at() {
    std::lock_guard<std::mutex> lock(mutex_);
    return refreshed_at_;
  }
  Clock::time_point arrived_at() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrived_at_;
  }
  // How many keys the editor's thread waited for a processor on, between
  // taking the key and writing its refresh.
  long preempted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return preempted_;
  }
  CellGrid grid_at_wait() {
    std::lock_guard<std::mutex> lock(mutex_);
    return grid_copy_;
  }
  void keep_grid(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    want_grid_ = on;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long waits_ = 0;
  size_t sent_ = 0;
  Clock::time_point refreshed_at_;
  Clock::time_point arrived_at_;
  long preempted_ = 0;
  Clock::time_point wall_at_key_;
  double cpu_at_key_ = 0;

  static double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  bool want_grid_ = true;
  CellGrid grid_copy_{25};
};

// What a renderer without memory would send for the grid: every line from
// its first column, every cell, an attribute change wherever the attribute
// changes, then the cursor. The baseline for traffic.
size_t naive_paint(const CellGrid& g) {
  size_t bytes = 0;
  int attr = -1;
  for (int l = 1; l <= g.lines; ++l) {
    bytes += 4 + std::to_string(l).size();  // ESC [ l H
    for (int c = 1; c <= CON_COLUMNS; ++c) {
      const Cell& cell = g.at(c, l);
      if (cell.attr != attr) {
        bytes += cell.attr == ATTR_NORMAL ? 3 : cell.attr == ATTR_INVERSE ? 4 : 6;
        attr = cell.attr;
      }
      ++bytes;
    }
  }
  return bytes + 4 + std::to_string(g.line).size() + 1 + std::to_string(g.col).size();
}

// A random file of 1 MiB, with the editor on it.
class Session {
 public:
  explicit Session(const std::string& path) : path_(path) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("openpty failed");
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    con_ = std::make_unique<ProbedConsole>(slave_, slave_);
    editor_ = std::thread([this] {
      // The name is given, and nothing is said when the editor comes up.
      const int null = open("/dev/null", O_RDWR);
      status_ = run_editor({path_}, null, null, *con_);
      close(null);
      ended_ = true;
    });
    con_->wait_ready(0);
    first_frame_ = con_->sent();
    drain();
  }
  ~Session() {
    if (editor_.joinable()) finish();
    close(master_);
    close(slave_);
  }

  size_t first_frame() const { return first_frame_; }
  CellGrid grid() { return con_->grid_at_wait(); }
  void keep_grid(bool on) { con_->keep_grid(on); }

  struct Step {
    size_t bytes;
    double ms;       // from the key's bytes read by the editor to its refresh written
    double trip_ms;  // from the key's bytes written into the master to its refresh written
    bool preempted;  // the editor's thread waited for a processor meanwhile
  };
  // Types one key and waits until its refresh has been written.
  Step key(const std::string& bytes) {
    const long before = con_->waits();
    const size_t sent = con_->sent();
    const long preempted = con_->preempted();
    const auto start = Clock::now();
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot type into the pseudo-terminal");
    }
    con_->wait_ready(before);
    const auto done = con_->refreshed_at();
    const Step step{con_->sent() - sent,
                    std::chrono::duration<double, std::milli>(done - con_->arrived_at()).count(),
                    std::chrono::duration<double, std::milli>(done - start).count(),
                    con_->preempted() != preempted};
    drain();
    return step;
  }
  // Keys typed for their effect only.
  void keys(std::initializer_list<std::string> list) {
    for (const std::string& k : list) key(k);
  }
  void finish() {
    // Esc, then "n" in case a change is offered for writing.
    if (write(master_, "\x1b", 1) != 1) throw std::runtime_error("cannot type Esc");
    const long before = con_->waits();
    for (auto deadline = Clock::now() + std::chrono::seconds(10); Clock::now() < deadline;) {
      if (ended_ || con_->waits() > before) break;
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (con_->waits() > before && write(master_, "n", 1) != 1)
      throw std::runtime_error("cannot type n");
    editor_.join();
    drain();
    if (status_ != 0)
      throw std::runtime_error("the editor ended with status " + std::to_string(status_));
  }

 private:
  void drain() {
    char buffer[65536];
    while (read(master_, buffer, sizeof buffer) > 0) {
    }
  }

  std::string path_;
  int master_ = -1, slave_ = -1;
  std::unique_ptr<ProbedConsole> con_;
  std::thread editor_;
  int status_ = 0;
  std::atomic<bool> ended_{false};
  size_t first_frame_ = 0;
};

const std::string RIGHT = "\x1b[C", LEFT = "\x1b[D", UP = "\x1b[A", DOWN = "\x1b[B", TAB = "\t",
                  PGDN = "\x1b[6~", PGUP = "\x1b[5~", F1 = "\x1bOP", F2 = "\x1bOQ", F3 = "\x1bOR",
                  ENTER = "\r";

// The pattern that F2 looks for: four bytes of the random file on page 0x400,
// typed as hexadecimal items.
constexpr uint32_t PATTERN_AT = 0x40037;

std::string pattern_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(PATTERN_AT);
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(in.get()));
    if (i) text += ',';  // not "," + string: a false -Wrestrict on 32-bit
    text += hex;
  }
  return text;
}

// A high digit for the file's first byte that makes it another printable
// character, so that typing it changes both columns.
char other_digit(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const int old = static_cast<unsigned char>(in.get());
  for (int d = 0; d < 16; ++d) {
    const int now = d << 4 | (old & 15);
    if (now != old && now >= 32 && now <= 126) return "0123456789ABCDEF"[d];
  }
  return '5';
}

// Types `text` one key at a time, for its effect.
void type(Session& s, const std::string& text) {
  for (char c : text) s.key(std::string(1, c));
}

}  // namespace

void key_rows(Table& table, const std::string& dir) {
  const std::string path = dir + "/random-1m";
  {
    std::mt19937_64 rng(20261222);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < (1 << 20) / 8; ++i) {
      const uint64_t r = rng();
      out.write(reinterpret_cast<const char*>(&r), 8);
    }
  }
  const std::string pattern = pattern_text(path);

  // --- Traffic, one of each, with the naive repaint of the same picture.
  {
    Session s(path);
    table.section("Terminal traffic on a random file, bytes written to the pseudo-terminal",
                  "a repaint of the same picture without memory: every cell of every line, "
                  "positioned by line, an attribute change at each change");
    const size_t frame = s.first_frame();
    table.at_most("first frame", static_cast<double>(frame),
                  static_cast<double>(naive_paint(s.grid())), "B", 1900);
    auto row = [&](const char* what, const std::string& key, double limit) {
      const size_t bytes = s.key(key).bytes;
      const double base = static_cast<double>(naive_paint(s.grid()));
      if (limit > 0) {
        table.at_most(what, static_cast<double>(bytes), base, "B", limit);
      } else {
        table.plain(what, static_cast<double>(bytes), base, "B");
      }
    };
    row("Right by a digit", RIGHT, 3);
    row("Right across a byte", RIGHT, 3);
    row("Left across a byte", LEFT, 3);
    row("Left by a digit", LEFT, 3);
    row("Down", DOWN, 3);
    row("Up", UP, 3);
    row("Tab to the character column", TAB, 8);
    row("Tab back to the hex column", TAB, 8);
    for (int i = 0; i < 31; ++i) s.key(RIGHT);
    row("Right wrapping to the next line", RIGHT, 8);
    row("Left wrapping to the previous line", LEFT, 8);
    row("Page Down", PGDN, 1300);
    row("F1 (the prompt)", F1, 0);
    type(s, "800");
    row("a digit of the offset (its echo)", "0", 0);
    row("Enter: the jump to page 8000", ENTER, 0);
    row("F2 (the prompt)", F2, 0);
    type(s, pattern);
    row("Enter: Searching..., Found, another page", ENTER, 0);
    row("F3: Searching..., Not found", F3, 0);
    s.keys({F1, "0", ENTER});
    row("one hex digit typed", std::string(1, other_digit(path)), 16);
    s.finish();
  }

  // --- Per-key cost: 1,000 of each, in pairs that bring the cursor back.
  struct Cost {
    const char* what;
    std::vector<double> ms, trip_ms;
    int preempted = 0;
    // A key on which the editor waited for a processor measures the
    // machine's load: it is counted, and left out of the editor's figures.
    void add(const Session::Step& step) {
      trip_ms.push_back(step.trip_ms);
      if (step.preempted) {
        ++preempted;
      } else {
        ms.push_back(step.ms);
      }
    }
  };
  std::vector<Cost> costs;
  {
    Session s(path);
    s.keep_grid(false);
    constexpr int N = 1000;
    auto pair = [&](const char* a, const std::string& ka, const char* b, const std::string& kb) {
      Cost ca{a, {}, {}, 0}, cb{b, {}, {}, 0};
      for (int i = 0; i < 20; ++i) s.keys({ka, kb});  // warms the caches; not counted
      for (int i = 0; i < N; ++i) {
        ca.add(s.key(ka));
        cb.add(s.key(kb));
      }
      costs.push_back(ca);
      costs.push_back(cb);
    };
    pair("Right by a digit", RIGHT, "Left by a digit", LEFT);
    s.key(RIGHT);
    pair("Right across a byte", RIGHT, "Left across a byte", LEFT);
    pair("Down", DOWN, "Up", UP);
    pair("Tab to the character column", TAB, "Tab back to the hex column", TAB);
    for (int i = 0; i < 31; ++i) s.key(RIGHT);
    pair("Right wrapping to the next line", RIGHT, "Left wrapping to the previous line", LEFT);
    pair("Page Down", PGDN, "Page Up", PGUP);
    Cost f1{"F1 (the prompt)", {}, {}, 0}, jump{"Enter: F1's jump to another page", {}, {}, 0};
    Cost f2{"Enter: F2's search, found on another page", {}, {}, 0};
    Cost f3{"F3: search on to the end, not found", {}, {}, 0};
    for (int i = 0; i < N; ++i) {
      f1.add(s.key(F1));
      type(s, i % 2 ? "100" : "8000");
      jump.add(s.key(ENTER));
    }
    for (int i = 0; i < N; ++i) {
      s.keys({F1, "0", ENTER, F2});
      type(s, pattern);
      f2.add(s.key(ENTER));
      f3.add(s.key(F3));
    }
    costs.push_back(f1);
    costs.push_back(jump);
    costs.push_back(f2);
    costs.push_back(f3);
    Cost digit{"one hex digit typed", {}, {}, 0};
    for (int i = 0; i < N; ++i) {
      digit.add(s.key(i % 2 ? "5" : "A"));
      s.key(LEFT);
    }
    costs.push_back(digit);
    s.finish();
  }

  // The baseline: the same pseudo-terminal and a thread that writes a byte
  // back as soon as it has read one.
  std::vector<double> echo_ms, echo_trip_ms;
  {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::mutex m;
    std::condition_variable cv;
    Clock::time_point read_at, written_at;
    long count = 0;
    std::thread echo([&] {
      char c;
      for (;;) {
        pollfd fd{slave, POLLIN, 0};
        poll(&fd, 1, -1);
        if (read(slave, &c, 1) != 1 || c == 'q') return;
        const auto got = Clock::now();
        [[maybe_unused]] ssize_t n = write(slave, "y", 1);
        std::lock_guard<std::mutex> lock(m);
        read_at = got;
        written_at = Clock::now();
        ++count;
        cv.notify_all();
      }
    });
    char drain[64];
    for (long i = 0; i < 1020; ++i) {
      const auto start = Clock::now();
      [[maybe_unused]] ssize_t n = write(master, "k", 1);
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return count > i; });
      if (i >= 20) {  // the first ones warm the caches
        echo_ms.push_back(std::chrono::duration<double, std::milli>(written_at - read_at).count());
        echo_trip_ms.push_back(
            std::chrono::duration<double, std::milli>(written_at - start).count());
      }
      lock.unlock();
      n = read(master, drain, sizeof drain);
    }
    [[maybe_unused]] ssize_t n = write(master, "q", 1);
    echo.join();
    close(master);
    close(slave);
  }
  table.section(
      "Per-key cost: from the key's bytes read by the editor to its refresh written, 1,000 keys "
      "each",
      "a thread on the same pseudo-terminal that writes a byte back as soon as it has read one: "
      "read to written");
  const double echo_median = median(echo_ms), echo_worst = worst(echo_ms);
  std::vector<double> all_trips;
  for (const Cost& c : costs) {
    const std::string left_out =
        c.preempted ? " (" + std::to_string(c.preempted) + " left out)" : "";
    table.plain(std::string(c.what) + ", median", median(c.ms), echo_median, "ms");
    table.at_most(std::string(c.what) + ", worst" + left_out, worst(c.ms), echo_worst, "ms", 1.0);
    all_trips.insert(all_trips.end(), c.trip_ms.begin(), c.trip_ms.end());
  }
  table.section(
      "Per-key round trip: from the key written into the pseudo-terminal to its refresh written, "
      "all the keys above",
      "the same thread: from the byte written into the pseudo-terminal to the byte written back; "
      "both hold the kernel's wake-ups, which the machine's load decides");
  table.plain("round trip, median", median(all_trips), median(echo_trip_ms), "ms");
  table.plain("round trip, 99th percentile", percentile(all_trips, 0.99),
              percentile(echo_trip_ms, 0.99), "ms");
  table.plain("round trip, worst", worst(all_trips), worst(echo_trip_ms), "ms");
  std::filesystem::remove(path);
}

}  // namespace bench
