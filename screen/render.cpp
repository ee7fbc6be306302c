#include "screen/render.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// PC colour numbers (blue 1, green 2, cyan 3, red 4, ...) to the terminal's.
constexpr char PC_TO_ANSI[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
constexpr Cell BLANK{};

using Pen = Renderer::Pen;

// The attribute change from `from` (-1: unknown) to `to`; empty when none.
std::string sgr(int from, uint8_t to) {
  if (from == to) return {};
  if (to == ATTR_NORMAL) return "\x1b[m";
  std::string s = from == ATTR_NORMAL ? "\x1b[" : "\x1b[0;";
  const int fg = to & 0x0F, bg = (to >> 4) & 0x07;
  if (fg == 0 && bg == 7) {
    s += "7;";
  } else if (fg != 7 || bg != 0) {
    if (fg & 8) s += "1;";
    s += {'3', PC_TO_ANSI[fg & 7], ';', '4', PC_TO_ANSI[bg], ';'};
  }
  if (to & 0x80) s += "5;";
  if (s.back() == ';') s.pop_back();
  return s + "m";
}

// One painting of the changed cells in one order, from a copy of the
// renderer's knowledge, so that orders can be compared by their length.
class Painter {
 public:
  Painter(const CellGrid& grid, std::vector<Cell> shown, Pen pen,
          const std::vector<int>& tail_blank)
      : grid_(grid), shown_(std::move(shown)), pen_(pen), tail_blank_(tail_blank) {}

  // Paints the cells at these indexes, in this order; cells that already show
  // what they should (erased on the way) are passed over. Gives up, returning
  // false, once the text has grown past `limit` bytes.
  bool paint_cells(const std::vector<int>& order, size_t limit) {
    for (size_t i = 0; i < order.size(); ++i) {
      if (out_.size() > limit) return false;
      const int index = order[i];
      const Cell& want = grid_.cells[static_cast<size_t>(index)];
      if (shown_[static_cast<size_t>(index)] == want) continue;
      const int col = index % CON_COLUMNS + 1, line = index / CON_COLUMNS + 1;
      if (want == BLANK && col >= tail_blank_[static_cast<size_t>(line - 1)] &&
          worth_erasing(order, i)) {
        go(col, line, ATTR_NORMAL);
        out_ += "\x1b[K";
        std::fill_n(shown_.begin() + index, CON_COLUMNS - col + 1, BLANK);
        continue;
      }
      go(col, line, want.attr);
      out_ += shown_char(want.ch);
      shown_[static_cast<size_t>(index)] = want;
      // With automatic margins off the cursor stops at the last column of a
      // terminal exactly 80 wide, or goes on in a wider one: the column is
      // unknown, the line is not.
      pen_.col = col < CON_COLUMNS ? col + 1 : 0;
    }
    return true;
  }
  // Sets the attribute, for the moves that follow a big paint.
  void set_attr(uint8_t attr) {
    out_ += sgr(pen_.attr, attr);
    pen_.attr = attr;
  }
  void bell() { out_ += '\a'; }
  void move(int col, int line) {
    put(plan(col, line, pen_.attr), col, line, pen_.attr);
    pen_.col = col;
    pen_.line = line;
  }

  std::string& out() { return out_; }
  std::vector<Cell>& shown() { return shown_; }
  const Pen& pen() const { return pen_; }

 private:
  // Erasing the rest of the line pays when it stands for at least as many
  // cells as its three bytes.
  bool worth_erasing(const std::vector<int>& order, size_t i) const {
    const int line = order[i] / CON_COLUMNS;
    int last = order[i];
    for (size_t j = i + 1; j < order.size() && order[j] / CON_COLUMNS == line && order[j] > last;
         ++j)
      last = order[j];
    return last - order[i] + 1 >= 3;
  }

  // To (col, line) in attribute `attr`: the move first and the attribute
  // after, or the attribute first when the move can then write cells again.
  void go(int col, int line, uint8_t attr) {
    const std::string change = sgr(pen_.attr, attr);
    const Motion first = plan(col, line, pen_.attr);
    if (!change.empty()) {
      const Motion after = plan(col, line, attr);
      if (after.length < first.length) {
        out_ += change;
        put(after, col, line, attr);
        pen_ = Pen{col, line, attr};
        return;
      }
    }
    put(first, col, line, pen_.attr);
    out_ += change;
    pen_ = Pen{col, line, attr};
  }

  // A way to move the cursor and its length in bytes; the sequences are
  // only built for the way chosen.
  enum class Way { none, absolute, direct, from_start };
  struct Motion {
    Way way;
    int length;
  };

  static int digits(int n) {
    int d = 1;
    for (; n >= 10; n /= 10) ++d;
    return d;
  }
  // ESC [ n X, without n when it is 1.
  static int csi_length(int n) { return n == 1 ? 3 : 3 + digits(n); }
  void put_csi(int n, char final) {
    out_ += "\x1b[";
    if (n != 1) out_ += std::to_string(n);
    out_ += final;
  }

  // CSI B and CSI A, never a line feed or a reverse index: those scroll
  // at a margin, and a terminal may have margins of its own.
  static int vertical_length(int from, int to) {
    return to == from ? 0 : csi_length(std::abs(to - from));
  }
  void put_vertical(int from, int to) {
    if (to > from) put_csi(to - from, 'B');
    if (to < from) put_csi(from - to, 'A');
  }

  // Whether the cells from `from` up to `to` show in `attr`, so that writing
  // them again moves the cursor over them.
  bool rewritable(int from, int to, int line, int attr) const {
    for (int c = from; c < to; ++c) {
      if (shown_[static_cast<size_t>((line - 1) * CON_COLUMNS + c - 1)].attr != attr) return false;
    }
    return true;
  }
  // The cheapest way from column `from` to `to` on `line`: backspaces or
  // CSI D to the left; cells written again (when they show in `attr`) or
  // CSI C to the right.
  int horizontal_length(int from, int to, int line, int attr) const {
    if (to < from) return std::min(from - to, csi_length(from - to));
    const int n = to - from;
    if (n == 0) return 0;
    return n < csi_length(n) && rewritable(from, to, line, attr) ? n : csi_length(n);
  }
  void put_horizontal(int from, int to, int line, int attr) {
    if (to < from) {
      const int n = from - to;
      if (n < csi_length(n)) {
        out_.append(static_cast<size_t>(n), '\b');
      } else {
        put_csi(n, 'D');
      }
      return;
    }
    const int n = to - from;
    if (n == 0) return;
    if (n < csi_length(n) && rewritable(from, to, line, attr)) {
      for (int c = from; c < to; ++c)
        out_ += shown_char(shown_[static_cast<size_t>((line - 1) * CON_COLUMNS + c - 1)].ch);
    } else {
      put_csi(n, 'C');
    }
  }

  static int absolute_length(int col, int line) {
    if (line == 1 && col == 1) return 3;
    return 3 + digits(line) + (col != 1 ? 1 + digits(col) : 0);
  }

  // The cheapest motion from the pen to (col, line) when cells showing in
  // `attr` may be written again: absolute, or relative from where the pen
  // is, or from the line's start after a CR.
  Motion plan(int col, int line, int attr) const {
    if (pen_.col == col && pen_.line == line) return {Way::none, 0};
    Motion best{Way::absolute, absolute_length(col, line)};
    if (pen_.line != 0) {
      const int vertical = vertical_length(pen_.line, line);
      if (pen_.col != 0) {
        const int direct = vertical + horizontal_length(pen_.col, col, line, attr);
        if (direct < best.length) best = {Way::direct, direct};
      }
      const int from_start = vertical + 1 + horizontal_length(1, col, line, attr);
      if (from_start < best.length) best = {Way::from_start, from_start};
    }
    return best;
  }
  void put(const Motion& m, int col, int line, int attr) {
    switch (m.way) {
      case Way::none: return;
      case Way::absolute:
        out_ += "\x1b[";
        if (line != 1 || col != 1) out_ += std::to_string(line);
        if (col != 1) {
          // Appended one at a time: GCC 12 misreads ";" + string at -O3 on
          // 32-bit targets as an overlapping copy (-Wrestrict).
          out_ += ';';
          out_ += std::to_string(col);
        }
        out_ += 'H';
        return;
      case Way::direct:
        put_vertical(pen_.line, line);
        put_horizontal(pen_.col, col, line, attr);
        return;
      case Way::from_start:
        put_vertical(pen_.line, line);
        out_ += '\r';
        put_horizontal(1, col, line, attr);
        return;
    }
  }

  const CellGrid& grid_;
  std::vector<Cell> shown_;
  Pen pen_;
  const std::vector<int>& tail_blank_;
  std::string out_;
};

// The orders worth painting the changed cells (given by position) in; the
// caller keeps the cheapest. Besides by position, grouped by attribute: the
// pen's attribute first, then the others as they first appear, each group by
// position. Grouping pays where cells of one attribute stand in a column, as
// a new page's offsets do: it saves the attribute changes on every line,
// about a tenth of a page change's bytes. A change in one attribute, as a
// key's mostly is, has the one order.
std::vector<std::vector<int>> paint_orders(const CellGrid& grid, const std::vector<int>& changed,
                                           int pen_attr) {
  const auto attr_of = [&](int index) { return grid.cells[static_cast<size_t>(index)].attr; };
  std::vector<int> attrs;
  for (int index : changed) {
    if (std::find(attrs.begin(), attrs.end(), attr_of(index)) == attrs.end())
      attrs.push_back(attr_of(index));
  }
  if (attrs.size() < 2) return {changed};
  const auto pen = std::find(attrs.begin(), attrs.end(), pen_attr);
  if (pen != attrs.end()) std::rotate(attrs.begin(), pen, pen + 1);
  std::vector<int> grouped;
  grouped.reserve(changed.size());
  for (int a : attrs) {
    for (int index : changed) {
      if (attr_of(index) == a) grouped.push_back(index);
    }
  }
  return {changed, grouped};
}

}  // namespace

Renderer::Renderer(int lines)
    : lines_(lines), window_(lines), shown_(static_cast<size_t>(CON_COLUMNS * lines)) {}

void Renderer::set_window(int lines) {
  const int window = std::clamp(lines, 1, lines_);
  if (window != window_) invalidate();
  window_ = window;
}

void Renderer::render(CellGrid& grid, std::string& out) {
  const bool full = full_;
  if (full_) {
    out += "\x1b[m\x1b[H\x1b[2J";
    shown_.assign(shown_.size(), Cell{});
    pen_ = Pen{1, 1, ATTR_NORMAL};
    full_ = false;
  }
  std::vector<int> changed;
  // Per line, the column where the blanks that run to its end start.
  std::vector<int> tail_blank(static_cast<size_t>(lines_), CON_COLUMNS + 1);
  for (int line = 1; line <= window_; ++line) {
    const size_t start = static_cast<size_t>((line - 1) * CON_COLUMNS);
    const auto shown_line = shown_.begin() + static_cast<long>(start);
    if (std::equal(shown_line, shown_line + CON_COLUMNS,
                   grid.cells.begin() + static_cast<long>(start)))
      continue;
    int tail = CON_COLUMNS + 1;
    while (tail > 1 && grid.cells[start + static_cast<size_t>(tail - 2)] == BLANK) --tail;
    tail_blank[static_cast<size_t>(line - 1)] = tail;
    for (size_t i = start; i < start + CON_COLUMNS; ++i) {
      if (grid.cells[i] == shown_[i]) continue;
      changed.push_back(static_cast<int>(i));
    }
  }

  // A cursor below the window waits on its last line.
  const int cursor_line = std::min(grid.line, window_);
  const Cell& under_cursor = grid.at(grid.col, cursor_line);
  const bool settle = full || changed.size() >= CON_COLUMNS;
  std::optional<Painter> best;
  size_t best_cost = SIZE_MAX;
  for (const std::vector<int>& order : paint_orders(grid, changed, pen_.attr)) {
    Painter p(grid, shown_, pen_, tail_blank);
    if (!p.paint_cells(order, best_cost)) continue;
    if (grid.bells > 0) p.bell();
    // After a big paint, as of a new page, the keys that follow mostly move
    // the cursor, which is cheapest in the attribute of the cells around it;
    // against the paint, the change of attribute costs next to nothing.
    if (settle) p.set_attr(under_cursor.attr);
    p.move(grid.col, cursor_line);
    // Ending in another attribute than the cursor's cell costs the moves
    // that follow, up to the three bytes of a change back.
    const size_t cost = p.out().size() + (p.pen().attr == under_cursor.attr ? 0 : 3);
    if (cost < best_cost) {
      best_cost = cost;
      best.emplace(std::move(p));
    }
  }
  shown_ = std::move(best->shown());
  pen_ = best->pen();
  grid.bells = 0;
  out += best->out();
  if (visible_ != static_cast<int>(grid.cursor_visible)) {
    out += grid.cursor_visible ? "\x1b[?25h" : "\x1b[?25l";
    visible_ = grid.cursor_visible;
  }
}
