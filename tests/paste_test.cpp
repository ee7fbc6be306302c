// Pasted keys over the in-memory console: they type, and only type.
#include <gtest/gtest.h>

#include <string>

#include "helpers.h"
#include "printers.h"

namespace {

// A paste with a yes and a no in it that runs past the page's end, in
// character mode and in hex mode: the bytes up to the end are typed, the
// question waits for the user's own key, and the rest of the paste is dropped.
TEST(Paste, NeverAnswersTheQuestion) {
  struct Case {
    const char* name;
    const char* mode_keys;  // before the paste
    const char* offset;     // where it starts
    const char* paste;
    std::string typed;  // the page's bytes it typed, up to the end
  } cases[] = {
      {"character mode", "T", "FC", "abcdefgh, yes or no?", "abcd"},
      {"hex mode", "", "FE", "4142y4344n45", "AB"},
  };
  for (const Case& c : cases) {
    for (const char answer : {'y', 'n'}) {
      const std::string row = std::string(c.name) + ", answered " + answer;
      SCOPED_TRACE(row);
      const std::string bytes = counting(0x200);
      Editor e(bytes);
      e.keys(c.mode_keys).goto_offset(c.offset);
      e.con.paste(c.paste);
      e.check(
          [](MemoryConsole& con) { EXPECT_EQ(con.text(21), QUESTION) << "a pasted key answered"; });
      e.con.key(static_cast<uint8_t>(answer));
      e.check([](MemoryConsole& con) {
        EXPECT_EQ(con.text(21), "Paste stopped at the page's end");
        EXPECT_EQ(con.text(3).substr(0, 59),
                  "  00000100  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")
            << "the rest of the paste typed into the next page";
      });
      e.keys("X");
      EXPECT_EQ(e.run(row), 0);
      std::string expected = bytes;
      if (answer == 'y') expected.replace(0x100 - c.typed.size(), c.typed.size(), c.typed);
      EXPECT_TRUE(same_bytes(e.file(), expected));
    }
  }
}

// A Ctrl+C at the question that cut a paste leaves nothing to say about it
// at the next question, which no paste reached.
TEST(Paste, ABreakAtTheQuestionForgetsTheCut) {
  Editor e(counting(0x300));
  e.keys("T").goto_offset("FE");
  e.con.paste("abc");
  e.keys("^C");
  e.check([](MemoryConsole& con) { EXPECT_EQ(shown_offset(con), "00000000"); });
  e.keys("'aN");  // the break started over: a change of the user's own
  e.check([](MemoryConsole& con) { EXPECT_EQ(con.text(21), QUESTION); });
  e.keys("'n");
  e.check([](MemoryConsole& con) { EXPECT_EQ(con.text(21), ""); });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
}

// Tab, Esc and a function key's bytes in a paste are text: in character mode
// they overtype as bytes; in hex mode only the hex digits among them type.
TEST(Paste, ControlBytesAreText) {
  struct Case {
    const char* name;
    bool character_mode;
    std::string paste;
    std::string written;  // the file's first bytes afterwards
  } cases[] = {
      {"character mode", true, "\t\x1b\x1b[A\r", "\t\x1b\x1b[A\r"},
      {"hex mode", false, "\t4\x1b\x1b[A1\r", "\x4A\x10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes(0x100, '\0');
    Editor e(bytes);
    if (c.character_mode) e.keys("T");
    e.con.paste(c.paste);
    e.keys("X'y");  // the user's Esc: the question, and yes
    EXPECT_EQ(e.run(c.name), 0);
    std::string expected = bytes;
    expected.replace(0, c.written.size(), c.written);
    EXPECT_TRUE(same_bytes(e.file(), expected));
  }
}

// A paste fills an answer; a pasted Enter does not hand it in.
TEST(Paste, FillsAnAnswerWithoutEndingIt) {
  Editor e(counting(0x400));
  e.con.scan(SCAN_F1);
  e.con.paste("1A\r\x7f");
  e.con.type_line("3");
  e.check([](MemoryConsole& c) {
    EXPECT_EQ(shown_offset(c), "00000100");
    EXPECT_EQ(cursor(c), (Cursor{22, 13}));
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
}

}  // namespace
