// Pasted keys over the in-memory console: they type, and only type.
#include <gtest/gtest.h>

#include <string>

#include "helpers.h"

namespace {

// A paste of text with a yes and a no in it, four bytes before the page's
// end in character mode: the bytes up to the end are typed, the question
// waits for the user's own key, and the rest of the paste is dropped.
TEST(Paste, NeverAnswersTheQuestion) {
  for (const char answer : {'y', 'n'}) {
    SCOPED_TRACE(std::string("answered ") + answer);
    const std::string bytes = counting(0x200);
    Editor e(bytes);
    e.keys("T").goto_offset("FC");  // character mode, four bytes before the end
    e.con.paste("abcdefgh, yes or no?");
    e.check([](MemoryConsole& c) {
      EXPECT_EQ(c.text(21), QUESTION) << "a pasted key answered";
      EXPECT_EQ(c.text(18).substr(61, 16), "............abcd");
    });
    e.con.key(static_cast<uint8_t>(answer));
    e.check([](MemoryConsole& c) {
      EXPECT_EQ(c.text(21), "Paste stopped at the page's end");
      EXPECT_EQ(c.text(3).substr(0, 59),
                "  00000100  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")
          << "the rest of the paste typed into the next page";
    });
    e.keys("X");
    EXPECT_EQ(e.run(), 0);
    std::string expected = bytes;
    if (answer == 'y') expected.replace(0xFC, 4, "abcd");
    EXPECT_TRUE(same_bytes(e.file(), expected));
  }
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
