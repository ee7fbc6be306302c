// Grid operations shared by every console. Columns and lines count from 1.
#include "screen/console.h"

#include <algorithm>

CellGrid::CellGrid(int n) : lines(n), cells(static_cast<size_t>(CON_COLUMNS * n)) {}

void con_clear(Console& con) {
  CellGrid& g = con.grid();
  for (Cell& c : g.cells) c = Cell{' ', g.attr};
  g.col = 1;
  g.line = 1;
}

void con_clear_eol(Console& con) {
  CellGrid& g = con.grid();
  for (int c = g.col; c <= CON_COLUMNS; ++c) g.at(c, g.line) = Cell{' ', g.attr};
}

void con_goto(Console& con, int col, int line) {
  CellGrid& g = con.grid();
  if (!g.contains(col, line)) return;
  g.col = col;
  g.line = line;
}

int con_col(const Console& con) { return con.grid().col; }

int con_line(const Console& con) { return con.grid().line; }

int con_lines(const Console& con) { return con.grid().lines; }

void con_set_attr(Console& con, uint8_t attr) { con.grid().attr = attr; }

void con_cursor(Console& con, int shape) { con.grid().cursor_visible = shape != 0; }

void con_putc(Console& con, uint8_t ch) {
  CellGrid& g = con.grid();
  switch (ch) {
    case 7: ++g.bells; break;
    case 8:
      if (g.col > 1) --g.col;
      break;
    case 13: g.col = 1; break;
    case 10:
      if (g.line < g.lines) {
        ++g.line;
      } else {
        g.cells.erase(g.cells.begin(), g.cells.begin() + CON_COLUMNS);
        g.cells.resize(g.cells.size() + CON_COLUMNS, Cell{' ', g.attr});
      }
      break;
    default: break;
  }
}

void cell_write(Console& con, int col, int line, uint8_t ch, uint8_t attr) {
  CellGrid& g = con.grid();
  if (g.contains(col, line)) g.at(col, line) = Cell{ch, attr};
}

uint8_t cell_read(const Console& con, int col, int line) {
  const CellGrid& g = con.grid();
  return g.contains(col, line) ? g.at(col, line).ch : ' ';
}

// The echo runs on from the cursor as the screen writer's text does, 80 cells
// to a line; characters that would fall past the last cell are kept in `out`
// but not shown.
bool read_line(Console& con, std::string& out, size_t capacity) {
  CellGrid& g = con.grid();
  const int start = (g.line - 1) * CON_COLUMNS + (g.col - 1);
  const int last = g.lines * CON_COLUMNS - 1;
  auto place = [&](size_t i) {
    int index = start + static_cast<int>(i);
    return index <= last ? index : -1;
  };
  auto put_cursor = [&] {
    int index = std::min(start + static_cast<int>(out.size()), last);
    g.col = index % CON_COLUMNS + 1;
    g.line = index / CON_COLUMNS + 1;
  };
  out.clear();
  const AnswerKeys answering(con);
  for (;;) {
    Key k = con.key_wait();
    if (con.break_pending()) return false;
    // A paste fills the answer; only the user's own Enter hands it in.
    if (k.pasted && (k.ch < 32 || k.ch == 127)) continue;
    // LF too: some terminals send it for keypad Enter, and so do relays.
    if (k.ch == 13 || k.ch == 10) return true;
    // DEL too: a terminal's Backspace often sends it while its settings say ^H.
    if (k.ch == 8 || k.ch == 127) {
      if (out.empty()) continue;
      out.pop_back();
      if (int index = place(out.size()); index >= 0)
        g.cells[static_cast<size_t>(index)] = Cell{' ', g.attr};
    } else if (k.ch >= 32) {
      if (out.size() >= capacity) {
        con_putc(con, 7);
        continue;
      }
      if (int index = place(out.size()); index >= 0)
        g.cells[static_cast<size_t>(index)] = Cell{k.ch, g.attr};
      out.push_back(static_cast<char>(k.ch));
    } else {
      continue;
    }
    put_cursor();
  }
}
