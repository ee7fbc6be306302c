// Pasted keys over the in-memory console: they type, and only type.
#include <gtest/gtest.h>

#include <string>

#include "helpers.h"

namespace {

const std::string QUESTION = "Write patched Sector (y/n)";

// A paste of text with a yes and a no in it, four bytes before the page's
// end in character mode: the bytes up to the end are typed, the question
// waits for the user's own key, and the rest of the paste is dropped.
TEST(Paste, NeverAnswersTheQuestion) {
  for (const char answer : {'y', 'n'}) {
    SCOPED_TRACE(std::string("answered ") + answer);
    TempDir dir;
    const std::string bytes = counting(0x200);
    const std::string path = dir.file("p.bin", bytes);
    MemoryConsole con(24);
    con.key(9);  // character mode
    con.scan(SCAN_F1);
    con.type_line("FC");
    con.paste("abcdefgh, yes or no?");
    con.then([&](MemoryConsole& c) {
      EXPECT_EQ(c.text(21), QUESTION) << "a pasted key answered";
      EXPECT_EQ(c.text(18).substr(61, 16), "............abcd");
    });
    con.key(static_cast<uint8_t>(answer));
    con.then([&](MemoryConsole& c) {
      EXPECT_EQ(c.text(21), "Paste stopped at the page's end");
      EXPECT_EQ(c.text(3).substr(0, 59),
                "  00000100  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")
          << "the rest of the paste typed into the next page";
    });
    con.key(27);
    EXPECT_EQ(run(con, {path}).status, 0);
    std::string expected = bytes;
    if (answer == 'y') expected.replace(0xFC, 4, "abcd");
    EXPECT_TRUE(same_bytes(read_all(path), expected));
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
    TempDir dir;
    const std::string bytes(0x100, '\0');
    const std::string path = dir.file("p.bin", bytes);
    MemoryConsole con(24);
    if (c.character_mode) con.key(9);
    con.paste(c.paste);
    con.key(27);  // the user's Esc: the question
    con.key('y');
    EXPECT_EQ(run(con, {path}).status, 0);
    std::string expected = bytes;
    expected.replace(0, c.written.size(), c.written);
    EXPECT_TRUE(same_bytes(read_all(path), expected));
  }
}

// A paste fills an answer; a pasted Enter does not hand it in.
TEST(Paste, FillsAnAnswerWithoutEndingIt) {
  TempDir dir;
  const std::string path = dir.file("p.bin", counting(0x400));
  MemoryConsole con(24);
  con.scan(SCAN_F1);
  con.paste("1A\r\x7f");
  con.type_line("3");
  con.then([](MemoryConsole& c) {
    EXPECT_EQ(c.text(3).substr(0, 10), "  00000100");
    EXPECT_EQ(con_col(c), 22);
    EXPECT_EQ(con_line(c), 13);
  });
  con.key(27);
  EXPECT_EQ(run(con, {path}).status, 0);
}

}  // namespace
