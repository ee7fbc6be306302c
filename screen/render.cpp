#include "screen/render.h"

namespace {

// PC colour numbers (blue 1, green 2, cyan 3, red 4, ...) to the terminal's.
constexpr char PC_TO_ANSI[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

std::string csi_count(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) s += std::to_string(n);
  s += final;
  return s;
}

}  // namespace

Renderer::Renderer(int lines)
    : lines_(lines), shown_(static_cast<size_t>(CON_COLUMNS * lines)) {}

void Renderer::set_attr(uint8_t attr, std::string& out) {
  if (attr_ == attr) return;
  if (attr == ATTR_NORMAL) {
    out += "\x1b[m";
  } else {
    std::string sgr = attr_ == ATTR_NORMAL ? "\x1b[" : "\x1b[0;";
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    if (fg == 0 && bg == 7) {
      sgr += "7;";
    } else if (fg != 7 || bg != 0) {
      if (fg & 8) sgr += "1;";
      sgr += {'3', PC_TO_ANSI[fg & 7], ';', '4', PC_TO_ANSI[bg], ';'};
    }
    if (attr & 0x80) sgr += "5;";
    if (sgr.back() == ';') sgr.pop_back();
    out += sgr + "m";
  }
  attr_ = attr;
}

std::string Renderer::horizontal(int from, int to, int line) const {
  if (from == to) return {};
  if (to < from) {
    const int n = from - to;
    std::string back = csi_count(n, 'D');
    return n < static_cast<int>(back.size()) ? std::string(static_cast<size_t>(n), '\b') : back;
  }
  std::string forward = csi_count(to - from, 'C');
  // Writing the cells again moves right too, when they already show in the
  // terminal's current attribute.
  if (to - from < static_cast<int>(forward.size())) {
    std::string same;
    for (int c = from; c < to; ++c) {
      const Cell& cell = shown_[static_cast<size_t>((line - 1) * CON_COLUMNS + c - 1)];
      if (cell.attr != attr_) return forward;
      same += shown_char(cell.ch);
    }
    return same;
  }
  return forward;
}

void Renderer::move_to(int col, int line, std::string& out) {
  if (col_ == col && line_ == line) return;
  std::string best = "\x1b[" + std::to_string(line);
  if (col != 1) best += ";" + std::to_string(col);
  best += "H";
  if (line == 1 && col == 1) best = "\x1b[H";
  if (col_ != 0) {
    std::string vertical;
    if (line > line_) {
      const int n = line - line_;
      vertical = n < 4 ? std::string(static_cast<size_t>(n), '\n') : csi_count(n, 'B');
    } else if (line < line_) {
      vertical = csi_count(line_ - line, 'A');
    }
    std::string direct = vertical + horizontal(col_, col, line);
    std::string from_start = vertical + "\r" + horizontal(1, col, line);
    if (from_start.size() < direct.size()) direct = from_start;
    if (direct.size() < best.size()) best = direct;
  }
  out += best;
  col_ = col;
  line_ = line;
}

void Renderer::render(CellGrid& grid, std::string& out) {
  if (full_) {
    out += "\x1b[m\x1b[H\x1b[2J";
    shown_.assign(shown_.size(), Cell{});
    col_ = line_ = 1;
    attr_ = ATTR_NORMAL;
    full_ = false;
  }
  for (int line = 1; line <= lines_; ++line) {
    for (int col = 1; col <= CON_COLUMNS; ++col) {
      const Cell& want = grid.at(col, line);
      Cell& shown = shown_[static_cast<size_t>((line - 1) * CON_COLUMNS + col - 1)];
      if (want == shown) continue;
      move_to(col, line, out);
      set_attr(want.attr, out);
      out += shown_char(want.ch);
      shown = want;
      // With automatic margins off the cursor stops at the last column of a
      // terminal exactly 80 wide; past 80 it is not worth tracking.
      col_ = col < CON_COLUMNS ? col + 1 : 0;
    }
  }
  if (grid.bells > 0) {
    out += '\a';
    grid.bells = 0;
  }
  move_to(grid.col, grid.line, out);
  if (visible_ != static_cast<int>(grid.cursor_visible)) {
    out += grid.cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
    visible_ = grid.cursor_visible;
  }
}
