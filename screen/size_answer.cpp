#include "screen/size_answer.h"

#include <cstddef>

namespace {

constexpr std::string_view INTRO = "\x1b[";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number of one to five digits at s[i], `i` moved past it. Five digits at
// most: more is no size, and would overflow.
bool read_value(std::string_view s, size_t& i, int& value) {
  const size_t first = i;
  value = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (i - first == 5) return false;
    value = value * 10 + (s[i] - '0');
  }
  return i > first;
}

}  // namespace

bool is_size_answer(std::string_view s, int& lines, int& columns) {
  size_t i = INTRO.size();
  if (s.substr(0, INTRO.size()) != INTRO || !read_value(s, i, lines) || i >= s.size() ||
      s[i++] != ';' || !read_value(s, i, columns) || i + 1 != s.size() || s[i] != 'R')
    return false;
  return !(lines == 1 && columns >= 2 && columns <= 16);
}

bool begins_size_answer(std::string_view s) {
  if (s.size() <= INTRO.size()) return INTRO.substr(0, s.size()) == s;
  if (s.substr(0, INTRO.size()) != INTRO) return false;
  bool semicolon = false;
  for (size_t i = INTRO.size(); i < s.size(); ++i) {
    if (s[i] == ';' && !semicolon && is_digit(s[i - 1])) {
      semicolon = true;
    } else if (!is_digit(s[i])) {
      return false;
    }
  }
  return true;
}
