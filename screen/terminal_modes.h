// The terminal modes the editor sets when it takes the terminal, each with
// the text that undoes it. One table: the entry text is its rows' `set` in
// order, the leaving text their `undo` in reverse order, and the copy that
// the ending-signal handler writes is checked at compile time to fit.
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

constexpr size_t joined_length(bool undo) {
  size_t n = 0;
  for (const TerminalMode& m : TERMINAL_MODES) n += (undo ? m.undo : m.set).size();
  return n;
}

// The rows' `set` in order, or their `undo` in reverse order, as one text.
template <bool Undo>
struct Joined {
  std::array<char, joined_length(Undo) + 1> text{};
  constexpr Joined() {
    size_t i = 0;
    const auto append = [&](std::string_view part) {
      for (char c : part) text[i++] = c;
    };
    if constexpr (Undo) {
      for (auto m = std::rbegin(TERMINAL_MODES); m != std::rend(TERMINAL_MODES); ++m)
        append(m->undo);
    } else {
      for (const TerminalMode& m : TERMINAL_MODES) append(m.set);
    }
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
