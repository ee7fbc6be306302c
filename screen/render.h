// Turns a cell grid into the bytes that bring a terminal from what it shows to
// what the grid holds: only the cells that differ, the cheapest cursor motions
// and attribute changes, everything in one text for one write.
//
// Sequences it sends (VT100/ECMA-48, as every terminal in use understands them):
//   ESC [ m, ESC [ ... m   attributes: reset, reverse 7, blink 5, bold 1, colours 3x/4x
//   ESC [ l ; c H          cursor to line l, column c (ESC [ H for 1,1)
//   ESC [ n A/B/C/D        cursor up, down, right, left by n (up and down never
//                          by line feed or reverse index, which scroll at a margin)
//   BS, CR                 left one column, to column 1 (no output processing)
//   ESC [ K                erase to the end of the line, in default attributes only
//   ESC [ 2 J              clear the screen, for a full repaint
//   ESC [ ? 25 l/h         hide or show the cursor
//   BEL                    the bell
//
// Nothing goes below the window's last line: the lines of the grid that the
// window lacks are not drawn, and the cursor stops on the last line there is.
// No cell is written after one in the last column without a move between,
// so even a terminal that ignores "automatic margins off" never wraps.
//
// Moving right may also write the cells on the way again, when they show in
// the attribute the terminal is set to. The changed cells are painted in the
// cheaper of two orders: by position, or grouped by attribute, which pays off
// when changes in one attribute stand in a column, as offsets do.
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
  // Forgets what the terminal shows: the next render clears and paints it
  // all, and says whether the cursor shows.
  void invalidate() {
    full_ = true;
    visible_ = -1;
  }
  // The window's line count: only lines 1 to min(lines, the grid's) are
  // drawn from the next render on. A change invalidates: the terminal has
  // moved the cursor and kept what it could.
  void set_window(int lines);

  // Where the terminal's cursor is and how it writes.
  struct Pen {
    int col = 0;    // column; 0 when unknown (also past column 80)
    int line = 0;   // line; 0 when unknown
    int attr = -1;  // attribute; -1 when unknown
  };

 private:
  int lines_;
  int window_;               // the lines drawn: the grid's that the window has
  std::vector<Cell> shown_;  // what the terminal shows
  Pen pen_;
  int visible_ = -1;  // terminal cursor shown (1), hidden (0) or unknown (-1)
  bool full_ = true;
};

// How a cell byte shows on the terminal: itself when printable ASCII, else "?".
inline char shown_char(uint8_t ch) { return ch >= 32 && ch <= 126 ? static_cast<char>(ch) : '?'; }
