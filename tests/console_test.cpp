// The cell grid's operations, line input and the screen writer, on the
// in-memory console.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "editor/view.h"
#include "screen/memory_console.h"

namespace {

// Fills every line with its own letter so that moves and scrolls show.
void letter_lines(MemoryConsole& con) {
  for (int line = 1; line <= con_lines(con); ++line) {
    for (int col = 1; col <= CON_COLUMNS; ++col) {
      cell_write(con, col, line, static_cast<uint8_t>('A' + line - 1), ATTR_INVERSE);
    }
  }
}

TEST(Grid, ClearingAndMoving) {
  MemoryConsole con(21);
  letter_lines(con);
  con_set_attr(con, ATTR_BLINK);
  con_goto(con, 75, 2);
  con_clear_eol(con);
  EXPECT_EQ(con.row(2), std::string(74, 'B') + std::string(6, ' '));
  EXPECT_EQ(con.attrs(2), std::string(74, 'i') + std::string(6, 'b'));
  EXPECT_EQ(con_col(con), 75);

  // Outside the screen the cursor stays where it is.
  for (auto [col, line] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 22}}) {
    con_goto(con, col, line);
    EXPECT_EQ(con_col(con), 75);
    EXPECT_EQ(con_line(con), 2);
  }
  cell_write(con, 81, 1, 'x', ATTR_NORMAL);  // ignored, not wrapped
  EXPECT_EQ(con.row(2)[0], 'B');
  EXPECT_EQ(cell_read(con, 0, 1), ' ');

  con_set_attr(con, ATTR_NORMAL);
  con_clear(con);
  EXPECT_EQ(con.text(1), "");
  EXPECT_EQ(con.attrs(21), std::string(80, 'n'));
  EXPECT_EQ(con_col(con), 1);
  EXPECT_EQ(con_line(con), 1);
}

TEST(Grid, ControlCharacters) {
  MemoryConsole con(21);
  letter_lines(con);
  con_goto(con, 2, 20);
  con_putc(con, 8);
  EXPECT_EQ(con_col(con), 1);
  con_putc(con, 8);  // not past column 1
  EXPECT_EQ(con_col(con), 1);
  con_goto(con, 40, 20);
  con_putc(con, 13);
  EXPECT_EQ(con_col(con), 1);
  con_goto(con, 40, 20);
  con_putc(con, 10);  // down, same column
  EXPECT_EQ(con_col(con), 40);
  EXPECT_EQ(con_line(con), 21);
  con_putc(con, 7);
  EXPECT_EQ(con.grid().bells, 1);
  EXPECT_EQ(con.row(21), std::string(80, 'U'));  // no control stores a character

  // On the last line a line feed scrolls everything up; a blank line comes in.
  con_set_attr(con, ATTR_BLINK);
  con_putc(con, 10);
  EXPECT_EQ(con.row(1), std::string(80, 'B'));
  EXPECT_EQ(con.row(20), std::string(80, 'U'));
  EXPECT_EQ(con.text(21), "");
  EXPECT_EQ(con.attrs(21), std::string(80, 'b'));
  EXPECT_EQ(con_line(con), 21);
}

TEST(ReadLine, EchoesEditsAndKeepsItsCapacity) {
  MemoryConsole con(21);
  con_goto(con, 13, 21);
  con_set_attr(con, ATTR_INVERSE);
  con.keys("12x");
  con.key(8);  // Backspace takes the x back
  con.scan(SCAN_UP);
  con.key(27);
  con.key(9);  // keys that are not characters are ignored
  con.keys("345");
  con.key(13);
  std::string answer;
  EXPECT_TRUE(read_line(con, answer, 4));
  EXPECT_EQ(answer, "1234");
  EXPECT_EQ(con.grid().bells, 1);  // for the 5
  EXPECT_EQ(con.text(21), std::string(12, ' ') + "1234");
  EXPECT_EQ(con.attrs(21).substr(12, 5), "iiiin");
  EXPECT_EQ(con_col(con), 17);

  // LF, which some terminals send for keypad Enter, ends it as CR does.
  con.keys("7");
  con.key(10);
  con.keys("8");
  con.key(13);
  EXPECT_TRUE(read_line(con, answer, 4));
  EXPECT_EQ(answer, "7");
  EXPECT_TRUE(read_line(con, answer, 4));
  EXPECT_EQ(answer, "8");

  // Backspace on an empty answer does nothing; a break ends it early.
  con.key(8);
  con.keys("ab");
  con.user_break();
  EXPECT_FALSE(read_line(con, answer, 4));
  EXPECT_EQ(answer, "ab");
}

TEST(ReadLine, EchoRunsOnToTheNextLine) {
  MemoryConsole con(22);
  con_goto(con, 79, 21);
  con.keys("abcd");
  con.key(8);
  con.key(13);
  std::string answer;
  read_line(con, answer, 79);
  EXPECT_EQ(answer, "abc");
  EXPECT_EQ(con.row(21).substr(78), "ab");
  EXPECT_EQ(con.text(22), "c");
  EXPECT_EQ(con_col(con), 2);
  EXPECT_EQ(con_line(con), 22);
}

TEST(ScreenPrint, WritesCellsAndControls) {
  MemoryConsole con(21);
  EditorState st(con);
  set_attr(st, ATTR_INVERSE);
  con_goto(con, 78, 1);
  // A line feed is CR LF; text runs on from column 80 to the next line.
  screen_print(st, "%.2X%c%s\nz%.8lX", 0xAB, 'c', "de", 0x12CUL);
  EXPECT_EQ(con.row(1).substr(77), "ABc");
  EXPECT_EQ(con.text(2), "de");
  EXPECT_EQ(con.text(3), "z0000012C");
  EXPECT_EQ(con.attrs(3).substr(0, 10), "iiiiiiiiin");
  EXPECT_EQ(con_col(con), 10);
  EXPECT_EQ(con_line(con), 3);
  // Backspace and CR move; the bell rings; other control bytes are cells.
  screen_print(st, "%s", "xy\b\b\a\x01\r\t");
  EXPECT_EQ(con.row(3).substr(9, 2), "\x01y");
  EXPECT_EQ(con.row(3)[0], '\t');
  EXPECT_EQ(con.grid().bells, 1);
  // Outside text is never a format: its bytes land as they are.
  con_goto(con, 1, 5);
  screen_text(st, "100%s\n");
  EXPECT_EQ(con.text(5), "100%s\n");
  EXPECT_EQ(base_name("/data/dump.bin"), "dump.bin");
  EXPECT_EQ(base_name("dir/"), "");
  EXPECT_EQ(base_name("a\\b"), "a\\b");
}

}  // namespace
