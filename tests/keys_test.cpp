// Table tests of the terminal key decoder: what each terminal family sends,
// what must be swallowed, and how split or back-to-back input comes apart.
#include "screen/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

using namespace std::literals;

void PrintTo(const Key& k, std::ostream* os) {
  *os << "{" << int{k.ch} << ", 0x" << std::hex << int{k.scan} << std::dec << "}";
}

namespace {

constexpr Key UP{0, SCAN_UP}, DOWN{0, SCAN_DOWN}, LEFT{0, SCAN_LEFT}, RIGHT{0, SCAN_RIGHT};
constexpr Key HOME{0, SCAN_HOME}, END{0, SCAN_END}, PGUP{0, SCAN_PGUP}, PGDN{0, SCAN_PGDN};
constexpr Key INS{0, SCAN_INSERT}, DEL{0, SCAN_DELETE}, SHIFT_TAB{0, SCAN_SHIFT_TAB};
constexpr Key F1{0, SCAN_F1}, F2{0, SCAN_F2}, F3{0, SCAN_F3}, F4{0, SCAN_F4}, F5{0, SCAN_F5};
constexpr Key F6{0, SCAN_F6}, F7{0, SCAN_F7}, F8{0, SCAN_F8}, F9{0, SCAN_F9}, F10{0, SCAN_F10};
constexpr Key NONE{0, 0};
constexpr Key ESC_KEY{27, 0};

KeyResult decode(std::string_view s, bool expired, uint8_t erase = 127) {
  return decode_key(reinterpret_cast<const uint8_t*>(s.data()), s.size(), expired, erase);
}

// ESC shown as \e, other unprintables as \xNN, so a failing row is readable.
std::string shown(std::string_view s) {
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

// One whole escape sequence and the key it stands for.
struct Sequence {
  std::string_view bytes;
  Key key;
};

// clang-format off
const Sequence SEQUENCES[] = {
    // Cursor keys from every family, normal then application mode.
    {"\x1b[A"sv, UP}, {"\x1b[B"sv, DOWN}, {"\x1b[C"sv, RIGHT}, {"\x1b[D"sv, LEFT},
    {"\x1bOA"sv, UP}, {"\x1bOB"sv, DOWN}, {"\x1bOC"sv, RIGHT}, {"\x1bOD"sv, LEFT},
    // xterm Home/End, normal then application mode.
    {"\x1b[H"sv, HOME}, {"\x1b[F"sv, END}, {"\x1bOH"sv, HOME}, {"\x1bOF"sv, END},
    // Home/End: VT220, Linux console, screen, tmux; then rxvt.
    {"\x1b[1~"sv, HOME}, {"\x1b[4~"sv, END}, {"\x1b[7~"sv, HOME}, {"\x1b[8~"sv, END},
    // Editing keys, every family.
    {"\x1b[2~"sv, INS}, {"\x1b[3~"sv, DEL}, {"\x1b[5~"sv, PGUP}, {"\x1b[6~"sv, PGDN},
    // F1-F4: xterm/screen/tmux SS3, VT220/rxvt CSI n~, Linux console CSI [x (to F5).
    {"\x1bOP"sv, F1}, {"\x1bOQ"sv, F2}, {"\x1bOR"sv, F3}, {"\x1bOS"sv, F4},
    {"\x1b[11~"sv, F1}, {"\x1b[12~"sv, F2}, {"\x1b[13~"sv, F3}, {"\x1b[14~"sv, F4},
    {"\x1b[[A"sv, F1}, {"\x1b[[B"sv, F2}, {"\x1b[[C"sv, F3}, {"\x1b[[D"sv, F4}, {"\x1b[[E"sv, F5},
    // F5-F10 and Shift+Tab, every family.
    {"\x1b[15~"sv, F5}, {"\x1b[17~"sv, F6}, {"\x1b[18~"sv, F7}, {"\x1b[19~"sv, F8},
    {"\x1b[20~"sv, F9}, {"\x1b[21~"sv, F10}, {"\x1b[Z"sv, SHIFT_TAB},

    // xterm's Sun function keys; Enter from the keypad in application mode.
    {"\x1b[224z"sv, F1}, {"\x1b[225z"sv, F2}, {"\x1b[226z"sv, F3}, {"\x1b[227z"sv, F4},
    {"\x1b[228z"sv, F5}, {"\x1b[229z"sv, F6}, {"\x1b[230z"sv, F7}, {"\x1b[231z"sv, F8},
    {"\x1b[232z"sv, F9}, {"\x1b[233z"sv, F10}, {"\x1b[214z"sv, HOME}, {"\x1b[220z"sv, END},
    {"\x1b[216z"sv, PGUP}, {"\x1b[222z"sv, PGDN}, {"\x1b[2z"sv, INS}, {"\x1b[3z"sv, DEL},
    {"\x1bOM"sv, Key{13, 0}},

    // Keys the editor has no use for: taken whole, nothing typed.
    {"\x1b[23~"sv, NONE}, {"\x1b[24~"sv, NONE},                        // F11, F12
    {"\x1b[1;5A"sv, NONE}, {"\x1b[1;2H"sv, NONE}, {"\x1b[3;5~"sv, NONE}, // xterm modifiers
    {"\x1b[15;2~"sv, NONE}, {"\x1b[27;5;9~"sv, NONE},                  // ... and modifyOtherKeys
    {"\x1bO2P"sv, NONE}, {"\x1bO1;5A"sv, NONE},                        // SS3 with modifiers
    {"\x1b[2$"sv, NONE}, {"\x1b[7$"sv, NONE}, {"\x1b[11^"sv, NONE},    // rxvt Shift, Ctrl,
    {"\x1b[11@"sv, NONE}, {"\x1b[a"sv, NONE}, {"\x1b[d"sv, NONE},      // Ctrl+Shift, Shift+arrows,
    {"\x1bOa"sv, NONE}, {"\x1bOd"sv, NONE},                            // Ctrl+arrows
    {"\x1b[E"sv, NONE}, {"\x1b[G"sv, NONE}, {"\x1bOw"sv, NONE},        // keypad 5, keypad 7
    {"\x1b[~"sv, NONE}, {"\x1b[99~"sv, NONE}, {"\x1b[?1;2c"sv, NONE}, {"\x1b[[F"sv, NONE},
    {"\x1bz"sv, NONE}, {"\x1b\r"sv, NONE}, {"\x1b\x7f"sv, NONE},       // Alt+z, Alt+Enter, Alt+BS
    {"\x1b\x1b[A"sv, NONE}, {"\x1b\x1bOP"sv, NONE},                    // Alt+Up, Alt+F1
    {"\x1b\x1b[1;5A"sv, NONE}, {"\x1b\x1b[[A"sv, NONE}, {"\x1b\x1b[2$"sv, NONE},
    // Terminal strings, with ST or BEL: a colour reply, a title, DCS, SOS, PM, APC.
    {"\x1b]11;rgb:0000/0000/0000\x1b\\"sv, NONE}, {"\x1b]0;title\x07"sv, NONE},
    {"\x1bP1$r0m\x1b\\"sv, NONE}, {"\x1bXsos\x1b\\"sv, NONE}, {"\x1b^pm\x07"sv, NONE},
    {"\x1b_apc;[A~\x1b\\"sv, NONE},
};
// clang-format on

TEST(DecodeKey, SequenceGivesItsKeyAndOnlyItsBytes) {
  for (const Sequence& c : SEQUENCES) {
    SCOPED_TRACE(shown(c.bytes));
    for (const bool expired : {false, true}) {
      const KeyResult r = decode(c.bytes, expired);
      EXPECT_EQ(r.status, KeyParse::complete);
      EXPECT_EQ(r.key, c.key);
      EXPECT_EQ(r.used, c.bytes.size());
    }
    // Another key right behind: the first takes none of its bytes.
    for (const Sequence next : {Sequence{"\x1b[B"sv, DOWN}, Sequence{"~"sv, Key{'~', 0}}}) {
      const std::string both = std::string(c.bytes) + std::string(next.bytes);
      const KeyResult first = decode(both, false);
      EXPECT_EQ(first.key, c.key);
      ASSERT_EQ(first.used, c.bytes.size());
      const KeyResult second = decode(std::string_view(both).substr(first.used), false);
      EXPECT_EQ(second.key, next.key);
      EXPECT_EQ(second.used, next.bytes.size());
    }
  }
}

TEST(DecodeKey, SequenceSplitAcrossReadsWaitsOrIsSwallowed) {
  for (const Sequence& c : SEQUENCES) {
    for (size_t k = 1; k < c.bytes.size(); ++k) {
      const std::string_view prefix = c.bytes.substr(0, k);
      SCOPED_TRACE(shown(prefix));
      EXPECT_EQ(decode(prefix, false).status, KeyParse::partial);
      // The rest never came: a lone ESC is Esc, anything longer is swallowed.
      const KeyResult r = decode(prefix, true);
      EXPECT_EQ(r.status, KeyParse::complete);
      EXPECT_EQ(r.key, k == 1 ? ESC_KEY : NONE);
      EXPECT_EQ(r.used, k);
    }
  }
}

struct Plain {
  std::string_view bytes;
  uint8_t erase;
  Key key;
};

TEST(DecodeKey, PlainByteIsItsOwnCharacter) {
  // clang-format off
  const Plain cases[] = {
      {"a"sv, 127, {'a', 0}}, {"ab"sv, 127, {'a', 0}}, {"a\x1b"sv, 127, {'a', 0}},
      {"\r"sv, 127, {13, 0}}, {"\n"sv, 127, {10, 0}}, {"\t"sv, 127, {9, 0}},
      {"\x7f"sv, 127, {8, 0}}, {"\x08"sv, 127, {8, 0}},  // erase is Backspace; BS stays
      {"\x7f"sv, 8, {127, 0}}, {"\x08"sv, 8, {8, 0}},    // a terminal that erases with ^H
      {"\x7f"sv, 0, {127, 0}}, {"\0"sv, 0, NONE},        // VERASE disabled
      {"\0"sv, 127, NONE}, {"\x01"sv, 127, {1, 0}},
      {"\x9b\x41"sv, 127, {0x9B, 0}}, {"\x8fP"sv, 127, {0x8F, 0}},  // no 8-bit CSI or SS3
      {"\xc3\xa9"sv, 127, {0xC3, 0}}, {"\xff"sv, 127, {0xFF, 0}},   // UTF-8 pieces
  };
  // clang-format on
  for (const Plain& c : cases) {
    SCOPED_TRACE(shown(c.bytes) + " erase " + std::to_string(c.erase));
    for (const bool expired : {false, true}) {
      const KeyResult r = decode(c.bytes, expired, c.erase);
      EXPECT_EQ(r.status, KeyParse::complete);
      EXPECT_EQ(r.key, c.key);
      EXPECT_EQ(r.used, 1u);
    }
  }
}

TEST(DecodeKey, LoneEscWaitsForTheDelay) {
  EXPECT_EQ(decode("\x1b"sv, false).status, KeyParse::partial);
  const KeyResult r = decode("\x1b"sv, true);
  EXPECT_EQ(r.status, KeyParse::complete);
  EXPECT_EQ(r.key, ESC_KEY);
  EXPECT_EQ(r.used, 1u);
}

struct Broken {
  std::string_view bytes;
  size_t used;
};

// A byte that cannot continue a sequence ends it in front of that byte, which
// stays for the next call: Enter or a new ESC typed after a stray prefix.
TEST(DecodeKey, InterruptedSequenceIsSwallowedUpToTheInterruption) {
  const Broken cases[] = {
      {"\x1b[1\r"sv, 3},          {"\x1b[1;5\x7f"sv, 5},   {"\x1bO\r"sv, 2},
      {"\x1bO2\x1b"sv, 3},        {"\x1b[\x1b[A"sv, 2},    {"\x1b[[\x1b"sv, 3},
      {"\x1b\x1b[1\r"sv, 4},      {"\x1b\x1bz"sv, 2},       // Alt+Esc, then z
      {"\x1b]11;rgb\x1b[A"sv, 8}, {"\x1bPq\x1b\x1b"sv, 3},  // a string cut off by a key
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    const KeyResult r = decode(c.bytes, false);
    EXPECT_EQ(r.status, KeyParse::complete);
    EXPECT_EQ(r.key, NONE);
    EXPECT_EQ(r.used, c.used);
  }
}

TEST(DecodeKey, RunawaySequenceStopsWaiting) {
  for (const std::string_view intro : {"\x1b["sv, "\x1bO"sv, "\x1b\x1b["sv}) {
    const std::string run = std::string(intro) + std::string(200, '1');
    SCOPED_TRACE(shown(intro));
    const KeyResult r = decode(run, false);
    EXPECT_EQ(r.status, KeyParse::complete);
    EXPECT_EQ(r.key, NONE);
    EXPECT_GT(r.used, intro.size());
  }
  // A terminal string runs longer, and stops at its cap all the same.
  const std::string runaway = "\x1b]" + std::string(10000, 'x');
  const KeyResult r = decode(runaway, false);
  EXPECT_EQ(r.status, KeyParse::complete);
  EXPECT_EQ(r.key, NONE);
  EXPECT_GT(r.used, 1000u);
  EXPECT_LT(r.used, runaway.size());
}

}  // namespace
