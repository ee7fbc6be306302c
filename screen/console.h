// The text console: an 80-column cell grid with a cursor and an attribute, a
// keyboard that yields PC key pairs, line input with echo, and the user break.
//
// Columns and lines count from 1. The grid is the console's state: the editor
// reads cells back from it, and a terminal backend only mirrors it. Both the
// terminal console and the in-memory console that tests drive derive from
// Console and share every grid operation below; they differ only in where keys
// come from and where the grid is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int CON_COLUMNS = 80;
// The fewest lines a terminal console works in; under them, or under
// CON_COLUMNS, it is refused at opening and shows a notice when resized.
inline constexpr int CON_MIN_LINES = 21;
// How open() fails when there is no terminal; the system's reason follows.
inline constexpr std::string_view CON_NO_TERMINAL = "Tavisk needs a terminal: ";

// Attribute bytes in PC colour layout: bits 0-3 foreground, 4-6 background, 7 blink.
inline constexpr uint8_t ATTR_NORMAL = 0x07;
inline constexpr uint8_t ATTR_INVERSE = 0x70;
inline constexpr uint8_t ATTR_BLINK = 0x87;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = ATTR_NORMAL;
  bool operator==(const Cell&) const = default;
};

// One key as the PC keyboard reports it: a character code, or 0 and a scan code.
// A key that came inside a bracketed paste is marked: it may type text, but
// it is never a command and never answers a question.
struct Key {
  uint8_t ch = 0;
  uint8_t scan = 0;
  bool pasted = false;
  bool operator==(const Key&) const = default;
};

// The scan codes of the keys without a character code.
inline constexpr uint8_t SCAN_SHIFT_TAB = 0x0F;
inline constexpr uint8_t SCAN_F1 = 0x3B;
inline constexpr uint8_t SCAN_F2 = 0x3C;
inline constexpr uint8_t SCAN_F3 = 0x3D;
inline constexpr uint8_t SCAN_F4 = 0x3E;
inline constexpr uint8_t SCAN_F5 = 0x3F;
inline constexpr uint8_t SCAN_F6 = 0x40;
inline constexpr uint8_t SCAN_F7 = 0x41;
inline constexpr uint8_t SCAN_F8 = 0x42;
inline constexpr uint8_t SCAN_F9 = 0x43;
inline constexpr uint8_t SCAN_F10 = 0x44;
inline constexpr uint8_t SCAN_HOME = 0x47;
inline constexpr uint8_t SCAN_UP = 0x48;
inline constexpr uint8_t SCAN_PGUP = 0x49;
inline constexpr uint8_t SCAN_LEFT = 0x4B;
inline constexpr uint8_t SCAN_RIGHT = 0x4D;
inline constexpr uint8_t SCAN_END = 0x4F;
inline constexpr uint8_t SCAN_DOWN = 0x50;
inline constexpr uint8_t SCAN_PGDN = 0x51;
inline constexpr uint8_t SCAN_INSERT = 0x52;
inline constexpr uint8_t SCAN_DELETE = 0x53;

// What a console shows: cells, cursor, attribute and cursor visibility.
struct CellGrid {
  explicit CellGrid(int lines);
  int lines;                   // number of text lines, fixed for the run
  std::vector<Cell> cells;     // CON_COLUMNS x lines, row by row
  int col = 1;                 // cursor column
  int line = 1;                // cursor line
  uint8_t attr = ATTR_NORMAL;  // attribute of output and clearing
  bool cursor_visible = true;
  int bells = 0;  // bells rung and not yet sent to the display

  bool contains(int c, int l) const { return c >= 1 && c <= CON_COLUMNS && l >= 1 && l <= lines; }
  Cell& at(int c, int l) { return cells[static_cast<size_t>((l - 1) * CON_COLUMNS + (c - 1))]; }
  const Cell& at(int c, int l) const {
    return cells[static_cast<size_t>((l - 1) * CON_COLUMNS + (c - 1))];
  }
};

class Console {
 public:
  explicit Console(int lines) : grid_(lines) {}
  virtual ~Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Takes over the display. On failure returns false with the line to print.
  virtual bool open(std::string& error) = 0;
  // Shows the grid's last picture and gives the display back as it was found.
  virtual void close() = 0;
  // Shows the grid now, for work that runs long without waiting for a key.
  virtual void refresh() = 0;
  // Acts on what came from outside meanwhile (a suspend, a resize), showing
  // the grid again only then; cheap enough for every read of a long scan.
  virtual void poll_events() {}
  // Blocks until a key arrives; returns {0, 0} at once while a user break is pending.
  virtual Key key_wait() = 0;
  // Makes the user-break key set the pending flag from now on.
  virtual void break_install() = 0;
  // Whether a user break happened and has not been cleared.
  virtual bool break_pending() const = 0;
  // Forgets a pending user break.
  virtual void break_clear() = 0;
  // Drops the rest of the paste that the last key came from: none of its
  // keys still to come is returned.
  virtual void paste_cut() = 0;

  CellGrid& grid() { return grid_; }
  const CellGrid& grid() const { return grid_; }
  // Whether the keys answer a prompt or a question (AnswerKeys).
  bool answering() const { return answering_; }
  void set_answering(bool on) { answering_ = on; }

 protected:
  // Replaces the grid, for a console that learns its line count only when opened.
  void resize_grid(int lines) { grid_ = CellGrid(lines); }

 private:
  CellGrid grid_;
  bool answering_ = false;
};

// While it lives, the console's keys answer a prompt or a question: relays
// join Esc to the digit typed after it, and an answer has no use for
// F1..F10, so an Esc joined with a digit is Esc, then the digit.
class AnswerKeys {
 public:
  explicit AnswerKeys(Console& con) : con_(con) { con_.set_answering(true); }
  ~AnswerKeys() { con_.set_answering(false); }
  AnswerKeys(const AnswerKeys&) = delete;
  AnswerKeys& operator=(const AnswerKeys&) = delete;

 private:
  Console& con_;
};

// Every cell becomes a blank in the current attribute; the cursor goes to 1,1.
void con_clear(Console& con);
// The cells from the cursor to the end of its line become blanks; the cursor stays.
void con_clear_eol(Console& con);
// Moves the cursor; a position outside the screen is ignored.
void con_goto(Console& con, int col, int line);
// The cursor's column.
int con_col(const Console& con);
// The cursor's line.
int con_line(const Console& con);
// Sets the attribute used by output and clearing.
void con_set_attr(Console& con, uint8_t attr);
// 0 hides the cursor, 2 shows it.
void con_cursor(Console& con, int shape);
// Control output: 7 bell, 8 left unless in column 1, 13 to column 1, 10 down or scroll.
void con_putc(Console& con, uint8_t ch);
// Stores a character and attribute in a cell; outside the screen is ignored.
void cell_write(Console& con, int col, int line, uint8_t ch, uint8_t attr);
// A cell's character; a blank outside the screen.
uint8_t cell_read(const Console& con, int col, int line);
// The number of text lines.
int con_lines(const Console& con);
// Reads keys into `out` until Enter (CR, or LF), echoing at the cursor in the current
// attribute; Backspace (8, and DEL, 127) takes the last character back, a character past
// `capacity` rings the bell, other keys are ignored (an Esc joined with a digit
// is Esc, then the digit, not F1..F10). A pasted key only ever
// adds its character: a pasted Enter or Backspace is ignored. Returns false when a user
// break ended the line early.
bool read_line(Console& con, std::string& out, size_t capacity);
