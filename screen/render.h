// Turns a cell grid into the bytes that bring a terminal from what it shows to
// what the grid holds: only the cells that differ, the cheapest cursor motions
// and attribute changes, everything in one text for one write.
//
// Sequences it sends (VT100/ECMA-48, as every terminal in use understands them):
//   ESC [ m, ESC [ ... m   attributes: reset, reverse 7, blink 5, bold 1, colours 3x/4x
//   ESC [ l ; c H          cursor to line l, column c (ESC [ H for 1,1)
//   ESC [ n A/B/C/D        cursor up, down, right, left by n
//   BS, CR, LF             left one column, to column 1, down one line (no output processing)
//   ESC [ 2 J              clear the screen, for a full repaint
//   ESC [ ? 25 l/h         hide or show the cursor
//   BEL                    the bell
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen/console.h"

class Renderer {
 public:
  explicit Renderer(int lines);
  // Appends to `out` what the terminal needs to show `grid`; clears its bells.
  void render(CellGrid& grid, std::string& out);
  // Forgets what the terminal shows: the next render clears and paints it all.
  void invalidate() { full_ = true; }
  // Forgets where the terminal's cursor is, after output that moved it.
  void lose_cursor() { col_ = 0; }

 private:
  void move_to(int col, int line, std::string& out);
  void set_attr(uint8_t attr, std::string& out);
  // The cheapest way to go from column `from` to `to` on the current line.
  std::string horizontal(int from, int to, int line) const;

  int lines_;
  std::vector<Cell> shown_;  // what the terminal shows
  int col_ = 0;              // terminal cursor column; 0 when unknown
  int line_ = 0;             // terminal cursor line
  int attr_ = -1;            // terminal attribute; -1 when unknown
  int visible_ = -1;         // terminal cursor shown (1), hidden (0) or unknown (-1)
  bool full_ = true;
};

// How a cell byte shows on the terminal: itself when printable ASCII, else "?".
inline char shown_char(uint8_t ch) { return ch >= 32 && ch <= 126 ? static_cast<char>(ch) : '?'; }
