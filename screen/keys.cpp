// The terminal key decoder. Sequences understood, normal and application
// cursor mode alike (screen and tmux send the xterm and VT220 forms):
//   xterm      CSI A B C D H F, SS3 A B C D H F, SS3 P Q R S (F1-F4),
//              CSI 2~ 3~ 5~ 6~, CSI 15~ 17~ .. 21~ (F5-F10), CSI Z (Shift+Tab)
//   VT220      CSI 1~ (Home) 4~ (End), CSI 11~ .. 14~ (F1-F4)
//   Linux      CSI 1~ 4~, CSI [A .. [E (F1-F5)
//   rxvt       CSI 7~ (Home) 8~ (End), CSI 11~ .. 15~
//   xterm Sun  CSI 224z .. 233z (F1-F10), 214z 220z (Home End), 216z 222z
//              (Page Up, Down), 2z 3z (Insert Delete)
//   keypad     SS3 M, Enter in application keypad mode
// Everything else that starts with ESC is swallowed whole as {0, 0} so its
// bytes never reach the editor as typed text: modified keys (CSI 1;5A,
// SS3 2P, rxvt's $ ^ @ suffixes and CSI/SS3 a-d), F11 and up, unknown finals,
// Alt+byte (ESC x), the Alt prefix before a whole sequence (ESC ESC [ A), and
// the terminal's strings (OSC ESC ], DCS ESC P, SOS ESC X, PM ESC ^, APC
// ESC _), such as a late reply to another program's colour query, up to
// their ST (ESC \) or BEL.
#include "screen/keys.h"

#include <span>
#include <string_view>

namespace {

constexpr uint8_t ESC = 0x1B;

// A sequence without a final after this many bytes is noise, not a key
// still arriving; waiting longer would freeze the keyboard.
constexpr size_t SEQUENCE_MAX = 32;
// A terminal string without its end after this many bytes is cut off, for
// the same reason; the longest replies (a clipboard's) stay below it.
constexpr size_t STRING_MAX = 4096;

// A sequence's bytes after its introducer (ESC [ or ESC O), final included.
struct Named {
  std::string_view text;
  uint8_t scan;
  uint8_t ch = 0;  // for the keys with a character code
};

constexpr Named CSI_KEYS[] = {
    {"A", SCAN_UP},        {"B", SCAN_DOWN},      {"C", SCAN_RIGHT},     {"D", SCAN_LEFT},
    {"H", SCAN_HOME},      {"F", SCAN_END},       {"Z", SCAN_SHIFT_TAB}, {"1~", SCAN_HOME},
    {"7~", SCAN_HOME},     {"4~", SCAN_END},      {"8~", SCAN_END},      {"2~", SCAN_INSERT},
    {"3~", SCAN_DELETE},   {"5~", SCAN_PGUP},     {"6~", SCAN_PGDN},     {"11~", SCAN_F1},
    {"12~", SCAN_F1 + 1},  {"13~", SCAN_F1 + 2},  {"14~", SCAN_F1 + 3},  {"15~", SCAN_F1 + 4},
    {"17~", SCAN_F1 + 5},  {"18~", SCAN_F1 + 6},  {"19~", SCAN_F1 + 7},  {"20~", SCAN_F1 + 8},
    {"21~", SCAN_F1 + 9},  {"[A", SCAN_F1},       {"[B", SCAN_F1 + 1},   {"[C", SCAN_F1 + 2},
    {"[D", SCAN_F1 + 3},   {"[E", SCAN_F1 + 4},   {"224z", SCAN_F1},     {"225z", SCAN_F1 + 1},
    {"226z", SCAN_F1 + 2}, {"227z", SCAN_F1 + 3}, {"228z", SCAN_F1 + 4}, {"229z", SCAN_F1 + 5},
    {"230z", SCAN_F1 + 6}, {"231z", SCAN_F1 + 7}, {"232z", SCAN_F1 + 8}, {"233z", SCAN_F1 + 9},
    {"214z", SCAN_HOME},   {"220z", SCAN_END},    {"216z", SCAN_PGUP},   {"222z", SCAN_PGDN},
    {"2z", SCAN_INSERT},   {"3z", SCAN_DELETE},
};

constexpr Named SS3_KEYS[] = {
    {"A", SCAN_UP},     {"B", SCAN_DOWN},   {"C", SCAN_RIGHT}, {"D", SCAN_LEFT},
    {"H", SCAN_HOME},   {"F", SCAN_END},    {"P", SCAN_F1},    {"Q", SCAN_F1 + 1},
    {"R", SCAN_F1 + 2}, {"S", SCAN_F1 + 3}, {"M", 0, 13},
};

KeyResult done(Key key, size_t used) { return {KeyParse::complete, key, used}; }

KeyResult waiting() { return {KeyParse::partial, Key{}, 0}; }

// Bytes that may start a sequence ran out: wait for the rest, or, when
// nothing more is coming, swallow what came.
KeyResult unfinished(size_t n, bool expired) { return expired ? done(Key{}, n) : waiting(); }

Key lookup(std::span<const Named> table, const uint8_t* text, size_t length) {
  const std::string_view s(reinterpret_cast<const char*>(text), length);
  for (const Named& k : table) {
    if (k.text == s) return Key{k.ch, k.scan};
  }
  return Key{};
}

bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// Reads the body of a CSI or SS3 from p[2]. Body bytes at or above `lowest`
// and up to 0x3F continue it; a final (or rxvt's '$') ends it. Any other
// byte breaks the sequence off in front of it, so a key typed next survives.
KeyResult sequence(const uint8_t* p, size_t n, bool expired, uint8_t lowest,
                   std::span<const Named> table) {
  for (size_t i = 2; i < n; ++i) {
    const uint8_t b = p[i];
    if (is_final(b) || b == '$') return done(lookup(table, p + 2, i - 1), i + 1);
    if (b < lowest || b > 0x3F) return done(Key{}, i);
    if (i + 1 >= SEQUENCE_MAX) return done(Key{}, i + 1);
  }
  return unfinished(n, expired);
}

// ESC [: the Linux console's ESC [ [ x carries F1-F5 in x, a byte that would
// otherwise count as a final of its own.
KeyResult csi(const uint8_t* p, size_t n, bool expired) {
  if (n < 3 || p[2] != '[') return sequence(p, n, expired, 0x20, CSI_KEYS);
  if (n == 3) return unfinished(n, expired);
  if (!is_final(p[3])) return done(Key{}, 3);
  return done(lookup(CSI_KEYS, p + 2, 2), 4);
}

bool starts_string(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }

// A terminal string from p[2] up to its ST (ESC \) or BEL, both taken with
// it. An ESC followed by anything else cuts the string off in front of it, so
// that a key typed next survives.
KeyResult terminal_string(const uint8_t* p, size_t n, bool expired) {
  for (size_t i = 2; i < n; ++i) {
    if (p[i] == 7) return done(Key{}, i + 1);
    if (p[i] == ESC) {
      if (i + 1 == n) break;
      return done(Key{}, p[i + 1] == '\\' ? i + 2 : i);
    }
    if (i + 1 >= STRING_MAX) return done(Key{}, i + 1);
  }
  return unfinished(n, expired);
}

KeyResult escape(const uint8_t* p, size_t n, bool expired) {
  if (n == 1) return expired ? done(Key{27, 0}, 1) : waiting();
  switch (p[1]) {
    case '[': return csi(p, n, expired);
    case 'O': return sequence(p, n, expired, 0x30, SS3_KEYS);
    case ESC: {
      // Alt held over a key that sends a sequence: take all of it, or Alt+Esc.
      if (n == 2) return unfinished(n, expired);
      if (p[2] != '[' && p[2] != 'O') return done(Key{}, 2);
      const KeyResult inner = escape(p + 1, n - 1, expired);
      if (inner.status == KeyParse::partial) return inner;
      return done(Key{}, inner.used + 1);
    }
    default:
      if (starts_string(p[1])) return terminal_string(p, n, expired);
      return done(Key{}, 2);  // Alt+byte
  }
}

}  // namespace

KeyResult decode_key(const uint8_t* bytes, size_t n, bool expired, uint8_t erase) {
  const uint8_t b = bytes[0];
  if (b == ESC) return escape(bytes, n, expired);
  // 0 first: a disabled VERASE reads as 0 and must not turn NUL into Backspace.
  if (b == 0) return done(Key{}, 1);
  if (b == erase) return done(Key{8, 0}, 1);
  return done(Key{b, 0}, 1);
}
