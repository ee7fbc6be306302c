// What the terminal receives from the renderer: few bytes for small changes,
// nothing below a window shorter than the grid, and on model terminals
// exactly the grid.
#include "screen/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "model_terminal.h"

namespace {

// A renderer that has painted a blank 24-line grid with the cursor at 13,3.
struct Painted {
  CellGrid grid{24};
  Renderer renderer{24};
  Painted() {
    grid.col = 13;
    grid.line = 3;
    std::string first;
    renderer.render(grid, first);
  }
  std::string render() {
    std::string out;
    renderer.render(grid, out);
    return out;
  }
};

TEST(Renderer, FirstPaintClearsThenDrawsOnlyWhatIsNotBlank) {
  CellGrid grid(24);
  grid.at(1, 1) = Cell{'T', ATTR_INVERSE};
  grid.at(80, 24) = Cell{0x1B, ATTR_NORMAL};  // unprintable: never a control on the wire
  Renderer renderer(24);
  std::string out;
  renderer.render(grid, out);
  // The normal cell first, as the pen is normal after the clear: one
  // attribute change instead of two.
  EXPECT_EQ(out, "\x1b[m\x1b[H\x1b[2J\x1b[24;80H?\x1b[H\x1b[7mT\b\x1b[?25h");
  std::string again;
  renderer.render(grid, again);
  EXPECT_EQ(again, "");
}

TEST(Renderer, SmallChangesSendLittle) {
  struct Case {
    const char* what;
    void (*change)(CellGrid&);
    std::string sent;
  } cases[] = {
      {"cell under the cursor", [](CellGrid& g) { g.at(13, 3).ch = 'X'; }, "X\b"},
      {"cursor right", [](CellGrid& g) { g.col = 14; }, " "},
      {"cursor right 3", [](CellGrid& g) { g.col = 16; }, "   "},
      {"cursor left", [](CellGrid& g) { g.col = 12; }, "\b"},
      {"cursor down", [](CellGrid& g) { g.line = 4; }, "\x1b[B"},
      {"cursor up", [](CellGrid& g) { g.line = 2; }, "\x1b[A"},
      {"cursor up 2", [](CellGrid& g) { g.line = 1; }, "\x1b[2A"},
      {"next line start", [](CellGrid& g) { g.col = 1, g.line = 4; }, "\x1b[4H"},
      {"far away", [](CellGrid& g) { g.col = 1, g.line = 21; }, "\x1b[21H"},
      {"far right", [](CellGrid& g) { g.col = 62; }, "\x1b[49C"},
      {"inverse cell",
       [](CellGrid& g) {
         g.at(14, 3) = Cell{'7', ATTR_INVERSE};
       },
       " \x1b[7m7\b\b"},
      {"blink text",
       [](CellGrid& g) {
         g.at(13, 3) = Cell{'S', ATTR_BLINK};
       },
       "\x1b[5mS\b"},
      // PC yellow on blue is bright brown (3) on blue (4) in the terminal's numbers.
      {"colour",
       [](CellGrid& g) {
         g.at(13, 3) = Cell{'c', 0x1E};
       },
       "\x1b[1;33;44mc\b"},
      {"hidden cursor", [](CellGrid& g) { g.cursor_visible = false; }, "\x1b[?25l"},
      {"bell", [](CellGrid& g) { g.bells = 2; }, "\a"},
  };
  for (const Case& c : cases) {
    Painted p;
    c.change(p.grid);
    EXPECT_EQ(p.render(), c.sent) << c.what;
    EXPECT_EQ(p.render(), "") << c.what;
  }
}

TEST(Renderer, ChangesAmongShownTextSendLittle) {
  struct Case {
    const char* what;
    void (*before)(CellGrid&);  // shown first
    void (*change)(CellGrid&);
    std::string sent;
  } cases[] = {
      {"text cleared to the end of the line",
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21).ch = 'n';
       },
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21).ch = ' ';
       },
       "\x1b[21H\x1b[K\x1b[3;13H"},
      // The tail ends at the line's own last column, not at the next line's text.
      {"text cleared to the end of a line above text",
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21).ch = 'n';
         g.at(1, 22).ch = 'z';
       },
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21).ch = ' ';
       },
       "\x1b[21H\x1b[K\x1b[3;13H"},
      // On the last line, with no line after it in the grid.
      {"text cleared to the end of the last line",
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 24).ch = 'n';
       },
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 24).ch = ' ';
       },
       "\x1b[24H\x1b[K\x1b[3;13H"},
      {"two cells cleared are written, not erased",
       [](CellGrid& g) { g.at(1, 21).ch = 'n', g.at(2, 21).ch = 'o'; },
       [](CellGrid& g) { g.at(1, 21).ch = g.at(2, 21).ch = ' '; }, "\x1b[21H  \x1b[3;13H"},
      // The terminal is left in reverse by the picture before.
      {"blanks in reverse are written, never erased",
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21) = Cell{'n', ATTR_INVERSE};
       },
       [](CellGrid& g) {
         for (int c = 1; c <= 9; ++c) g.at(c, 21).ch = ' ';
       },
       "\x1b[21H         \x1b[3;13H"},
      {"the attribute first, then a blank written again to move",
       [](CellGrid& g) {
         for (int c = 1; c <= 11; ++c) g.at(c, 3) = Cell{'a', ATTR_INVERSE};
       },
       [](CellGrid& g) { g.at(11, 3).ch = 'A', g.at(13, 3).ch = 'B'; }, "\b\bA\x1b[m B\b"},
      {"a column in one attribute, then the column beside it in another",
       [](CellGrid& g) {
         for (int l = 3; l <= 6; ++l) g.at(8, l) = Cell{'0', ATTR_INVERSE};
       },
       [](CellGrid& g) {
         for (int l = 3; l <= 6; ++l) g.at(8, l).ch = '1', g.at(13, l).ch = 'x';
       },
       "\x1b[5D1\x1b[B\b1\x1b[B\b1\x1b[B\b1\x1b[3;13H\x1b[mx\x1b[B\bx\x1b[B\bx\x1b[B\bx\x1b[3A\b"},
      {"after the last column the line is still known", [](CellGrid&) {},
       [](CellGrid& g) { g.at(80, 5).ch = 'x', g.at(1, 6).ch = 'y'; },
       "\x1b[5;80Hx\x1b[6Hy\x1b[3;13H"},
  };
  for (const Case& c : cases) {
    Painted p;
    c.before(p.grid);
    p.render();
    c.change(p.grid);
    EXPECT_EQ(p.render(), c.sent) << c.what;
    EXPECT_EQ(p.render(), "") << c.what;
  }
}

// The cursor's visibility is stated again too: another program may have
// changed it meanwhile.
TEST(Renderer, InvalidateRepaintsEverything) {
  Painted p;
  p.grid.at(5, 5).ch = 'q';
  p.render();
  p.renderer.invalidate();
  EXPECT_EQ(p.render(), "\x1b[m\x1b[H\x1b[2J\x1b[5;5Hq\x1b[3;13H\x1b[?25h");
}

// Random pictures of the editor's kind, rendered change after change into
// model terminals: after every render the model shows exactly the grid, or
// the part of it that a window shorter than the grid has room for.
TEST(Renderer, ModelTerminalShowsEveryGridExactly) {
  constexpr uint8_t ATTRS[] = {ATTR_NORMAL, ATTR_INVERSE, ATTR_BLINK, 0x1E, 0x0F, 0x4F, 0x71, 0xF0};
  for (int width : {80, 100}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      std::mt19937 rng(seed);
      auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
      CellGrid grid(25);
      Renderer renderer(25);
      // Seeds 4 to 6 start in a window of 21 lines and resize it now and then.
      // Margins on, as a terminal that ignores the console's "off" has them:
      // no cell may follow one in the last column without a move between.
      const bool resizing = seed > 3;
      ModelTerminal term(width, resizing ? 21 : 25, /*margins=*/true);
      if (resizing) renderer.set_window(21);
      for (int round = 0; round < 400; ++round) {
        if (resizing && pick(40) == 0) {
          const int lines = 21 + pick(6);  // up to one more than the grid
          term.resize(width, lines);
          renderer.set_window(lines);
        }
        const int kind = pick(10), l = 1 + pick(25), c = 1 + pick(CON_COLUMNS);
        const uint8_t a = pick(2) ? ATTR_NORMAL : ATTRS[pick(8)];
        if (kind < 3) {  // a column of changes in one attribute, as offsets on a new page
          for (int k = l; k <= 25 && k < l + 16; ++k)
            grid.at(c, k) = Cell{static_cast<uint8_t>(33 + pick(94)), a};
        } else if (kind < 5) {  // a line of text in runs of attributes, or its tail blanked
          const bool blank = pick(3) == 0;
          for (int k = c; k <= CON_COLUMNS; ++k) {
            grid.at(k, l) = blank ? Cell{}
                                  : Cell{static_cast<uint8_t>(pick(4) ? 33 + pick(94) : pick(256)),
                                         k % 7 ? a : ATTRS[pick(8)]};
          }
        } else if (kind < 8) {  // a few cells here and there
          for (int k = 0; k < 1 + pick(6); ++k) {
            grid.at(1 + pick(CON_COLUMNS), 1 + pick(25)) =
                Cell{static_cast<uint8_t>(32 + pick(95)), a};
          }
        }
        grid.col = 1 + pick(CON_COLUMNS), grid.line = 1 + pick(25);  // every round moves the cursor
        if (kind == 9) grid.cursor_visible = !grid.cursor_visible;
        if (pick(50) == 0) renderer.invalidate();
        std::string out;
        renderer.render(grid, out);
        const std::string error = term.take(out);
        ASSERT_EQ(error, "") << "width " << width << " seed " << seed << " round " << round;
        ASSERT_EQ(term.differs(grid), "")
            << "width " << width << " seed " << seed << " round " << round;
      }
    }
  }
}

// A window shorter than the grid, as after a shrink to 21 lines: a long
// answer's echo on line 22 is not drawn, and the cursor after it waits on
// line 21. Nothing scrolls.
TEST(Renderer, NothingGoesBelowTheWindow) {
  CellGrid grid(24);
  Renderer renderer(24);
  ModelTerminal term(80, 21);
  renderer.set_window(21);
  for (int c = 1; c <= CON_COLUMNS; ++c) grid.at(c, 21).ch = 'a';
  grid.col = 80;
  grid.line = 21;
  std::string out;
  renderer.render(grid, out);
  ASSERT_EQ(term.take(out), "");
  ASSERT_EQ(term.differs(grid), "");
  for (int c = 1; c <= 5; ++c) grid.at(c, 22).ch = 'b';
  grid.at(1, 24).ch = 'c';
  grid.col = 6;
  grid.line = 22;
  out.clear();
  renderer.render(grid, out);
  EXPECT_EQ(out, "\x1b[74D");  // along line 21 only
  EXPECT_EQ(term.take(out), "");
  EXPECT_EQ(term.differs(grid), "");
}

// Moves straight down from line 3 by every distance the page allows: ESC [ n
// B, never a line feed, which would scroll at a margin the terminal keeps,
// and the cursor where the grid has it on a model terminal.
TEST(Renderer, MovesDownNeverByLineFeed) {
  for (int down = 1; down <= 21; ++down) {
    SCOPED_TRACE(std::to_string(down) + " lines down");
    CellGrid grid(24);
    grid.col = 13;
    grid.line = 3;
    Renderer renderer(24);
    ModelTerminal term(80, 24);
    std::string out;
    renderer.render(grid, out);
    ASSERT_EQ(term.take(out), "");
    grid.line = 3 + down;
    out.clear();
    renderer.render(grid, out);
    const std::string want = "\x1b[" + (down == 1 ? "" : std::to_string(down)) + "B";
    EXPECT_EQ(out, want);
    EXPECT_EQ(term.take(out), "");
    EXPECT_EQ(term.differs(grid), "");
  }
}

}  // namespace
