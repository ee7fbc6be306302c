// Keys by name, and input shown readably, for the tests of the key decoder,
// the size answer and the timed input.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"
#include "tests/models/key_stream.h"

namespace key_names {

inline constexpr Key UP{0, SCAN_UP}, DOWN{0, SCAN_DOWN}, LEFT{0, SCAN_LEFT}, RIGHT{0, SCAN_RIGHT};
inline constexpr Key HOME{0, SCAN_HOME}, END{0, SCAN_END}, PGUP{0, SCAN_PGUP}, PGDN{0, SCAN_PGDN};
inline constexpr Key INS{0, SCAN_INSERT}, DEL{0, SCAN_DELETE}, SHIFT_TAB{0, SCAN_SHIFT_TAB};
inline constexpr Key F1{0, SCAN_F1}, F2{0, SCAN_F2}, F3{0, SCAN_F3}, F4{0, SCAN_F4}, F5{0, SCAN_F5};
inline constexpr Key F6{0, SCAN_F6}, F7{0, SCAN_F7}, F8{0, SCAN_F8}, F9{0, SCAN_F9},
    F10{0, SCAN_F10};
inline constexpr Key NONE = key_stream::DROP;  // input consumed whole as no key
inline constexpr Key ESC{27, 0}, ENTER{13, 0}, BS{8, 0};
inline constexpr Key ch(char c) { return Key{static_cast<uint8_t>(c), 0}; }
// A paste's brackets, and a pasted byte.
inline constexpr Key OPEN = key_stream::PASTE_START, CLOSE = key_stream::PASTE_END;
inline constexpr Key BREAK = key_stream::USER_BREAK;  // Ctrl+C sent as a sequence
inline constexpr Key pasted(char c) { return Key{static_cast<uint8_t>(c), 0, true}; }
inline std::vector<Key> pasted(std::string_view text) {
  std::vector<Key> keys;
  for (const char c : text) keys.push_back(pasted(c));
  return keys;
}

// ESC shown as \e, other unprintables as \xNN, so a failing row is readable.
inline std::string shown(std::string_view s) {
  if (s.size() > 60)
    return shown(s.substr(0, 30)) + "..(" + std::to_string(s.size()) + ").." +
           shown(s.substr(s.size() - 20));
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x1B) {
      out += "\\e";
    } else if (b < 0x20 || b >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace key_names
