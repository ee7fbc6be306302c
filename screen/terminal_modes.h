// The terminal modes the editor sets when it takes the terminal, each with
// the text that undoes it. One table: the entry text is its rows' `set` in
// order, with the modes that are switched by number alone joined into one
// sequence of each kind; the leaving text is their `undo` in reverse order,
// each in a sequence of its own; the copy that the ending-signal handler
// writes is checked at compile time to fit.
//
// Some simple terminals (minicom, some serial programs) read only the first
// parameter of a private-mode sequence and show the rest as text. The entry
// text stays short, joined: a full paint follows it, which wipes whatever such
// a terminal showed of it. The leaving text is the last the terminal gets
// before the shell's prompt: what it showed of a list would stay there, and
// the shell would get its terminal with the cursor hidden or automatic
// margins off; so there each mode is said alone.
//
// A mode whose earlier state cannot be known (another program may have left
// it either way) has no undo: the editor leaves it as the picture needs it.
// A row with no `set` is a state the renderer keeps while the editor runs,
// given back in its default form.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

struct TerminalMode {
  std::string_view set;   // sent at start-up and after every continue
  std::string_view undo;  // sent, after the rows below it, when the editor leaves
};

inline constexpr TerminalMode TERMINAL_MODES[] = {
    // A write into the last column must not wrap, or scroll from the last line.
    {"\x1b[?7l", "\x1b[?7h"},
    // The whole window scrolls, so a line feed scrolls nothing above the last
    // line (a program that died may have left a region). Homes the cursor.
    {"\x1b[r", ""},
    // Line numbers count from the window's top, not the region's.
    {"\x1b[?6l", ""},
    // A character written replaces the cell, never pushes the line on.
    {"\x1b[4l", ""},
    // Enter comes as CR alone, not CR LF, and a line feed keeps its column.
    {"\x1b[20l", ""},
    // G0 is ASCII and in use, so a cell's byte shows as that character.
    {"\x1b(B\x0f", ""},
    // The keypad sends its digits, as the decoder reads them.
    {"\x1b>", ""},
    // No mouse reports among the keys: X10, normal, button, any-motion
    // tracking, and the UTF-8, SGR and urxvt encodings.
    {"\x1b[?9l", ""},
    {"\x1b[?1000l", ""},
    {"\x1b[?1002l", ""},
    {"\x1b[?1003l", ""},
    {"\x1b[?1005l", ""},
    {"\x1b[?1006l", ""},
    {"\x1b[?1015l", ""},
    // A paste arrives bracketed, so that it can type but never answer.
    {"\x1b[?2004h", "\x1b[?2004l"},
    // Esc and Ctrl+C as plain bytes, not as the sequences of the progressive
    // keyboard protocol (all its flags cleared) or of modifyOtherKeys (reset),
    // which a program that died may have left on.
    {"\x1b[=0;1u", ""},
    {"\x1b[>4m", ""},
    // The renderer shows and hides the cursor, and states which on every
    // full paint; the user's shell wants it shown.
    {"", "\x1b[?25h"},
    // The renderer sets attributes, from the default ones at the full paint
    // that follows taking the terminal; the shell's text comes in the default ones.
    {"", "\x1b[m"},
};

namespace terminal_modes_detail {

// A row's text that sets or resets modes by number alone, ESC [ Pn h or l,
// private (ESC [ ? Pn h or l) or not; in the entry text those of one kind
// and one final are said in one sequence, Pn;Pn;..., where the first stands.
struct ModeSwitch {
  bool is = false;
  bool is_private = false;
  char final = 0;
  std::string_view number;
};

constexpr ModeSwitch mode_switch(std::string_view part) {
  ModeSwitch m;
  if (part.size() < 4 || part[0] != '\x1b' || part[1] != '[') return m;
  size_t i = 2;
  m.is_private = part[i] == '?';
  if (m.is_private) ++i;
  const size_t first = i;
  while (i < part.size() && part[i] >= '0' && part[i] <= '9') ++i;
  if (i == first || i + 1 != part.size() || (part[i] != 'h' && part[i] != 'l')) return m;
  m.is = true;
  m.final = part[i];
  m.number = part.substr(first, i - first);
  return m;
}

constexpr bool same_kind(const ModeSwitch& a, const ModeSwitch& b) {
  return a.is && b.is && a.is_private == b.is_private && a.final == b.final;
}

// The rows' `set` in order, the mode switches of a kind joined, or their
// `undo` in reverse order, each as it stands: each character in turn to `put`.
template <class Put>
constexpr void join(bool undo, Put put_char) {
  constexpr size_t N = std::size(TERMINAL_MODES);
  const auto put = [&](std::string_view text) {
    for (char c : text) put_char(c);
  };
  const auto part = [&](size_t k) {
    const TerminalMode& m = TERMINAL_MODES[undo ? N - 1 - k : k];
    return undo ? m.undo : m.set;
  };
  for (size_t k = 0; k < N; ++k) {
    const ModeSwitch here = mode_switch(part(k));
    if (undo || !here.is) {
      put(part(k));
      continue;
    }
    bool said = false;  // by an earlier row of its kind
    for (size_t j = 0; j < k; ++j) said = said || same_kind(mode_switch(part(j)), here);
    if (said) continue;
    put(here.is_private ? "\x1b[?" : "\x1b[");
    bool more = false;
    for (size_t j = k; j < N; ++j) {
      const ModeSwitch other = mode_switch(part(j));
      if (!same_kind(other, here)) continue;
      if (more) put(";");
      put(other.number);
      more = true;
    }
    put_char(here.final);
  }
}

constexpr size_t joined_length(bool undo) {
  size_t n = 0;
  join(undo, [&](char) { ++n; });
  return n;
}

template <bool Undo>
struct Joined {
  std::array<char, joined_length(Undo) + 1> text{};
  constexpr Joined() {
    size_t i = 0;
    join(Undo, [&](char c) { text[i++] = c; });
  }
  constexpr std::string_view view() const { return {text.data(), joined_length(Undo)}; }
};

inline constexpr Joined<false> ENTER{};
inline constexpr Joined<true> LEAVE{};

}  // namespace terminal_modes_detail

// What the editor sends when it takes the terminal.
inline constexpr std::string_view MODES_ENTER = terminal_modes_detail::ENTER.view();
// What it sends when it gives the terminal back.
inline constexpr std::string_view MODES_LEAVE = terminal_modes_detail::LEAVE.view();
