// The whole editor over the in-memory console: frame, page view, paging,
// cursor moves, byte editing, the write-back and start-up.
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>

#include "editor/cursor.h"
#include "editor/open_file.h"
#include "helpers.h"
#include "printers.h"

namespace {

const std::string TITLE = "        ***                      Tavisk V1.00                       ***";
const std::string HEADER =
    "   Offset   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  0123456789ABCDEF";
const std::string COMMANDS =
    "  Commands: F1-Offset   F2-Find   F3-Repeat Find   TAB-Hex/ASCII   ESC-Exit";
const std::string FRAME_ATTRS = std::string(79, 'i') + "n";
const std::string PAGE_ATTRS =
    std::string(11, 'i') + std::string(49, 'n') + "i" + std::string(16, 'n') + "iin";

TEST(Frame, FirstPictureLinesAndAttributes) {
  Editor e(counting(300), "dump.bin");
  e.check([](MemoryConsole& c) {
    EXPECT_EQ(c.text(1), TITLE);
    EXPECT_EQ(c.text(2), HEADER);
    EXPECT_EQ(c.text(19),
              "      File: dump.bin                      Mode: Read+Write   Bytes: 0000012C");
    EXPECT_EQ(c.text(20), COMMANDS);
    for (int line : {1, 2, 19, 20}) EXPECT_EQ(c.attrs(line), FRAME_ATTRS) << "line " << line;
    EXPECT_EQ(c.text(3),
              "  00000000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ................");
    EXPECT_EQ(c.text(5),
              "  00000020  20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F   !\"#$%&'()*+,-./");
    EXPECT_EQ(c.text(10),
              "  00000070  70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F  pqrstuvwxyz{|}~.");
    EXPECT_EQ(c.text(18),
              "  000000F0  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF  ................");
    for (int line = 3; line <= 18; ++line) EXPECT_EQ(c.attrs(line), PAGE_ATTRS) << "line " << line;
    EXPECT_EQ(c.text(21), "");
    EXPECT_EQ(cursor(c), (Cursor{13, 3}));
    EXPECT_TRUE(c.grid().cursor_visible);
  });
  e.keys("N");
  e.check([](MemoryConsole& c) {
    // The second page of a 300-byte file: 44 bytes, then zeros.
    EXPECT_EQ(c.text(3),
              "  00000100  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ................");
    EXPECT_EQ(c.text(5),
              "  00000120  20 21 22 23 24 25 26 27 28 29 2A 2B 00 00 00 00   !\"#$%&'()*+....");
    EXPECT_EQ(c.text(18),
              "  000001F0  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................");
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
}

TEST(Frame, StatusLineNames) {
  struct Case {
    std::string name;    // created in a scratch directory
    std::string status;  // line 19
  } cases[] = {
      {"a\\b\\c.bin",
       "      File: a\\b\\c.bin                     Mode: Read+Write   Bytes: 00000010"},
      {"100%s%n.bin",
       "      File: 100%s%n.bin                   Mode: Read+Write   Bytes: 00000010"},
      // A long name runs under the mode and size fields, which are written over it.
      {std::string(40, 'n'),
       "      File: nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn+Write   Bytes: 00000010"},
      // Past column 80 it goes on over the start of the command line.
      {std::string(70, 'n'), "      File: " + std::string(40, 'n') + "+Write" +
                                 std::string(10, 'n') + "00000010" + std::string(4, 'n')},
  };
  for (const Case& c : cases) {
    Editor e(std::string(16, 'x'), c.name);
    e.keys("X");
    e.run(c.name);
    EXPECT_EQ(e.con.text(19), c.status) << c.name;
    EXPECT_EQ(e.con.text(20), c.name.size() == 70 ? "nn" + COMMANDS.substr(2) : COMMANDS) << c.name;
  }
  // The name is what follows the last slash of the path it was opened by.
  Editor e(std::string(16, 'x'), "dump.bin");
  e.keys("X");
  e.run_with({(e.dir.path() / "." / "dump.bin").string()});
  EXPECT_EQ(e.con.text(19).substr(0, 21), "      File: dump.bin ");
}

TEST(Paging, StepsAndLimits) {
  struct Case {
    size_t size;
    std::string keys;
    std::string offset;  // shown on line 3 at the end
  } cases[] = {
      {0x300, "P", "00000000"},    {0x300, "3N", "00000200"}, {0x300, "2NP", "00000100"},
      {0x300, "2N3P", "00000000"}, {0x100, "N", "00000000"},  {0x101, "2N", "00000100"},
      {0, "NP", "00000000"},
  };
  for (const Case& c : cases) {
    const std::string row = std::to_string(c.size) + " bytes, " + c.keys;
    Editor e(counting(c.size));
    e.keys(c.keys);
    e.check([&](MemoryConsole& con) {
      EXPECT_EQ(shown_offset(con), c.offset);
      EXPECT_EQ(cursor(con), (Cursor{13, 3}));
    });
    e.keys("X");
    EXPECT_EQ(e.run(row), 0) << row;
    EXPECT_TRUE(same_bytes(e.file(), counting(c.size))) << row;
  }
}

TEST(Paging, EmptyFileShowsZeros) {
  Editor e("");
  e.keys("X");
  e.run();
  EXPECT_EQ(e.con.text(3),
            "  00000000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................");
  EXPECT_EQ(e.con.text(19).substr(61), "Bytes: 00000000");
}

// Moves on a 0x300-byte file from the first byte in hex mode.
TEST(Cursor, Moves) {
  struct Case {
    std::string keys;
    Cursor at;
    std::string offset;
  } cases[] = {
      {"R", {14, 3}, "00000000"},        {"2R", {16, 3}, "00000000"},
      {"31R", {59, 3}, "00000000"},      {"32R", {13, 4}, "00000000"},
      {"DL", {59, 3}, "00000000"},       {"RL", {13, 3}, "00000000"},
      {"3RL", {16, 3}, "00000000"},      {"L", {13, 3}, "00000000"},
      {"U", {13, 3}, "00000000"},        {"15D", {13, 18}, "00000000"},
      {"16D", {13, 3}, "00000100"},      {"16DU", {13, 18}, "00000000"},
      {"16DL", {59, 18}, "00000000"},    {"15D32R", {13, 3}, "00000100"},
      {"T", {62, 3}, "00000000"},        {"T15R", {77, 3}, "00000000"},
      {"T16R", {62, 4}, "00000000"},     {"TL", {62, 3}, "00000000"},
      {"TUL", {62, 3}, "00000000"},      {"TDL", {77, 3}, "00000000"},
      {"T16DL", {77, 18}, "00000000"},   {"3RT", {63, 3}, "00000000"},
      {"3RTT", {16, 3}, "00000000"},     {"T2RT", {19, 3}, "00000000"},
      {"47D", {13, 18}, "00000200"},     {"48D", {13, 18}, "00000200"},
      {"47D31R", {59, 18}, "00000200"},  {"47D32R", {59, 18}, "00000200"},
      {"T47D15R", {77, 18}, "00000200"}, {"T47D16R", {77, 18}, "00000200"},
      {"NDR", {14, 4}, "00000100"},      {"2N3U", {13, 16}, "00000100"},
  };
  for (const Case& c : cases) {
    Editor e(counting(0x300));
    e.keys(c.keys);
    e.check([&](MemoryConsole& con) {
      EXPECT_EQ(cursor(con), c.at);
      EXPECT_EQ(shown_offset(con), c.offset);
      EXPECT_EQ(con.text(21), "");
    });
    e.keys("X");
    EXPECT_EQ(e.run(c.keys), 0) << c.keys;
  }
}

TEST(Cursor, WalksOntoBytesPastTheEnd) {
  Editor e(counting(0x210));
  e.keys("32DD5R");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(shown_offset(con), "00000200");
    EXPECT_EQ(cursor(con), (Cursor{20, 4}));
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
}

// Paging by cursor moves with a changed page: the offer comes while the old
// page and cursor are still shown, then the new page keeps the column.
TEST(Cursor, PagingOffersTheChangedPageFirst) {
  struct Case {
    std::string keys;  // ends with the move that leaves the page
    std::string old_offset, new_offset;
    Cursor after;
  } cases[] = {
      {"N'4'1U", "00000100", "00000000", {16, 18}},
      {"N'4'1L", "00000100", "00000100", {14, 3}},  // no page change: no offer
      {"15D'4'1D", "00000000", "00000100", {16, 3}},
      {"N'4LL", "00000100", "00000000", {59, 18}},
      {"15D31R'E", "00000000", "00000100", {13, 3}},  // typing on the page's last digit
  };
  for (const Case& c : cases) {
    Editor e(counting(0x300));
    e.keys(c.keys);
    const bool pages = c.old_offset != c.new_offset;
    if (pages) {
      e.check([&](MemoryConsole& con) {
        EXPECT_EQ(con.text(21), QUESTION);
        EXPECT_EQ(cursor(con), (Cursor{28, 21}));
        EXPECT_EQ(shown_offset(con), c.old_offset);
      });
      e.keys("'n");
    }
    e.check([&](MemoryConsole& con) {
      EXPECT_EQ(con.text(21), "");
      EXPECT_EQ(shown_offset(con), c.new_offset);
      EXPECT_EQ(cursor(con), c.after);
    });
    e.keys("X");
    if (!pages) e.keys("'n");
    EXPECT_EQ(e.run(c.keys), 0) << c.keys;
    EXPECT_TRUE(same_bytes(e.file(), counting(0x300))) << c.keys;
  }
}

TEST(Cursor, NoOfferWhereNothingMoves) {
  // First byte of the file and last byte of the last page: dirty, but nothing
  // to page to, so nothing is asked until Esc.
  for (std::string keys : {"'4T'AL", "'4TTU", "15D31R'0R", "15D31R'0D"}) {
    Editor e(counting(0x100));
    e.keys(keys);
    e.check([&](MemoryConsole& con) {
      EXPECT_EQ(con.text(21), "");
      EXPECT_EQ(shown_offset(con), "00000000");
    });
    e.keys("X");
    e.check([&](MemoryConsole& con) { EXPECT_EQ(con.text(21), QUESTION); });
    e.keys("'n");
    EXPECT_EQ(e.run(keys), 0) << keys;
  }
}

TEST(Editing, HexDigits) {
  struct Case {
    std::string bytes;  // the file's first bytes
    std::string keys;
    std::string line3;  // the first two bytes' hex digits after the keys
    Cursor at;
    bool dirty;  // so Esc asks
  } cases[] = {
      {std::string(16, '\0'), "'4", "40 00", {14, 3}, true},
      {std::string(16, '\0'), "'4'1", "41 00", {16, 3}, true},
      {std::string("\x3A") + std::string(15, '\0'), "R'c", "3C 00", {16, 3}, true},
      {std::string(16, '\0'), "'f'f'a", "FF A0", {17, 3}, true},
      {std::string(16, '\0'), "'0'0", "00 00", {16, 3}, true},  // its own value
      {std::string(16, '\0'), "'g' '.'G'z'-", "00 00", {13, 3}, false},
      {std::string(16, '\0'), "R'g", "00 00", {14, 3}, false},
  };
  for (const Case& c : cases) {
    Editor e(c.bytes);
    e.keys(c.keys);
    e.check([&](MemoryConsole& con) {
      EXPECT_EQ(con.row(3).substr(12, 5), c.line3);
      EXPECT_EQ(cursor(con), c.at);
    });
    // Esc asks only about a changed page: a question where none belongs
    // would run past the script, one left out would leave the 'n' unused.
    e.keys("X");
    if (c.dirty) e.keys("'n");
    EXPECT_EQ(e.run(c.keys), 0) << c.keys;
  }
}

TEST(Editing, CharacterColumnFollowsHexEdits) {
  Editor e(std::string(16, '\0'));
  e.keys("'4'1'7'e");
  e.check([](MemoryConsole& con) { EXPECT_EQ(con.row(3).substr(61, 3), "A~."); });
  e.keys("X'y");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(same_bytes(e.file(), std::string("A~") + std::string(14, '\0')));
}

TEST(Editing, AsciiModeStoresEveryCode) {
  Editor e(std::string(8, '\0'));
  e.keys("T'A'z^M^H");
  e.con.key(0xE9);
  e.keys("^A");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.row(3).substr(12, 18), "41 7A 0D 08 E9 01 ");
    EXPECT_EQ(con.row(3).substr(61, 8), "Az......");
    EXPECT_EQ(cursor(con), (Cursor{68, 3}));
  });
  e.keys("X'y");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(same_bytes(e.file(), std::string("Az\r\b\xE9\x01\0\0", 8)));
}

TEST(WriteBack, Answers) {
  struct Case {
    std::vector<std::string> answer;  // keys at the question, one at a time
    bool written;
  } cases[] = {
      {{"'y"}, true},
      {{"'Y"}, true},
      {{"^J"}, true},
      {{"'n"}, false},
      {{"'N"}, false},
      {{"X"}, false},
      // Enter, function and cursor keys, other characters and a key with
      // neither code do not answer.
      {{"E", "F1", "U", "'x", "^@", "'y"}, true},
      {{"E", "N", "' ", "'n"}, false},
  };
  for (const Case& c : cases) {
    std::string row;
    for (const std::string& key : c.answer) row += (row.empty() ? "" : " ") + key;
    Editor e(counting(0x200));
    e.keys("'4'1N");
    for (const std::string& key : c.answer) {
      e.check([](MemoryConsole& con) {
        EXPECT_EQ(con.text(21), QUESTION);
        EXPECT_EQ(cursor(con), (Cursor{28, 21}));
        EXPECT_EQ(shown_offset(con), "00000000");  // the old page, while it is asked for
      });
      e.keys(key);
    }
    e.check([](MemoryConsole& con) {
      EXPECT_EQ(con.text(21), "");
      EXPECT_EQ(shown_offset(con), "00000100");
      EXPECT_EQ(cursor(con), (Cursor{16, 3}));
    });
    e.keys("X");
    EXPECT_EQ(e.run(row), 0) << row;
    std::string expected = counting(0x200);
    if (c.written) expected[0] = 0x41;
    EXPECT_TRUE(same_bytes(e.file(), expected)) << row;
  }
}

TEST(WriteBack, WritesOnlyTheBytesReadFromTheFile) {
  // The second page of a 300-byte file holds 44 bytes; 64 are overtyped.
  Editor e(counting(300));
  e.keys("NT64'Z");
  e.check([](MemoryConsole& con) { EXPECT_EQ(con.text(6).substr(61), "ZZZZZZZZZZZZZZZZ"); });
  e.keys("X'y");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(same_bytes(e.file(), counting(256) + std::string(44, 'Z')));
}

// Another program writes to the page while it is on the screen: a yes
// writes only the bytes the user changed, so its other bytes keep the other
// program's values, and on a byte both changed the user's wins. A byte typed
// over with its own value is no change.
TEST(WriteBack, WritesOnlyTheBytesTheUserChanged) {
  Editor e(counting(0x300));
  e.keys("'4'1'0'1");  // byte 0 to 41, byte 1 to what it was
  e.check([&](MemoryConsole&) {
    const int fd = open(e.path.c_str(), O_WRONLY);
    for (const auto& [offset, byte] : {std::pair{0, 'Q'}, {1, 'Y'}, {5, 'Z'}})
      ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1);
    close(fd);
  });
  e.keys("N'yP");
  e.check([](MemoryConsole& c) {  // the page as the file now holds it
    EXPECT_EQ(c.row(3).substr(12, 18), "41 59 02 03 04 5A ");
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
  std::string expected = counting(0x300);
  expected[0] = 0x41;
  expected[1] = 'Y';
  expected[5] = 'Z';
  EXPECT_TRUE(same_bytes(e.file(), expected));
}

TEST(WriteBack, EmptyFileStaysEmpty) {
  Editor e("");
  e.keys("'4'1X'y");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(same_bytes(e.file(), ""));
  EXPECT_EQ(e.con.text(21), "");
}

TEST(WriteBack, RefusedChangeIsGoneAfterPaging) {
  Editor e(counting(0x200));
  e.keys("'4'1N'nP");
  e.check([](MemoryConsole& con) { EXPECT_EQ(con.row(3).substr(12, 5), "00 01"); });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(same_bytes(e.file(), counting(0x200)));
}

TEST(WriteBack, EscOffersTheChangedPage) {
  Editor e(counting(0x200));
  e.keys("N'F'FX");
  e.check([](MemoryConsole& con) { EXPECT_EQ(con.text(21), QUESTION); });
  e.keys("'y");
  EXPECT_EQ(e.run(), 0);
  std::string expected = counting(0x200);
  expected[0x100] = '\xFF';
  EXPECT_TRUE(same_bytes(e.file(), expected));
  EXPECT_EQ(e.con.text(21), "");
}

TEST(WriteBack, RefusedWriteIsReported) {
  Editor e(counting(0x300));
  FileSizeLimit limit(0x200);
  // A refused write while paging: the message stays on the next page.
  e.keys("2N'4'1P'y");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "Write failed: File too large");
    EXPECT_EQ(shown_offset(con), "00000100");
  });
  // Below the limit the write goes through and the message goes away.
  e.keys("'4'1N'y");
  e.check([](MemoryConsole& con) { EXPECT_EQ(con.text(21), ""); });
  // A refused write at Esc ends with status 1.
  e.keys("'4'1X'y");
  EXPECT_EQ(e.run(), 1);
  EXPECT_EQ(e.con.text(21), "Write failed: File too large");
  EXPECT_EQ(cursor(e.con), (Cursor{1, 23}));
  std::string expected = counting(0x300);
  expected[0x101] = 0x41;
  EXPECT_TRUE(same_bytes(e.file(), expected));
}

// A write failure's reason is longer than the texts that follow it on line
// 21: each of them clears the line first, so none ends in the reason's tail.
TEST(WriteBack, TextsAfterARefusedWriteClearItsReason) {
  Editor e(counting(0x300));
  FileSizeLimit limit(0x200);
  const auto line21_is = [&](const std::string& text) {
    e.check([text](MemoryConsole& con) { EXPECT_EQ(con.text(21), text); });
  };
  const std::string refused = "N'4'1P'y";  // a change on page 200 refused on the way back
  e.keys("2N'4'1P'y");
  line21_is("Write failed: File too large");
  e.keys("F1");
  line21_is("New Offset:");
  e.keys("E" + refused + "F2");
  line21_is("Find:");
  e.con.type_line("0A,0B");
  line21_is("Found");
  e.keys(refused + "F3");
  line21_is("Found");
  e.keys(refused + "'4'1X");
  line21_is(QUESTION);
  e.keys("'n");
  EXPECT_EQ(e.run(), 0);
}

// A long answer's echo runs on below line 21; it goes with the answer.
TEST(Prompt, LongAnswerLeavesNothingBelowLine21) {
  Editor e(counting(0x100));
  e.find(std::string(79, 'Q'));
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "Not found");
    EXPECT_EQ(con.text(22), "");
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
}

// Runs `body` where the file's permissions really refuse writing: as root,
// in a child that has dropped to the unprivileged user. Returns its text,
// ending in "|failed" when a check failed there.
std::string without_privilege(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::string result = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0
                             ? body()
                             : "could not drop privilege";
    // The child's failures are printed, but only the parent's count.
    if (::testing::Test::HasFailure()) result += "|failed";
    ssize_t n = write(out[1], result.data(), result.size());
    _exit(n == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(out[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

TEST(WriteBackForkTest, ReadOnlyFile) {
  Editor e(counting(0x200));
  chmod(e.dir.path().c_str(), 0755);
  chmod(e.path.c_str(), 0444);
  std::string seen = without_privilege([&] {
    std::string lines;
    e.keys("'4'1N'y");
    e.check([&](MemoryConsole& c) { lines += c.text(21) + "|"; });
    // The page read again shows the file's bytes, not the change.
    e.keys("P");
    e.check([&](MemoryConsole& c) { lines += c.row(3).substr(12, 5) + "|"; });
    e.keys("'4'1X'y");
    int status = e.run();
    return lines + e.con.text(19).substr(42, 16) + "|" + std::to_string(status);
  });
  EXPECT_EQ(seen, "Write failed: file is read only|00 01|Mode: Read Only |1");
  EXPECT_TRUE(same_bytes(e.file(), counting(0x200)));
}

TEST(UserBreak, RestartsAtTheFirstPage) {
  Editor e(counting(0x300));
  // Changed, in ASCII mode on the second page: the break drops it all.
  e.keys("NT3R'A^C");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(1), TITLE);
    EXPECT_EQ(shown_offset(con), "00000000");
    EXPECT_EQ(cursor(con), (Cursor{13, 3}));
    EXPECT_EQ(con.text(21), "");
  });
  // Hex mode again, and the dropped change is not offered.
  e.keys("'4'1");
  e.check([](MemoryConsole& con) { EXPECT_EQ(con.row(3).substr(12, 5), "41 01"); });
  e.keys("^CN");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "");
    EXPECT_EQ(con.row(3).substr(12, 11), "00 01 02 03");
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(same_bytes(e.file(), counting(0x300)));
}

TEST(UserBreak, DuringTheQuestionWritesNothing) {
  Editor e(counting(0x300));
  e.keys("'4'1N^C");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "");
    EXPECT_EQ(shown_offset(con), "00000000");
    EXPECT_EQ(con.row(3).substr(12, 5), "00 01");
  });
  // Esc then asks nothing: the change is gone.
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(same_bytes(e.file(), counting(0x300)));
}

TEST(UserBreak, BeforeTheEditorStartsEndsWithZero) {
  Editor e(counting(16));
  e.con.break_now();
  EXPECT_EQ(e.run(), 0);
  EXPECT_EQ(e.con.waits(), 0);

  Editor asked;
  asked.con.break_now();
  RunResult r = asked.run_with({}, e.path + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(asked.con.opened());
}

TEST(Shutdown, EscLeavesThePictureAndTheCursorOnTheNextToLastLine) {
  Editor e(counting(0x300));
  e.keys("N3DX");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(e.con.closed());
  EXPECT_EQ(cursor(e.con), (Cursor{1, 23}));
  EXPECT_EQ(e.con.text(1), TITLE);
  EXPECT_EQ(shown_offset(e.con), "00000100");
}

TEST(StartUp, FileNameAndOpening) {
  TempDir dir;
  const std::string file = dir.file("f.bin", counting(16));
  const std::string missing = (dir.path() / "missing").string();
  const std::string fifo = (dir.path() / "fifo").string();
  mkfifo(fifo.c_str(), 0600);
  // A name far longer than the screen's line, in a folder of a long name.
  const std::string deep = std::string(200, 'd');
  std::filesystem::create_directory(dir.path() / deep);
  const std::string far = dir.file(deep + "/f.bin", counting(16));
  const std::string banner = "Tavisk V1.00\nFile to edit: ";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    bool edits;  // the editor came up on the file
  } cases[] = {
      {"the name as argument", {file}, "", 0, "", true},
      {"the name typed", {}, file + "\n", 0, banner, true},
      {"two arguments: asked as if none", {file, file}, file + "\n", 0, banner, true},
      {"the last line without its newline", {}, file, 0, banner, true},
      {"a long name typed, taken whole", {}, far + "\n", 0, banner, true},
      {"an empty answer", {}, "\n" + file + "\n", 0, banner, false},
      {"the end of input", {}, "", 0, banner, false},
      {"an empty argument", {""}, "", 1, "Error opening File : No such file or directory\n", false},
      {"a typed name with a blank before it",
       {},
       " " + file + "\n",
       1,
       banner + "Error opening File  " + file + ": No such file or directory\n",
       false},
      {"a missing file",
       {missing},
       "",
       1,
       "Error opening File " + missing + ": No such file or directory\n",
       false},
      {"a directory",
       {dir.path().string()},
       "",
       1,
       "Error opening File " + dir.path().string() + ": Is a directory\n",
       false},
      {"a FIFO", {fifo}, "", 1, "Error opening File " + fifo + ": Illegal seek\n", false},
  };
  for (const Case& c : cases) {
    Editor e;
    if (c.edits) e.keys("X");
    RunResult r = e.run_with(c.args, c.input, c.what);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(e.con.opened(), c.edits) << c.what;
    if (c.edits) {
      EXPECT_EQ(e.con.text(19).substr(0, 17), "      File: f.bin") << c.what;
    }
  }
}

TEST(StartUp, SizeLimit) {
  // Sparse files: the largest with eight-digit offsets, and the shortest
  // whose size needs twelve digits. Few file systems hold one of 2^44 bytes;
  // tmpfs does.
  TempDir dir;
  const std::string largest = dir.sparse("largest", 0xFFFFFFFF);
  ASSERT_NE(largest, "");
  Editor e;
  e.keys("X");
  EXPECT_EQ(e.run_with({largest}).status, 0);
  EXPECT_EQ(e.con.text(19).substr(61), "Bytes: FFFFFFFF");

  std::string too_large = dir.sparse("too_large", MAX_FILE_SIZE + 1);
  std::optional<TempDir> shm;
  if (too_large.empty() && std::filesystem::is_directory("/dev/shm")) {
    shm.emplace("/dev/shm");
    too_large = shm->sparse("too_large", MAX_FILE_SIZE + 1);
  }
  if (too_large.empty()) GTEST_SKIP() << "no file system here holds a file of 2^44 bytes";
  Editor refused;
  RunResult r = refused.run_with({too_large});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error opening File " + too_large + ": File too large\n");
  EXPECT_FALSE(refused.con.opened());
}

TEST(StartUp, ConsoleRefusedAfterTheFileOpened) {
  Editor e("x");
  e.con.fail_open("Terminal too small: 80x21 needed, 70x24 found");
  RunResult r = e.run_with({e.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Terminal too small: 80x21 needed, 70x24 found\n");
}

// The last page of a file as long as offsets go: paging and moves stop there
// as on any last page, and no offset sum wraps to the start of the file.
TEST(LargestFile, LastPageBehavesLikeAnyLastPage) {
  TempDir dir;
  const std::string path = dir.file("largest", "");
  ASSERT_EQ(truncate(path.c_str(), 0xFFFFFFFF), 0);
  Opened o(path, 0xFFFFFFFF);
  EditorState& st = o.st;
  o.show(0xFFFFFF00);
  EXPECT_EQ(st.page_count, 255u);
  EXPECT_EQ(o.con.text(18).substr(0, 12), "  FFFFFFF0  ");

  st.dirty = true;  // nothing may be asked where nothing moves
  EXPECT_FALSE(page_forward(st));
  goto_byte(st, 255);
  cursor_right(st);
  cursor_right(st);
  EXPECT_FALSE(cursor_down(st));
  EXPECT_EQ(st.page_offset, 0xFFFFFF00u);
  EXPECT_EQ(cursor(o.con), (Cursor{59, 18}));
  EXPECT_EQ(o.con.text(21), "");

  // The byte past the end can be changed but is never written.
  st.page.fill(0xAA);
  EXPECT_EQ(store_page(st), "");
  EXPECT_EQ(file_length(st), 0xFFFFFFFFu);
}

TEST(Script, RunningOutEndsTheRunEvenInAPrompt) {
  Editor e(counting(16));
  e.keys("F1'1").ends_by_running_out();
  EXPECT_EQ(e.run(), 0);
}

// The fixture fails a run that ends before its script does, or that goes on
// past it, at the run's line and naming the row and where the editor was.
TEST(Script, AnEndTheTestDidNotMeanFails) {
  Editor early(counting(16));
  early.keys("X").check([](MemoryConsole&) {});
  EXPECT_NONFATAL_FAILURE(early.run("Esc first"),
                          "row \"Esc first\" ended with 1 check of its script unused; the check "
                          "on line");
  Editor late(counting(16));
  late.keys("'4");
  EXPECT_NONFATAL_FAILURE(late.run("no Esc"),
                          "row \"no Esc\" ran past its script: the editor asked for 3 keys past "
                          "the end, the first at column 14 of line 3, which read \"  00000000  40");
  Editor planned(counting(16));
  planned.keys("X").ends_by_running_out();
  EXPECT_NONFATAL_FAILURE(planned.run(), "was to end by running out of its script");
}

}  // namespace
