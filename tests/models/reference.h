// Plain readings of offsets and patterns, written apart from the product's
// own, for the fuzz targets to compare against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

inline int digit_value(char c) {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  const size_t at = DIGITS.find(lower);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Blanks, a sign, "0x", then the digits: past `width` significant digits
// (8 for 32 bits, 16 for 64) the value cannot fit, whatever the digits are.
inline uint64_t parse_hex(std::string_view text, size_t width) {
  const uint64_t all = width == 16 ? ~uint64_t{0} : (uint64_t{1} << (4 * width)) - 1;
  size_t i = text.find_first_not_of(std::string_view(" \t\n\v\f\r", 6));
  if (i == std::string_view::npos) return 0;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  if (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X") i += 2;
  std::string digits;
  while (i < text.size() && digit_value(text[i]) >= 0) digits.push_back(text[i++]);
  digits.erase(0, digits.find_first_not_of('0') == std::string::npos
                      ? digits.size()
                      : digits.find_first_not_of('0'));
  if (digits.size() > width) return all / 2 + (negative ? 1 : 0);
  uint64_t value = 0;
  for (char c : digits) value = value * 16 + static_cast<uint64_t>(digit_value(c));
  return negative ? (~value + 1) & all : value;
}
inline uint32_t parse_hex(std::string_view text) {
  return static_cast<uint32_t>(parse_hex(text, 8));
}

// A small state machine over the characters, with no limit on the length.
inline std::vector<uint8_t> parse_pattern(std::string_view text) {
  enum { between, quoted, number } state = between;
  std::vector<uint8_t> out;
  std::string run;
  auto end_number = [&] { out.push_back(static_cast<uint8_t>(parse_hex(run) % 256)); };
  for (const char c : text) {
    if (state == quoted) {
      if (c == '"')
        state = between;
      else
        out.push_back(static_cast<uint8_t>(c));
    } else if (c == '"' || c == ',') {
      if (state == number) end_number();
      state = c == '"' ? quoted : between;
    } else {
      if (state == between) run.clear();
      run.push_back(c);
      state = number;
    }
  }
  if (state == number) end_number();
  return out;
}

}  // namespace reference
