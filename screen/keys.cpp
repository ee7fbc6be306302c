// The terminal key decoder. Input is read by the grammar terminals follow
// (ECMA-48, as the DEC parser reads it), not matched against a list: a
// sequence is gathered into its pieces first, and the key is then looked up
// by those pieces, so that anything well-formed is consumed whole, known or
// not. Keys understood, normal and application cursor mode alike (screen and
// tmux send the xterm and VT220 forms):
//   xterm      CSI A B C D H F, SS3 A B C D H F, SS3 P Q R S (F1-F4),
//              CSI 2~ 3~ 5~ 6~, CSI 15~ 17~ .. 21~ (F5-F10), CSI Z (Shift+Tab)
//   VT220      CSI 1~ (Home) 4~ (End), CSI 11~ .. 14~ (F1-F4)
//   Linux      CSI 1~ 4~, CSI [A .. [E (F1-F5)
//   rxvt       CSI 7~ (Home) 8~ (End), CSI 11~ .. 15~
//   xterm Sun  CSI 224z .. 233z (F1-F10), 214z 220z (Home End), 216z 222z
//              (Page Up, Down), 2z 3z (Insert Delete)
//   keypad     in application keypad mode: SS3 M (Enter), SS3 p .. y (0-9),
//              SS3 n k m j o X l (. + - * / = ,)
//   Alt+digit  ESC 1 .. ESC 9, ESC 0 (F1-F10), for terminals that keep F1
//              (or more) for themselves; not in an answer, which has no use
//              for them: there they are Esc, then the digit, as relays join
//              the two
//   keyboard   Esc and Ctrl+C as a program that died may leave the terminal
//   modes      sending them: the progressive keyboard protocol's CSI 27 u and
//              CSI 99;5 u, modifyOtherKeys' CSI 27;5;99 ~; Ctrl+C is a user
//              break, as its SIGINT would have been
// An ESC followed by a byte that starts none of the forms here is Esc, and
// that byte is the next key: keys typed while the editor is busy arrive in
// one read, and relays join Esc to the key after it. So ESC y is Esc then y,
// ESC ESC is Esc twice, and ESC ESC [ A is Esc then Up.
//
// A bracketed paste, CSI 200~ up to CSI 201~, is text: between the two every
// byte is a pasted key, whatever it is, so that a paste types but never
// commands; only a prefix of the closing bracket waits for more, and one
// that nothing more follows, however long the link stalls inside it, ends
// the paste there: it is never text. A closing bracket outside a paste is
// dropped, an opening one inside it is text.
//
// Dropped whole, so that their bytes never reach the editor as typed text:
//   every other CSI: ESC [, parameter bytes 0x30-0x3F, intermediate bytes
//     0x20-0x2F, one final byte 0x40-0x7E, whatever its length up to
//     KEY_INPUT_MAX: modified keys (CSI 1;5A, CSI 15;2~, CSI 27;5;9~), F11 and
//     up, unknown finals, replies (device attributes CSI ? 64;1;2;6 c, cursor
//     position CSI 12;40 R, mode reports CSI ? 2026;2 $ y);
//   rxvt's Shift, Ctrl and Ctrl+Shift keys CSI 2$ 5^ 7@ ..: '$' ends a CSI
//     after a plain number that is one of rxvt's keys, and is an intermediate
//     byte everywhere else (^ and @ are finals anyway), and rxvt's CSI a-d and
//     SS3 a-d;
//   mouse reports, though the editor turns no mouse mode on (a program that
//     died may have left one on): CSI M and three values, each one byte of
//     any value (xterm sends a coordinate past 222 as NUL) or, in the UTF-8
//     coordinates of mode 1005, two bytes C2-DF and 80-BF for a value past 95,
//     SGR CSI < b;x;y M or m, urxvt CSI b;x;y M;
//   SS3 with parameters (SS3 2P, SS3 1;5A) and other SS3 finals;
//   the terminal's strings (OSC ESC ], DCS ESC P, SOS ESC X, PM ESC ^, APC
//     ESC _), such as a late reply to another program's colour query, up to
//     their ST (ESC \) or BEL.
// A byte that cannot continue the sequence ends it in front of that byte,
// which stays for the next key, so that a key typed after a stray prefix
// survives: in a CSI a byte outside 0x20-0x7E (a control byte, DEL, a byte
// above 0x7E), in an SS3 an intermediate byte too, in a string an ESC not
// followed by \. A sequence or string with no
// end after KEY_INPUT_MAX bytes is dropped there.
#include "screen/keys.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace {

constexpr uint8_t ESC = 0x1B;

constexpr Key scan(uint8_t code) { return Key{0, code}; }

// A key by the pieces of its sequence: the parameter bytes and the final.
struct Named {
  std::string_view parameters;
  uint8_t final;
  Key key;
};

// CSI keys; none has intermediate bytes.
constexpr Named CSI_KEYS[] = {
    {"", 'A', scan(SCAN_UP)},        {"", 'B', scan(SCAN_DOWN)},    {"", 'C', scan(SCAN_RIGHT)},
    {"", 'D', scan(SCAN_LEFT)},      {"", 'H', scan(SCAN_HOME)},    {"", 'F', scan(SCAN_END)},
    {"", 'Z', scan(SCAN_SHIFT_TAB)},

    {"1", '~', scan(SCAN_HOME)},     {"7", '~', scan(SCAN_HOME)},   {"4", '~', scan(SCAN_END)},
    {"8", '~', scan(SCAN_END)},      {"2", '~', scan(SCAN_INSERT)}, {"3", '~', scan(SCAN_DELETE)},
    {"5", '~', scan(SCAN_PGUP)},     {"6", '~', scan(SCAN_PGDN)},   {"11", '~', scan(SCAN_F1)},
    {"12", '~', scan(SCAN_F2)},      {"13", '~', scan(SCAN_F3)},    {"14", '~', scan(SCAN_F4)},
    {"15", '~', scan(SCAN_F5)},      {"17", '~', scan(SCAN_F6)},    {"18", '~', scan(SCAN_F7)},
    {"19", '~', scan(SCAN_F8)},      {"20", '~', scan(SCAN_F9)},    {"21", '~', scan(SCAN_F10)},

    {"224", 'z', scan(SCAN_F1)},     {"225", 'z', scan(SCAN_F2)},   {"226", 'z', scan(SCAN_F3)},
    {"227", 'z', scan(SCAN_F4)},     {"228", 'z', scan(SCAN_F5)},   {"229", 'z', scan(SCAN_F6)},
    {"230", 'z', scan(SCAN_F7)},     {"231", 'z', scan(SCAN_F8)},   {"232", 'z', scan(SCAN_F9)},
    {"233", 'z', scan(SCAN_F10)},    {"214", 'z', scan(SCAN_HOME)}, {"220", 'z', scan(SCAN_END)},
    {"216", 'z', scan(SCAN_PGUP)},   {"222", 'z', scan(SCAN_PGDN)}, {"2", 'z', scan(SCAN_INSERT)},
    {"3", 'z', scan(SCAN_DELETE)},

    {"27", 'u', Key{27, 0}},
};

// Ctrl+C in the keyboard modes that send it as a sequence.
constexpr Named CSI_BREAKS[] = {{"99;5", 'u', {}}, {"27;5;99", '~', {}}};

// SS3 keys; none has parameters.
constexpr Named SS3_KEYS[] = {
    {"", 'A', scan(SCAN_UP)},   {"", 'B', scan(SCAN_DOWN)}, {"", 'C', scan(SCAN_RIGHT)},
    {"", 'D', scan(SCAN_LEFT)}, {"", 'H', scan(SCAN_HOME)}, {"", 'F', scan(SCAN_END)},
    {"", 'P', scan(SCAN_F1)},   {"", 'Q', scan(SCAN_F2)},   {"", 'R', scan(SCAN_F3)},
    {"", 'S', scan(SCAN_F4)},   {"", 'M', Key{13, 0}},      {"", 'p', Key{'0', 0}},
    {"", 'q', Key{'1', 0}},     {"", 'r', Key{'2', 0}},     {"", 's', Key{'3', 0}},
    {"", 't', Key{'4', 0}},     {"", 'u', Key{'5', 0}},     {"", 'v', Key{'6', 0}},
    {"", 'w', Key{'7', 0}},     {"", 'x', Key{'8', 0}},     {"", 'y', Key{'9', 0}},
    {"", 'n', Key{'.', 0}},     {"", 'k', Key{'+', 0}},     {"", 'm', Key{'-', 0}},
    {"", 'j', Key{'*', 0}},     {"", 'o', Key{'/', 0}},     {"", 'X', Key{'=', 0}},
    {"", 'l', Key{',', 0}},
};

// The Linux console's F1-F5, ESC [ [ and a final.
constexpr Named LINUX_KEYS[] = {
    {"", 'A', scan(SCAN_F1)}, {"", 'B', scan(SCAN_F2)}, {"", 'C', scan(SCAN_F3)},
    {"", 'D', scan(SCAN_F4)}, {"", 'E', scan(SCAN_F5)},
};

// The numbers of rxvt's keys that end in '$' with Shift held (all that end
// in '~' unshifted).
constexpr std::string_view RXVT_NUMBERS[] = {
    "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "11", "12", "13", "14", "15", "17",
    "18", "19", "20", "21", "23", "24", "25", "26", "28", "29", "31", "32", "33", "34",
};

bool is_parameter(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool is_final(uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool starts_string(uint8_t b) { return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_'; }

std::string_view text(const uint8_t* p, size_t length) {
  return {reinterpret_cast<const char*>(p), length};
}

KeyResult key(Key k, size_t used) { return {KeyParse::key, k, used}; }
KeyResult dropped(size_t used) { return {KeyParse::dropped, Key{}, used}; }
KeyResult waiting() { return {KeyParse::partial, Key{}, 0}; }

// Bytes that may start a sequence ran out: wait for the rest, or, when
// nothing more is coming, drop what came.
KeyResult unfinished(size_t n, bool expired) { return expired ? dropped(n) : waiting(); }

// A whole sequence of `used` bytes: its key when the table names it.
KeyResult recognised(std::span<const Named> table, std::string_view parameters, uint8_t final,
                     size_t used) {
  for (const Named& k : table) {
    if (k.final == final && k.parameters == parameters) return key(k.key, used);
  }
  return dropped(used);
}

bool is_utf8_lead(uint8_t b) { return b >= 0xC2 && b <= 0xDF; }
bool is_utf8_continuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// ESC [ M: a mouse report, whose button and position follow as three values.
// Each is one raw byte of any value, 32 + its number (modulo 256 in some
// terminals, NUL past the last one others can say), or in mode 1005 one UTF-8
// character, two bytes for a value of 128 and more. A lead byte followed by
// no continuation is a raw byte, so a key typed after the report survives.
KeyResult mouse(const uint8_t* p, size_t n, bool expired) {
  size_t i = 3;
  for (int value = 0; value < 3; ++value) {
    if (i == n) return unfinished(n, expired);
    if (is_utf8_lead(p[i])) {
      if (i + 1 == n) return unfinished(n, expired);
      if (is_utf8_continuation(p[i + 1])) ++i;
    }
    ++i;
  }
  return dropped(i);
}

// ESC [ [: the Linux console's F1-F5 carry a final of their own behind it.
KeyResult linux_key(const uint8_t* p, size_t n, bool expired) {
  if (n == 3) return unfinished(n, expired);
  if (!is_final(p[3])) return dropped(3);
  return recognised(LINUX_KEYS, {}, p[3], 4);
}

KeyResult csi(const uint8_t* p, size_t n, bool expired) {
  if (n == 2) return unfinished(n, expired);
  if (p[2] == 'M') return mouse(p, n, expired);
  if (p[2] == '[') return linux_key(p, n, expired);
  const size_t end = std::min(n, KEY_INPUT_MAX);
  size_t i = 2;
  while (i < end && is_parameter(p[i])) ++i;
  const std::string_view parameters = text(p + 2, i - 2);
  if (i < end && p[i] == '$' &&
      std::find(std::begin(RXVT_NUMBERS), std::end(RXVT_NUMBERS), parameters) !=
          std::end(RXVT_NUMBERS)) {
    return dropped(i + 1);
  }
  const size_t intermediates = i;
  while (i < end && is_intermediate(p[i])) ++i;
  // A parameter byte after an intermediate one breaks the grammar; the
  // sequence still runs to its final and is dropped.
  bool malformed = false;
  while (i < end && (is_parameter(p[i]) || is_intermediate(p[i]))) {
    malformed = true;
    ++i;
  }
  if (i == KEY_INPUT_MAX) return dropped(i);
  if (i == n) return unfinished(n, expired);
  if (!is_final(p[i])) return dropped(i);
  if (malformed || i != intermediates) return dropped(i + 1);
  if (text(p, i + 1) == KEY_PASTE_START) return {KeyParse::paste_start, Key{}, i + 1};
  for (const Named& k : CSI_BREAKS) {
    if (k.final == p[i] && k.parameters == parameters) return {KeyParse::user_break, Key{}, i + 1};
  }
  return recognised(CSI_KEYS, parameters, p[i], i + 1);
}

// ESC O: parameter bytes (xterm's modifiers), then the final.
KeyResult ss3(const uint8_t* p, size_t n, bool expired) {
  const size_t end = std::min(n, KEY_INPUT_MAX);
  size_t i = 2;
  while (i < end && is_parameter(p[i])) ++i;
  if (i == KEY_INPUT_MAX) return dropped(i);
  if (i == n) return unfinished(n, expired);
  if (!is_final(p[i])) return dropped(i);
  return recognised(SS3_KEYS, text(p + 2, i - 2), p[i], i + 1);
}

// A terminal string from p[2] up to its ST (ESC \) or BEL, both taken with
// it. An ESC followed by anything else cuts the string off in front of it, so
// that a key typed next survives.
KeyResult terminal_string(const uint8_t* p, size_t n, bool expired) {
  for (size_t i = 2; i < n; ++i) {
    if (p[i] == 7) return dropped(i + 1);
    if (p[i] == ESC) {
      if (i + 1 == n) break;
      return dropped(p[i + 1] == '\\' ? i + 2 : i);
    }
    if (i + 1 >= KEY_INPUT_MAX) return dropped(i + 1);
  }
  return unfinished(n, expired);
}

KeyResult escape(const uint8_t* p, size_t n, bool expired, bool answer) {
  if (n == 1) return expired ? key(Key{27, 0}, 1) : waiting();
  const uint8_t b = p[1];
  if (b == '[') return csi(p, n, expired);
  if (b == 'O') return ss3(p, n, expired);
  if (starts_string(b)) return terminal_string(p, n, expired);
  if (answer && b >= '0' && b <= '9') return key(Key{27, 0}, 1);
  if (b >= '1' && b <= '9') return key(scan(static_cast<uint8_t>(SCAN_F1 + (b - '1'))), 2);
  if (b == '0') return key(scan(SCAN_F10), 2);
  return key(Key{27, 0}, 1);  // Esc; the byte after it is a key of its own
}

// Inside a paste: its closing bracket, or one byte of text. The bracket's
// beginning that nothing follows closes the paste as well: a link stalled
// inside it, and its bytes are no text.
KeyResult pasted(const uint8_t* p, size_t n, bool expired) {
  const size_t k = std::min(n, KEY_PASTE_END.size());
  if (text(p, k) == KEY_PASTE_END.substr(0, k)) {
    if (k == KEY_PASTE_END.size() || expired) return {KeyParse::paste_end, Key{}, k};
    return waiting();
  }
  if (p[0] == 0) return dropped(1);
  return key(Key{p[0], 0, true}, 1);
}

}  // namespace

KeyResult decode_key(const uint8_t* bytes, size_t n, bool expired, uint8_t erase, DecodeAs as) {
  if (as == DecodeAs::pasted) return pasted(bytes, n, expired);
  const uint8_t b = bytes[0];
  if (b == ESC) return escape(bytes, n, expired, as == DecodeAs::answer);
  // 0 first: a disabled VERASE reads as 0 and must not turn NUL into Backspace.
  if (b == 0) return dropped(1);
  if (b == erase) return key(Key{8, 0}, 1);
  return key(Key{b, 0}, 1);
}
