// What the benchmark's parts share: the clock, medians, and the table every
// figure goes into beside its baseline.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value that a share `q` of the values is at or under.
inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

inline double worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// One line of the table: a figure, its baseline measured in the same run, and
// the target the ratio or the figure must meet.
struct Row {
  std::string what;
  double value;
  double base;
  std::string unit;    // "ms", "KiB", "B", "s"
  std::string target;  // as printed, e.g. "ratio <= 2" or "<= 3 B"
  bool met;
};

class Table {
 public:
  void section(const std::string& title, const std::string& baseline) {
    rows_.push_back({"", 0, 0, "", title, false});
    notes_.push_back(baseline);
  }
  // Adds a row whose target is on the ratio (value / base <= limit).
  void ratio(const std::string& what, double value, double base, const std::string& unit,
             double limit) {
    const double r = base > 0 ? value / base : 0;
    char t[32];
    std::snprintf(t, sizeof t, "ratio <= %.2f", limit);
    rows_.push_back({what, value, base, unit, t, r <= limit});
    notes_.push_back("");
  }
  // Adds a row whose target is on the figure itself (value <= limit).
  void at_most(const std::string& what, double value, double base, const std::string& unit,
               double limit) {
    char t[32];
    std::snprintf(t, sizeof t, "<= %g %s", limit, unit.c_str());
    rows_.push_back({what, value, base, unit, t, value <= limit});
    notes_.push_back("");
  }
  // Adds a row without a target.
  void plain(const std::string& what, double value, double base, const std::string& unit) {
    rows_.push_back({what, value, base, unit, "-", true});
    notes_.push_back("");
  }
  // Adds a text under the last row.
  void note(const std::string& text) { notes_.back() = text; }
  // Prints the table; returns whether every target was met.
  bool print() const {
    bool all = true;
    std::printf("%-52s %12s %12s %7s  %-15s %s\n", "figure", "Tavisk", "baseline", "ratio",
                "target", "met");
    for (size_t i = 0; i < rows_.size(); ++i) {
      const Row& r = rows_[i];
      if (r.what.empty()) {
        std::printf("\n== %s\n   baseline: %s\n", r.target.c_str(), notes_[i].c_str());
        continue;
      }
      all = all && r.met;
      std::printf("%-52s %12s %12s %7.2f  %-15s %s\n", r.what.c_str(),
                  number(r.value, r.unit).c_str(), number(r.base, r.unit).c_str(),
                  r.base > 0 ? r.value / r.base : 0.0, r.target.c_str(),
                  r.target == "-" ? ""
                  : r.met         ? "yes"
                                  : "NO");
      if (!notes_[i].empty()) std::printf("   %s\n", notes_[i].c_str());
    }
    std::printf("\n%s\n", all ? "Every target met." : "Some targets NOT met.");
    return all;
  }

 private:
  static std::string number(double v, const std::string& unit) {
    char s[32];
    if (unit == "B" || unit == "KiB") {
      std::snprintf(s, sizeof s, "%.0f %s", v, unit.c_str());
    } else {
      std::snprintf(s, sizeof s, "%.3f %s", v, unit.c_str());
    }
    return s;
  }
  std::vector<Row> rows_;
  std::vector<std::string> notes_;
};

// The parts, each adding its rows.
void startup_rows(Table& table, const std::string& tavisk, const std::string& raw_baseline,
                  const std::string& min_baseline, const std::string& dir);
void key_rows(Table& table, const std::string& dir);
// The search cases whose name holds `only` (all for ""), each program run
// `runs` times.
void search_rows(Table& table, const std::string& tavisk, const std::string& evict,
                 const std::string& dir, int runs, const std::string& only);

}  // namespace bench
