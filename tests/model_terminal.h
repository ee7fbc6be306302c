// A terminal that understands exactly the sequences the editor may send, and
// the few that other programs leave a terminal in, and fails on anything
// else: a byte it does not know, any line feed or reverse index, a wrap that
// would scroll, a move past the window's first or last line.
//
// It keeps what a real terminal keeps and what the picture depends on: the
// cells, the cursor and the attribute, automatic margins, the scroll region,
// origin, insert and new-line modes, the character set, keypad and cursor-key
// modes, mouse reporting, bracketed paste, and the keyboard modes that send
// Esc and Ctrl+C as sequences (the progressive keyboard protocol's flags,
// set by CSI > flags u or CSI = flags ; mode u, and modifyOtherKeys, set by
// CSI > 4 ; level m). A cell written while the
// character set is not ASCII holds its byte with the top bit set, so it can
// never match the character the grid holds.
//
// As some simple terminals (minicom, some serial programs) do, it can be
// made to read only the first parameter of a private-mode sequence: a ';'
// there ends the sequence, which then does nothing, and what follows shows
// as text.
//
// Columns and lines count from 1. A width past 80 puts the cursor at 81
// after the last column, where an exact 80 keeps it at 80 (margins off): a
// renderer that counts on either is caught by one of them.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screen/console.h"

class ModelTerminal {
 public:
  // `margins`: automatic margins on at first, as a terminal starts; the
  // renderer's own tests start with them off, as the console leaves them.
  ModelTerminal(int width, int lines, bool margins = false)
      : width_(width),
        lines_(lines),
        bottom_(lines),
        autowrap_(margins),
        cells_(static_cast<size_t>(width * lines)) {}

  // From now on, reads only a private-mode sequence's first parameter.
  void read_one_private_parameter() { one_private_parameter_ = true; }

  // Takes bytes that may end inside a sequence, which the next call goes on
  // with. On anything it does not know, returns what; after that it takes
  // nothing more.
  std::string feed(std::string_view bytes) {
    if (!error_.empty()) return error_;
    held_.append(bytes);
    size_t i = 0;
    while (i < held_.size() && error_.empty()) {
      const size_t used = step(std::string_view(held_).substr(i));
      if (used == 0) break;  // a sequence still arriving
      i += used;
    }
    held_.erase(0, i);
    return error_;
  }
  // Takes bytes that must end whole, as one render's do.
  std::string take(std::string_view bytes) {
    std::string error = feed(bytes);
    if (error.empty() && !held_.empty()) error = error_ = "cut sequence";
    return error;
  }
  // Whether no sequence is cut off at the end of what came.
  bool whole() const { return held_.empty(); }

  // Where the model and the grid differ, or nothing: on the lines the window
  // has, and the cursor, which waits on the last line when the grid's is below.
  std::string differs(const CellGrid& g) const {
    for (int l = 1; l <= std::min(g.lines, lines_); ++l) {
      for (int c = 1; c <= CON_COLUMNS; ++c) {
        const Cell want{
            static_cast<uint8_t>(g.at(c, l).ch >= 32 && g.at(c, l).ch <= 126 ? g.at(c, l).ch : '?'),
            g.at(c, l).attr};
        if (!(at(c, l) == want)) return "cell " + std::to_string(c) + "," + std::to_string(l);
      }
    }
    const int line = std::min(g.line, lines_);
    if (col_ != g.col || line_ != line) {
      return "cursor at " + std::to_string(col_) + "," + std::to_string(line_) + " instead of " +
             std::to_string(g.col) + "," + std::to_string(line);
    }
    if (visible_ != g.cursor_visible) return "cursor visibility";
    return {};
  }

  // The window changes size: what fits stays, the cursor is kept inside and
  // the scroll region is the whole window again, as xterm does.
  void resize(int width, int lines) {
    std::vector<Cell> cells(static_cast<size_t>(width * lines));
    for (int l = 1; l <= std::min(lines, lines_); ++l) {
      for (int c = 1; c <= std::min(width, width_); ++c)
        cells[static_cast<size_t>((l - 1) * width + c - 1)] = at(c, l);
    }
    cells_ = std::move(cells);
    width_ = width;
    lines_ = lines;
    col_ = std::min(col_, width_);
    line_ = std::min(line_, lines_);
    top_ = 1;
    bottom_ = lines_;
    wrap_pending_ = false;
  }

  const Cell& at(int c, int l) const {
    return cells_[static_cast<size_t>((l - 1) * width_ + c - 1)];
  }
  int width() const { return width_; }
  int lines() const { return lines_; }
  int col() const { return col_; }
  int line() const { return line_; }
  uint8_t attr() const { return attr_; }
  bool cursor_visible() const { return visible_; }
  bool autowrap() const { return autowrap_; }
  bool cursor_keys_application() const { return cursor_app_; }
  bool keypad_application() const { return keypad_app_; }
  bool paste_brackets() const { return paste_; }
  // The progressive keyboard protocol's flags, and the modifyOtherKeys level.
  int keyboard_flags() const { return keyboard_flags_; }
  int modify_other_keys() const { return modify_other_keys_; }

  // The modes a picture relies on that are not as it needs them: the whole
  // window as the scroll region, origin, insert and new-line modes off, ASCII
  // in use, the numeric keypad, no mouse reports, no automatic margins.
  std::string picture_modes_wrong() const {
    std::string out;
    const auto add = [&](const char* what) {
      out += out.empty() ? what : std::string(", ") + what;
    };
    if (autowrap_) add("automatic margins on");
    if (top_ != 1 || bottom_ != lines_) add("a scroll region");
    if (origin_) add("origin mode");
    if (insert_) add("insert mode");
    if (newline_) add("new-line mode");
    if (!ascii()) add("a character set other than ASCII");
    if (keypad_app_) add("application keypad");
    if (mouse_ != 0) add("mouse reports on");
    if (keyboard_flags_ != 0) add("the progressive keyboard protocol");
    if (modify_other_keys_ != 0) add("modifyOtherKeys");
    return out;
  }

 private:
  Cell& at(int c, int l) { return cells_[static_cast<size_t>((l - 1) * width_ + c - 1)]; }
  bool ascii() const { return shifted_out_ ? g1_ascii_ : g0_ascii_; }

  size_t fail(std::string what) {
    error_ = std::move(what);
    return 1;
  }

  // One control, character or sequence from the front of `b`: the bytes it
  // took, or 0 when a sequence is not whole yet.
  size_t step(std::string_view b) {
    const auto c = static_cast<unsigned char>(b[0]);
    if (c == 0x1b) return escape(b);
    if (c >= 32 && c <= 126) {
      print(c);
      return 1;
    }
    switch (c) {
      case '\b': col_ = std::max(1, col_ - 1); break;
      case '\r': col_ = 1; break;
      // The editor moves with CSI B and CSI A: a line feed or a reverse
      // index scrolls at a margin, wherever the terminal keeps one.
      case '\n': return fail("a line feed");
      case '\a': break;
      case 0x0e: shifted_out_ = true; break;
      case 0x0f: shifted_out_ = false; break;
      default: return fail("control byte " + std::to_string(c));
    }
    wrap_pending_ = false;
    return 1;
  }

  bool line_feed(const std::string& what) {
    if (line_ == bottom_) {
      fail(what + " at the bottom of the scroll region (line " + std::to_string(line_) +
           ") scrolls");
      return false;
    }
    if (line_ == lines_) {
      fail(what + " on the last line");
      return false;
    }
    ++line_;
    return true;
  }

  void print(unsigned char c) {
    if (wrap_pending_) {
      wrap_pending_ = false;
      if (!line_feed("a wrap")) return;
      col_ = 1;
    }
    if (insert_) {
      for (int k = width_; k > col_; --k) at(k, line_) = at(k - 1, line_);
    }
    at(col_, line_) = Cell{static_cast<uint8_t>(ascii() ? c : c | 0x80), attr_};
    if (col_ < width_) {
      ++col_;
    } else if (autowrap_) {
      wrap_pending_ = true;
    }
  }

  size_t escape(std::string_view b) {
    if (b.size() < 2) return 0;
    wrap_pending_ = false;
    switch (b[1]) {
      case '[': return csi(b);
      case 'M': return fail("a reverse index (ESC M)");
      case '7': saved_ = {col_, line_, attr_, reverse_}; return 2;
      case '8':
        col_ = saved_.col, line_ = saved_.line, attr_ = saved_.attr, reverse_ = saved_.reverse;
        return 2;
      case '=': keypad_app_ = true; return 2;
      case '>': keypad_app_ = false; return 2;
      case '(':
      case ')': {
        if (b.size() < 3) return 0;
        if (b[2] != 'B' && b[2] != '0') return fail("unknown character set");
        (b[1] == '(' ? g0_ascii_ : g1_ascii_) = b[2] == 'B';
        return 3;
      }
      default: return fail(std::string("unknown escape ESC ") + b[1]);
    }
  }

  size_t csi(std::string_view b) {
    size_t i = 2;
    const bool query = i < b.size() && b[i] == '?';
    if (query) ++i;
    const char marker = i < b.size() && (b[i] == '>' || b[i] == '=') ? b[i] : 0;
    if (marker) ++i;
    std::vector<int> params{0};
    bool given = false;
    for (; i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';'); ++i) {
      if (b[i] == ';' && query && one_private_parameter_) return i + 1;
      if (b[i] == ';') {
        params.push_back(0);
      } else {
        params.back() = std::min(params.back() * 10 + (b[i] - '0'), 100000);
        given = true;
      }
    }
    if (i >= b.size()) return 0;
    const char final = b[i++];
    const int n = given ? std::max(1, params[0]) : 1;
    if (marker) return keyboard(marker, final, params) ? i : 1;
    if (final == 'h' || final == 'l') {
      for (int p : params) {
        if (!mode(query, p, final == 'h')) return i;
      }
      return i;
    }
    if (query) return fail(std::string("unknown private sequence, final ") + final);
    switch (final) {
      case 'H': {
        int l = params[0] ? params[0] : 1;
        const int c = params.size() > 1 && params[1] ? params[1] : 1;
        if (origin_) l = std::min(bottom_, l + top_ - 1);
        if (l > lines_) return fail("a move to line " + std::to_string(l) + " past the last line");
        line_ = l;
        col_ = std::min(width_, c);
        return i;
      }
      case 'A': {
        const int stop = line_ >= top_ ? top_ : 1;
        if (line_ - n < stop && stop == 1) return fail("a move up past the first line");
        line_ = std::max(stop, line_ - n);
        return i;
      }
      case 'B': {
        const int stop = line_ <= bottom_ ? bottom_ : lines_;
        if (line_ + n > stop && stop == lines_) return fail("a move down past the last line");
        line_ = std::min(stop, line_ + n);
        return i;
      }
      case 'C': col_ = std::min(width_, col_ + n); return i;
      case 'D': col_ = std::max(1, col_ - n); return i;
      case 'K':
        if (params[0] != 0) return fail("unknown line erase");
        // Terminals erase in the background colour only, never in reverse
        // or blink: a cell so erased shows as no attribute the grid holds.
        for (int c = col_; c <= width_; ++c) at(c, line_) = erased();
        return i;
      case 'J':
        if (params[0] != 2) return fail("unknown erase");
        for (Cell& cell : cells_) cell = erased();
        return i;
      case 'm': return sgr(params) ? i : 1;
      case 'r': {
        const int top = params[0] ? params[0] : 1;
        const int bottom = params.size() > 1 && params[1] ? std::min(params[1], lines_) : lines_;
        if (top < bottom) {
          top_ = top;
          bottom_ = bottom;
          col_ = 1;
          line_ = origin_ ? top_ : 1;
        }
        return i;
      }
      default: return fail(std::string("unknown final ") + final);
    }
  }

  bool mode(bool query, int p, bool on) {
    if (!query) {
      if (p == 4) {
        insert_ = on;
      } else if (p == 20) {
        newline_ = on;
      } else {
        fail("unknown mode " + std::to_string(p));
        return false;
      }
      return true;
    }
    constexpr int MOUSE[] = {9, 1000, 1002, 1003, 1005, 1006, 1015};
    for (size_t k = 0; k < std::size(MOUSE); ++k) {
      if (p == MOUSE[k]) {
        mouse_ = on ? mouse_ | 1u << k : mouse_ & ~(1u << k);
        return true;
      }
    }
    switch (p) {
      case 1: cursor_app_ = on; return true;
      case 6:
        origin_ = on;
        col_ = 1;
        line_ = origin_ ? top_ : 1;
        return true;
      case 7:
        autowrap_ = on;
        if (!on) wrap_pending_ = false;
        return true;
      case 25: visible_ = on; return true;
      case 2004: paste_ = on; return true;
      default: fail("unknown private mode " + std::to_string(p)); return false;
    }
  }

  // CSI > flags u, CSI = flags ; mode u (1 set, 2 add, 3 remove the flags),
  // CSI > 4 ; level m and CSI > 4 m (reset).
  bool keyboard(char marker, char final, const std::vector<int>& params) {
    const int value = params[0], second = params.size() > 1 ? params[1] : -1;
    if (final == 'u' && marker == '>') {
      keyboard_flags_ = value;
    } else if (final == 'u' && marker == '=') {
      const int mode = second < 0 ? 1 : second;
      if (mode == 1) keyboard_flags_ = value;
      if (mode == 2) keyboard_flags_ |= value;
      if (mode == 3) keyboard_flags_ &= ~value;
      if (mode < 1 || mode > 3) fail("unknown keyboard protocol mode");
    } else if (final == 'm' && marker == '>' && value == 4) {
      modify_other_keys_ = second < 0 ? 0 : second;
    } else {
      fail(std::string("unknown sequence with marker ") + marker + ", final " + final);
      return false;
    }
    return error_.empty();
  }

  Cell erased() const { return Cell{' ', attr_ == ATTR_NORMAL ? ATTR_NORMAL : uint8_t{0xFF}}; }

  // Attributes back into PC form: terminal colour numbers to the PC's, and
  // reverse video as the colours swapped. The defaults (39, 49) are white on
  // black, as tmux writes them back in `capture-pane -e`.
  bool sgr(const std::vector<int>& params) {
    constexpr int ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int fg = attr_ & 0x07, bg = (attr_ >> 4) & 0x07;
    if (reverse_) std::swap(fg, bg);
    bool bright = attr_ & 0x08, blink = attr_ & 0x80;
    for (int p : params) {
      if (p == 0) {
        fg = 7, bg = 0, bright = blink = reverse_ = false;
      } else if (p == 1) {
        bright = true;
      } else if (p == 5) {
        blink = true;
      } else if (p == 7) {
        reverse_ = true;
      } else if (p >= 30 && p <= 37) {
        fg = ANSI_TO_PC[p - 30];
      } else if (p == 39) {
        fg = 7;
      } else if (p >= 40 && p <= 47) {
        bg = ANSI_TO_PC[p - 40];
      } else if (p == 49) {
        bg = 0;
      } else {
        fail("unknown attribute " + std::to_string(p));
        return false;
      }
    }
    if (reverse_) std::swap(fg, bg);
    attr_ = static_cast<uint8_t>((blink ? 0x80 : 0) | bg << 4 | (bright ? 8 : 0) | fg);
    return true;
  }

  struct Saved {
    int col = 1, line = 1;
    uint8_t attr = ATTR_NORMAL;
    bool reverse = false;
  };

  int width_, lines_;
  int top_ = 1, bottom_;  // the scroll region
  bool autowrap_;
  bool wrap_pending_ = false;  // the last column written with margins on
  bool origin_ = false, insert_ = false, newline_ = false;
  bool g0_ascii_ = true, g1_ascii_ = true, shifted_out_ = false;
  bool keypad_app_ = false, cursor_app_ = false, paste_ = false;
  unsigned mouse_ = 0;  // one bit for each mouse mode that is on
  int keyboard_flags_ = 0, modify_other_keys_ = 0;
  bool one_private_parameter_ = false;
  std::vector<Cell> cells_;
  int col_ = 1, line_ = 1;
  uint8_t attr_ = ATTR_NORMAL;
  bool reverse_ = false;  // attr_ holds the colours swapped
  bool visible_ = true;
  Saved saved_;
  std::string held_;  // the start of a sequence still arriving
  std::string error_;
};

// Line `line` of what `term` shows, a byte a cell.
inline std::string screen_row(const ModelTerminal& term, int line) {
  std::string row;
  for (int c = 1; c <= term.width(); ++c) row += static_cast<char>(term.at(c, line).ch);
  return row;
}

// What `term` shows, line by line.
inline std::string screen_text(const ModelTerminal& term) {
  std::string text;
  for (int l = 1; l <= term.lines(); ++l) text += screen_row(term, l) + '\n';
  return text;
}

// What `term` shows, for a failure's message: where the cursor is, then each
// line numbered, without its trailing blanks and with '#' for a byte that is
// no character; `indent` before each line.
inline std::string screen_picture(const ModelTerminal& term, const std::string& indent = "") {
  std::string out = indent + "the screen, the cursor at " + std::to_string(term.col()) + "," +
                    std::to_string(term.line()) + ":\n";
  for (int l = 1; l <= term.lines(); ++l) {
    std::string row = screen_row(term, l);
    for (char& c : row) {
      if (c < 32 || c > 126) c = '#';
    }
    row.erase(row.find_last_not_of(' ') + 1);
    out.append(indent).append(l < 10 ? " " : "").append(std::to_string(l));
    out.append("|").append(row).append("\n");
  }
  return out;
}
