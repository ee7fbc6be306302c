// The whole editor over the in-memory console: frame, page view, paging,
// cursor moves, byte editing, the write-back and start-up.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "editor/cursor.h"
#include "editor/open_file.h"
#include "editor/page.h"
#include "editor/view.h"
#include "helpers.h"

namespace {

const std::string TITLE = "        ***                      Tavisk V1.00                       ***";
const std::string HEADER =
    "   Offset   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  0123456789ABCDEF";
const std::string COMMANDS =
    "  Commands: F1-Offset   F2-Find   F3-Repeat Find   TAB-Hex/ASCII   ESC-Exit";
const std::string FRAME_ATTRS = std::string(79, 'i') + "n";
const std::string PAGE_ATTRS =
    std::string(11, 'i') + std::string(49, 'n') + "i" + std::string(16, 'n') + "iin";
const std::string QUESTION = "Write patched Sector (y/n)";  // as text() trims it

// Keys in a short notation: an optional count, then R L U D (arrows), T (Tab),
// N (Page Down), P (Page Up), E (Enter), X (Esc), or 'c to type the character c.
void script(MemoryConsole& con, std::string_view keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    int count = 0;
    while (i < keys.size() && keys[i] >= '0' && keys[i] <= '9')
      count = count * 10 + (keys[i++] - '0');
    count = std::max(count, 1);
    for (int n = 0; n < count; ++n) {
      switch (keys[i]) {
        case 'R': con.scan(SCAN_RIGHT); break;
        case 'L': con.scan(SCAN_LEFT); break;
        case 'U': con.scan(SCAN_UP); break;
        case 'D': con.scan(SCAN_DOWN); break;
        case 'N': con.scan(SCAN_PGDN); break;
        case 'P': con.scan(SCAN_PGUP); break;
        case 'T': con.key(9); break;
        case 'E': con.key(13); break;
        case 'X': con.key(27); break;
        case '\'': con.key(static_cast<uint8_t>(keys[i + 1])); break;
        default: ADD_FAILURE() << "bad key notation " << keys[i];
      }
    }
    if (keys[i] == '\'') ++i;
  }
}

// The offset that line 3 shows.
std::string shown_offset(const MemoryConsole& con) { return con.row(3).substr(2, 8); }

struct Cursor {
  int col, line;
  bool operator==(const Cursor&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Cursor& c) {
  return os << "(" << c.col << "," << c.line << ")";
}
Cursor cursor(const MemoryConsole& con) { return {con_col(con), con_line(con)}; }

// A file, a console and one run of the editor on them.
struct Session {
  TempDir dir;
  std::string path;
  MemoryConsole con{24};
  explicit Session(const std::string& bytes, const std::string& name = "dump.bin")
      : path(dir.file(name, bytes)) {}
  int run_editor() { return run(con, {path}).status; }
  std::string file() const { return read_all(path); }
};

TEST(Frame, FirstPictureLinesAndAttributes) {
  Session s(counting(300));
  bool checked = false;
  s.con.then([&](MemoryConsole& c) {
    checked = true;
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
  s.con.scan(SCAN_PGDN);
  s.con.then([&](MemoryConsole& c) {
    // The second page of a 300-byte file: 44 bytes, then zeros.
    EXPECT_EQ(c.text(3),
              "  00000100  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ................");
    EXPECT_EQ(c.text(5),
              "  00000120  20 21 22 23 24 25 26 27 28 29 2A 2B 00 00 00 00   !\"#$%&'()*+....");
    EXPECT_EQ(c.text(18),
              "  000001F0  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................");
  });
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_TRUE(checked);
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
    Session s(std::string(16, 'x'), c.name);
    s.run_editor();
    EXPECT_EQ(s.con.text(19), c.status) << c.name;
    EXPECT_EQ(s.con.text(20), c.name.size() == 70 ? "nn" + COMMANDS.substr(2) : COMMANDS);
  }
  // The name is what follows the last slash of the path it was opened by.
  Session s(std::string(16, 'x'));
  MemoryConsole con;
  run(con, {(s.dir.path() / "." / "dump.bin").string()});
  EXPECT_EQ(con.text(19).substr(0, 21), "      File: dump.bin ");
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
    Session s(counting(c.size));
    script(s.con, c.keys);
    s.con.then([&](MemoryConsole& con) {
      EXPECT_EQ(shown_offset(con), c.offset) << c.size << " " << c.keys;
      EXPECT_EQ(cursor(con), (Cursor{13, 3}));
    });
    EXPECT_EQ(s.run_editor(), 0);
    EXPECT_TRUE(same_bytes(s.file(), counting(c.size)));
  }
}

TEST(Paging, EmptyFileShowsZeros) {
  Session s("");
  s.run_editor();
  EXPECT_EQ(s.con.text(3),
            "  00000000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................");
  EXPECT_EQ(s.con.text(19).substr(61), "Bytes: 00000000");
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
    Session s(counting(0x300));
    script(s.con, c.keys);
    s.con.then([&](MemoryConsole& con) {
      EXPECT_EQ(cursor(con), c.at) << c.keys;
      EXPECT_EQ(shown_offset(con), c.offset) << c.keys;
      EXPECT_EQ(con.text(21), "") << c.keys;
    });
    EXPECT_EQ(s.run_editor(), 0);
  }
}

TEST(Cursor, WalksOntoBytesPastTheEnd) {
  Session s(counting(0x210));
  script(s.con, "32DD5R");
  s.con.then([](MemoryConsole& con) {
    EXPECT_EQ(shown_offset(con), "00000200");
    EXPECT_EQ(cursor(con), (Cursor{20, 4}));
  });
  EXPECT_EQ(s.run_editor(), 0);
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
    Session s(counting(0x300));
    script(s.con, c.keys);
    const bool pages = c.old_offset != c.new_offset;
    if (pages) {
      s.con.then([&](MemoryConsole& con) {
        EXPECT_EQ(con.text(21), QUESTION) << c.keys;
        EXPECT_EQ(cursor(con), (Cursor{28, 21})) << c.keys;
        EXPECT_EQ(shown_offset(con), c.old_offset) << c.keys;
      });
      s.con.key('n');
    }
    s.con.then([&](MemoryConsole& con) {
      EXPECT_EQ(con.text(21), "") << c.keys;
      EXPECT_EQ(shown_offset(con), c.new_offset) << c.keys;
      EXPECT_EQ(cursor(con), c.after) << c.keys;
    });
    s.con.key(27);
    if (!pages) s.con.key('n');
    EXPECT_EQ(s.run_editor(), 0);
    EXPECT_FALSE(s.con.ran_out()) << c.keys;
    EXPECT_TRUE(same_bytes(s.file(), counting(0x300))) << c.keys;
  }
}

TEST(Cursor, NoOfferWhereNothingMoves) {
  // First byte of the file and last byte of the last page: dirty, but nothing
  // to page to, so nothing is asked until Esc.
  for (std::string keys : {"'4T'AL", "'4TTU", "15D31R'0R", "15D31R'0D"}) {
    Session s(counting(0x100));
    script(s.con, keys);
    s.con.then([&](MemoryConsole& con) {
      EXPECT_EQ(con.text(21), "") << keys;
      EXPECT_EQ(shown_offset(con), "00000000") << keys;
    });
    s.con.key(27);
    s.con.then([&](MemoryConsole& con) { EXPECT_EQ(con.text(21), QUESTION) << keys; });
    s.con.key('n');
    EXPECT_EQ(s.run_editor(), 0);
    EXPECT_FALSE(s.con.ran_out()) << keys;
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
    Session s(c.bytes);
    script(s.con, c.keys);
    s.con.then([&](MemoryConsole& con) {
      EXPECT_EQ(con.row(3).substr(12, 5), c.line3) << c.keys;
      EXPECT_EQ(cursor(con), c.at) << c.keys;
    });
    // Esc asks only about a changed page: a question where none belongs
    // would run past the script, one left out would leave the 'n' unused.
    s.con.key(27);
    if (c.dirty) s.con.key('n');
    EXPECT_EQ(s.run_editor(), 0);
    EXPECT_FALSE(s.con.ran_out()) << c.keys;
  }
}

TEST(Editing, CharacterColumnFollowsHexEdits) {
  Session s(std::string(16, '\0'));
  script(s.con, "'4'1'7'e");
  s.con.then([](MemoryConsole& con) { EXPECT_EQ(con.row(3).substr(61, 3), "A~."); });
  s.con.key(27);
  s.con.key('y');
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_TRUE(same_bytes(s.file(), std::string("A~") + std::string(14, '\0')));
}

TEST(Editing, AsciiModeStoresEveryCode) {
  Session s(std::string(8, '\0'));
  script(s.con, "T'A'z");
  s.con.key(13);
  s.con.key(8);
  s.con.key(0xE9);
  s.con.key(1);
  s.con.then([](MemoryConsole& con) {
    EXPECT_EQ(con.row(3).substr(12, 18), "41 7A 0D 08 E9 01 ");
    EXPECT_EQ(con.row(3).substr(61, 8), "Az......");
    EXPECT_EQ(cursor(con), (Cursor{68, 3}));
  });
  s.con.key(27);
  s.con.key('y');
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_TRUE(same_bytes(s.file(), std::string("Az\r\b\xE9\x01\0\0", 8)));
}

TEST(WriteBack, Answers) {
  struct Case {
    std::vector<Key> answer;
    bool written;
  } cases[] = {
      {{{'y', 0}}, true},
      {{{'Y', 0}}, true},
      {{{10, 0}}, true},
      {{{'n', 0}}, false},
      {{{'N', 0}}, false},
      {{{27, 0}}, false},
      // Enter, function and cursor keys and other characters do not answer.
      {{{13, 0}, {0, SCAN_F1}, {0, SCAN_UP}, {'x', 0}, {0, 0}, {'y', 0}}, true},
      {{{13, 0}, {0, SCAN_PGDN}, {' ', 0}, {'n', 0}}, false},
  };
  for (const Case& c : cases) {
    Session s(counting(0x200));
    script(s.con, "'4'1N");
    for (size_t i = 0; i < c.answer.size(); ++i) {
      s.con.then([&](MemoryConsole& con) {
        EXPECT_EQ(con.text(21), QUESTION);
        EXPECT_EQ(cursor(con), (Cursor{28, 21}));
        EXPECT_EQ(shown_offset(con), "00000000");  // the old page, while it is asked for
      });
      s.con.key(c.answer[i].ch);
      if (c.answer[i].scan) s.con.scan(c.answer[i].scan);
    }
    s.con.then([](MemoryConsole& con) {
      EXPECT_EQ(con.text(21), "");
      EXPECT_EQ(shown_offset(con), "00000100");
      EXPECT_EQ(cursor(con), (Cursor{16, 3}));
    });
    s.con.key(27);
    EXPECT_EQ(s.run_editor(), 0);
    std::string expected = counting(0x200);
    if (c.written) expected[0] = 0x41;
    EXPECT_TRUE(same_bytes(s.file(), expected)) << int{c.answer.back().ch};
    EXPECT_FALSE(s.con.ran_out());
  }
}

TEST(WriteBack, WritesOnlyTheBytesReadFromTheFile) {
  // The second page of a 300-byte file holds 44 bytes; 64 are overtyped.
  Session s(counting(300));
  script(s.con, "NT64'Z");
  s.con.then([](MemoryConsole& con) { EXPECT_EQ(con.text(6).substr(61), "ZZZZZZZZZZZZZZZZ"); });
  script(s.con, "X'y");
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_TRUE(same_bytes(s.file(), counting(256) + std::string(44, 'Z')));
}

TEST(WriteBack, EmptyFileStaysEmpty) {
  Session s("");
  script(s.con, "'4'1X'y");
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_TRUE(same_bytes(s.file(), ""));
  EXPECT_EQ(s.con.text(21), "");
}

TEST(WriteBack, RefusedChangeIsGoneAfterPaging) {
  Session s(counting(0x200));
  script(s.con, "'4'1N'nP");
  s.con.then([](MemoryConsole& con) { EXPECT_EQ(con.row(3).substr(12, 5), "00 01"); });
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_TRUE(same_bytes(s.file(), counting(0x200)));
}

TEST(WriteBack, EscOffersTheChangedPage) {
  Session s(counting(0x200));
  script(s.con, "N'F'FX");
  s.con.then([](MemoryConsole& con) { EXPECT_EQ(con.text(21), QUESTION); });
  s.con.key('y');
  EXPECT_EQ(s.run_editor(), 0);
  std::string expected = counting(0x200);
  expected[0x100] = '\xFF';
  EXPECT_TRUE(same_bytes(s.file(), expected));
  EXPECT_EQ(s.con.text(21), "");
}

TEST(WriteBack, RefusedWriteIsReported) {
  Session s(counting(0x300));
  FileSizeLimit limit(0x200);
  // A refused write while paging: the message stays on the next page.
  script(s.con, "2N'4'1P'y");
  s.con.then([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "Write failed: File too large");
    EXPECT_EQ(shown_offset(con), "00000100");
  });
  // Below the limit the write goes through and the message goes away.
  script(s.con, "'4'1N'y");
  s.con.then([](MemoryConsole& con) { EXPECT_EQ(con.text(21), ""); });
  // A refused write at Esc ends with status 1.
  script(s.con, "'4'1X'y");
  EXPECT_EQ(s.run_editor(), 1);
  EXPECT_EQ(s.con.text(21), "Write failed: File too large");
  EXPECT_EQ(cursor(s.con), (Cursor{1, 23}));
  std::string expected = counting(0x300);
  expected[0x101] = 0x41;
  EXPECT_TRUE(same_bytes(s.file(), expected));
}

// A write failure's reason is longer than the texts that follow it on line
// 21: each of them clears the line first, so none ends in the reason's tail.
TEST(WriteBack, TextsAfterARefusedWriteClearItsReason) {
  Session s(counting(0x300));
  FileSizeLimit limit(0x200);
  const auto line21_is = [&](const std::string& text) {
    s.con.then([text](MemoryConsole& con) { EXPECT_EQ(con.text(21), text); });
  };
  const std::string refused = "N'4'1P'y";  // a change on page 200 refused on the way back
  script(s.con, "2N'4'1P'y");
  line21_is("Write failed: File too large");
  s.con.scan(SCAN_F1);
  line21_is("New Offset:");
  script(s.con, "E" + refused);
  s.con.scan(SCAN_F2);
  line21_is("Find:");
  s.con.type_line("0A,0B");
  line21_is("Found");
  script(s.con, refused);
  s.con.scan(SCAN_F3);
  line21_is("Found");
  script(s.con, refused + "'4'1X");
  line21_is(QUESTION);
  s.con.key('n');
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_FALSE(s.con.ran_out());
  EXPECT_EQ(s.con.unread(), 0u);
}

// A long answer's echo runs on below line 21; it goes with the answer.
TEST(Prompt, LongAnswerLeavesNothingBelowLine21) {
  Session s(counting(0x100));
  s.con.scan(SCAN_F2);
  s.con.type_line(std::string(79, 'Q'));
  s.con.then([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "Not found");
    EXPECT_EQ(con.text(22), "");
  });
  s.con.key(27);
  EXPECT_EQ(s.run_editor(), 0);
}

// Runs `body` where the file's permissions really refuse writing: as root,
// in a child that has dropped to the unprivileged user. Returns its text.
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

TEST(WriteBack, ReadOnlyFile) {
  Session s(counting(0x200));
  chmod(s.dir.path().c_str(), 0755);
  chmod(s.path.c_str(), 0444);
  std::string seen = without_privilege([&] {
    std::string lines;
    MemoryConsole con(24);
    script(con, "'4'1N'y");
    con.then([&](MemoryConsole& c) { lines += c.text(21) + "|"; });
    // The page read again shows the file's bytes, not the change.
    script(con, "P");
    con.then([&](MemoryConsole& c) { lines += c.row(3).substr(12, 5) + "|"; });
    script(con, "'4'1X'y");
    int status = run(con, {s.path}).status;
    return lines + con.text(19).substr(42, 16) + "|" + std::to_string(status);
  });
  EXPECT_EQ(seen, "Write failed: file is read only|00 01|Mode: Read Only |1");
  EXPECT_TRUE(same_bytes(s.file(), counting(0x200)));
}

TEST(UserBreak, RestartsAtTheFirstPage) {
  Session s(counting(0x300));
  // Changed, in ASCII mode on the second page: the break drops it all.
  script(s.con, "NT3R'A");
  s.con.user_break();
  s.con.then([](MemoryConsole& con) {
    EXPECT_EQ(con.text(1), TITLE);
    EXPECT_EQ(shown_offset(con), "00000000");
    EXPECT_EQ(cursor(con), (Cursor{13, 3}));
    EXPECT_EQ(con.text(21), "");
  });
  // Hex mode again, and the dropped change is not offered.
  script(s.con, "'4'1");
  s.con.then([](MemoryConsole& con) { EXPECT_EQ(con.row(3).substr(12, 5), "41 01"); });
  s.con.user_break();
  script(s.con, "N");
  s.con.then([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "");
    EXPECT_EQ(con.row(3).substr(12, 11), "00 01 02 03");
  });
  s.con.key(27);
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_FALSE(s.con.ran_out());
  EXPECT_TRUE(same_bytes(s.file(), counting(0x300)));
}

TEST(UserBreak, DuringTheQuestionWritesNothing) {
  Session s(counting(0x300));
  script(s.con, "'4'1N");
  s.con.user_break();
  s.con.then([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "");
    EXPECT_EQ(shown_offset(con), "00000000");
    EXPECT_EQ(con.row(3).substr(12, 5), "00 01");
  });
  // Esc then asks nothing: the change is gone.
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_EQ(s.con.unread(), 0u);
  EXPECT_TRUE(same_bytes(s.file(), counting(0x300)));
}

TEST(UserBreak, BeforeTheEditorStartsEndsWithZero) {
  Session s(counting(16));
  s.con.break_now();
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_EQ(s.con.waits(), 0);

  MemoryConsole con;
  con.break_now();
  RunResult r = run(con, {}, s.path + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(con.opened());
}

TEST(Shutdown, EscLeavesThePictureAndTheCursorOnTheNextToLastLine) {
  Session s(counting(0x300));
  script(s.con, "N3DX");
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_TRUE(s.con.closed());
  EXPECT_EQ(cursor(s.con), (Cursor{1, 23}));
  EXPECT_EQ(s.con.text(1), TITLE);
  EXPECT_EQ(shown_offset(s.con), "00000100");
  EXPECT_FALSE(s.con.ran_out());
}

TEST(StartUp, FileNameAndOpening) {
  TempDir dir;
  const std::string file = dir.file("f.bin", counting(16));
  const std::string missing = (dir.path() / "missing").string();
  const std::string fifo = (dir.path() / "fifo").string();
  mkfifo(fifo.c_str(), 0600);
  const std::string banner = "Tavisk V1.00\nFile to edit: ";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    bool edits;  // the editor came up on the file
  } cases[] = {
      {{file}, "", 0, "", true},
      {{}, file + "\n", 0, banner, true},
      {{file, file}, file + "\n", 0, banner, true},  // two arguments: asked as if none
      {{}, file, 0, banner, true},                   // the last line without its newline
      {{}, "\n" + file + "\n", 0, banner, false},    // an empty answer
      {{}, "", 0, banner, false},                    // the end of input
      {{""}, "", 1, "Error opening File : No such file or directory\n", false},
      {{},
       " " + file + "\n",
       1,
       banner + "Error opening File  " + file + ": No such file or directory\n",
       false},
      {{missing}, "", 1, "Error opening File " + missing + ": No such file or directory\n", false},
      {{dir.path().string()},
       "",
       1,
       "Error opening File " + dir.path().string() + ": Is a directory\n",
       false},
      {{fifo}, "", 1, "Error opening File " + fifo + ": Illegal seek\n", false},
  };
  for (const Case& c : cases) {
    MemoryConsole con;
    RunResult r = run(con, c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(con.opened(), c.edits) << c.input;
    if (c.edits) {
      EXPECT_EQ(con.text(19).substr(0, 17), "      File: f.bin");
    }
  }
}

TEST(StartUp, SizeLimit) {
  // Sparse files: one as long as offsets go, one a byte longer.
  TempDir dir;
  const std::string largest = dir.file("largest", "");
  const std::string too_large = dir.file("too_large", "");
  ASSERT_EQ(truncate(largest.c_str(), 0xFFFFFFFF), 0);
  ASSERT_EQ(truncate(too_large.c_str(), 0x100000000), 0);
  MemoryConsole con;
  EXPECT_EQ(run(con, {largest}).status, 0);
  EXPECT_EQ(con.text(19).substr(61), "Bytes: FFFFFFFF");
  MemoryConsole refused;
  RunResult r = run(refused, {too_large});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error opening File " + too_large + ": File too large\n");
  EXPECT_FALSE(refused.opened());
}

TEST(StartUp, ConsoleRefusedAfterTheFileOpened) {
  TempDir dir;
  MemoryConsole con;
  con.fail_open("Terminal too small: 80x21 needed, 70x24 found");
  RunResult r = run(con, {dir.file("f", "x")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Terminal too small: 80x21 needed, 70x24 found\n");
}

// The last page of a file as long as offsets go: paging and moves stop there
// as on any last page, and no offset sum wraps to the start of the file.
TEST(LargestFile, LastPageBehavesLikeAnyLastPage) {
  TempDir dir;
  const std::string path = dir.file("largest", "");
  ASSERT_EQ(truncate(path.c_str(), 0xFFFFFFFF), 0);
  MemoryConsole con(24);
  EditorState st(con);
  st.path = path;
  st.file = open(path.c_str(), O_RDWR);
  st.writable = true;
  st.file_size = 0xFFFFFFFF;
  std::string error;
  ASSERT_TRUE(screen_setup(st, error));
  draw_frame(st);
  st.page_offset = 0xFFFFFF00;
  load_page(st);
  draw_page(st);
  EXPECT_EQ(st.page_count, 255u);
  EXPECT_EQ(con.text(18).substr(0, 12), "  FFFFFFF0  ");

  st.dirty = true;  // nothing may be asked where nothing moves
  EXPECT_FALSE(page_forward(st));
  goto_byte(st, 255);
  cursor_right(st);
  cursor_right(st);
  EXPECT_FALSE(cursor_down(st));
  EXPECT_EQ(st.page_offset, 0xFFFFFF00u);
  EXPECT_EQ(con_col(con), 59);
  EXPECT_EQ(con_line(con), 18);
  EXPECT_EQ(con.text(21), "");

  // The byte past the end can be changed but is never written.
  st.page.fill(0xAA);
  EXPECT_EQ(store_page(st), "");
  EXPECT_EQ(file_length(st), 0xFFFFFFFFu);
  close(st.file);
}

TEST(Script, RunningOutEndsTheRunEvenInAPrompt) {
  Session s(counting(16));
  s.con.scan(SCAN_F1);
  s.con.keys("1");
  EXPECT_EQ(s.run_editor(), 0);
  EXPECT_TRUE(s.con.ran_out());
}

}  // namespace
