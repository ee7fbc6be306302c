// Go to offset, pattern entry and the forward search: their readings as
// tables, the search against a plain reference, and the commands through the
// whole editor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "commands/goto_offset.h"
#include "commands/pattern.h"
#include "commands/scan.h"
#include "commands/search.h"
#include "helpers.h"
#include "printers.h"

namespace {

TEST(ParseHex, Readings) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"1A3", 0x1A3},
      {"0x20", 0x20},
      {" 20", 0x20},
      {"20h", 0x20},
      {"\t7", 7},
      {"\n\v\f\r 7", 7},
      {"xyz", 0},
      {"   ", 0},
      {"x20", 0},
      {"-", 0},
      {"0x", 0},
      {"0X1f", 0x1F},
      {"- 5", 0},
      {"+5", 5},
      {"+-5", 0},
      {"FFFFFFFF", 0xFFFFFFFF},
      {"8FFFFF41", 0x8FFFFF41},
      {"ffffffff", 0xFFFFFFFF},
      {"1FFFFFFFF", 0x7FFFFFFF},
      {"-1FFFFFFFF", 0x80000000},
      {"100000000", 0x7FFFFFFF},
      {"000000001", 1},
      {"0000000000000000abc", 0xABC},
      {"-1", 0xFFFFFFFF},
      {"-FFFFFFFF", 1},
      {"-0x10", 0xFFFFFFF0},
      {"12 34", 0x12},
      {"12\xC0", 0x12},
      {"0x0x5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex(c.text), c.value) << '"' << c.text << '"';
}

// The 64-bit reading, for files past 4 GiB: the same rules at 2^64.
TEST(ParseHex, Readings64) {
  struct Case {
    const char* text;
    uint64_t value;
  } cases[] = {
      {"100000F10", 0x100000F10},
      {"1FFFFFFFF", 0x1FFFFFFFF},
      {"FFFFFFFFFFFFFFFF", UINT64_MAX},
      {"10000000000000000", 0x7FFFFFFFFFFFFFFF},
      {"-1FFFFFFFFFFFFFFFF", 0x8000000000000000},
      {"00000000000000000001", 1},
      {"-1", UINT64_MAX},
      {"-FFFFFFFFFFFFFFFF", 1},
      {"-0x10", 0xFFFFFFFFFFFFFFF0},
      {" +0x8FFFFF41h", 0x8FFFFF41},
      {"xyz", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex64(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParsePattern, Readings) {
  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"\"ABC\",0D,0A", {0x41, 0x42, 0x43, 0x0D, 0x0A}},
      {"4D,5A", {0x4D, 0x5A}},
      {"\"MZ\"", {0x4D, 0x5A}},
      {"41 42", {0x41}},
      {"123", {0x23}},
      {"zz", {0x00}},
      {"\"a,b\"", {0x61, 0x2C, 0x62}},
      {"\"abc", {0x61, 0x62, 0x63}},
      {"\"\"", {}},
      {"", {}},
      {",,,", {}},
      {"0D\"x\"0A", {0x0D, 0x78, 0x0A}},
      {"\"AB\" ,0D", {0x41, 0x42, 0x00, 0x0D}},
      {" \"A\"", {0x00, 0x41}},
      {"\"A\" \"B\"", {0x41, 0x00, 0x42}},
      {" ", {0x00}},
      {"-1", {0xFF}},
      {"0x41", {0x41}},
      {"8FFFFF41", {0x41}},
      {"A\"B", {0x0A, 0x42}},
      {"1,,2", {0x01, 0x02}},
      {",1,2,", {0x01, 0x02}},
  };
  for (const Case& c : cases) {
    uint8_t out[PATTERN_CAPACITY];
    const size_t n = parse_pattern(c.text, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.text;
  }
  // The longest answer: 79 characters never give more than 79 bytes.
  uint8_t out[PATTERN_CAPACITY];
  EXPECT_EQ(parse_pattern(std::string(79, ','), out), 0u);
  EXPECT_EQ(parse_pattern("\"" + std::string(78, 'q'), out), 78u);
}

// The first match by the plain definition.
int64_t naive_find(const std::string& bytes, uint64_t start, const std::string& pattern) {
  if (start >= bytes.size()) return -1;
  auto it = std::search(bytes.begin() + static_cast<ptrdiff_t>(start), bytes.end(), pattern.begin(),
                        pattern.end());
  return it == bytes.end() ? -1 : it - bytes.begin();
}

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// find_bytes on hay[from..), as an offset into hay or -1.
int64_t find_in(const std::string& hay, size_t from, const std::string& pattern,
                SearchTally* tally = nullptr) {
  const uint8_t* base = bytes_of(hay) + from;
  const uint8_t* hit =
      find_bytes(base, hay.size() - from, bytes_of(pattern), pattern.size(), tally);
  return hit ? hit - bytes_of(hay) : -1;
}

TEST(FindBytes, AgreesWithThePlainDefinition) {
  std::mt19937 rng(7);
  // Small and large amounts of two- and three-letter text, where near misses
  // are common and the filter often gives way; every pattern length; starts
  // at every alignment; matches planted near the end, where the last vector
  // overlaps the one before.
  for (size_t length = 1; length <= PATTERN_CAPACITY; ++length) {
    for (int round = 0; round < 24; ++round) {
      const char letters = static_cast<char>(2 + round % 2);
      const size_t size = round % 4 == 0 ? 20000 : rng() % 700;
      std::string hay(size, 'a'), pattern(length, 'a');
      for (char& c : hay) c = static_cast<char>('a' + rng() % letters);
      for (char& c : pattern) c = static_cast<char>('a' + rng() % letters);
      if (round % 3 == 1 && size >= length)
        hay.replace(size - length - rng() % std::min<size_t>(size - length + 1, 40), length,
                    pattern);
      const size_t from = std::min<size_t>(size, rng() % 64);
      ASSERT_EQ(find_in(hay, from, pattern), naive_find(hay, from, pattern))
          << "length " << length << " size " << size << " from " << from;
    }
  }
}

// Random text over the two letters x and y in which `pattern` never stands,
// then the pattern: for the patterns below, wherever the filter looks, two
// bytes of the pattern are there about every fourth place.
std::string without_then_with(const std::string& pattern, size_t size, std::mt19937& rng) {
  const char letters[2] = {'x', 'y'};
  std::string hay;
  while (hay.size() < size) {
    char c = letters[rng() % 2];
    // The other letter where this one would complete the pattern.
    if (hay.size() + 1 >= pattern.size() &&
        hay.compare(hay.size() + 1 - pattern.size(), pattern.size() - 1, pattern, 0,
                    pattern.size() - 1) == 0 &&
        c == pattern.back()) {
      c = c == letters[0] ? letters[1] : letters[0];
    }
    hay += c;
  }
  return hay + pattern;
}

TEST(FindBytes, TheLinearSearchTakesOverOnlyWhereTheFilterFails) {
  std::mt19937 rng(5);
  std::string random(1 << 20, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  std::string two_letters(1 << 20, 'A');
  for (char& c : two_letters) c = rng() % 2 ? 'A' : 'B';
  // Without a vector unit the filter is memchr on one byte: a pattern whose
  // rare byte it cannot pick may go to the linear search there.
  const bool vector = std::string(search_vector_unit()) != "none";
  struct Case {
    const char* what;
    std::string hay, pattern;
    bool fallback;  // whether the linear search must take over
  } cases[] = {
      {"xyx", without_then_with("xyx", 1 << 20, rng), "xyx", true},
      {"xyyx", without_then_with("xyyx", 1 << 20, rng), "xyyx", true},
      {"xyxxy", without_then_with("xyxxy", 1 << 20, rng), "xyxxy", true},
      {"A B NUL in random A and B", two_letters + std::string("AB\0", 3), std::string("AB\0", 3),
       true},
      {"4 bytes in random bytes", random + "\x7F\xE1\x3C\x5B", "\x7F\xE1\x3C\x5B", false},
      {"00 01 00 in zeros", std::string(1 << 20, '\0') + std::string("\0\1\0", 3),
       std::string("\0\1\0", 3), false},
      {"77 A then B in A", std::string(1 << 20, 'A') + "B", std::string(77, 'A') + "B", false},
      {"38 A, B, 39 A in A", std::string(1 << 20, 'A') + "B" + std::string(39, 'A'),
       std::string(38, 'A') + "B" + std::string(39, 'A'), !vector},
  };
  for (const Case& c : cases) {
    SearchTally tally;
    EXPECT_EQ(find_in(c.hay, 0, c.pattern, &tally), naive_find(c.hay, 0, c.pattern)) << c.what;
    EXPECT_EQ(tally.fallbacks > 0, c.fallback) << c.what;
    // The filter's full comparisons stay a small share of the places.
    EXPECT_LT(tally.verified, 64 + c.hay.size() / 16) << c.what;
  }
}

TEST(SearchFile, AgreesWithThePlainDefinitionAcrossWindows) {
  TempDir dir;
  std::mt19937 rng(11);
  for (size_t length : {1, 2, 3, 4, 5, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 78, 79}) {
    // A little over two reads of a two-letter alphabet, with the pattern
    // across the first read boundary and, for some, at the very end.
    std::string bytes(2 * SEARCH_WINDOW + rng() % 5000, 'a');
    for (char& c : bytes) c = rng() % 4 == 0 ? 'b' : 'a';
    std::string pattern(length, 'a');
    for (char& c : pattern) c = rng() % 4 == 0 ? 'b' : 'a';
    pattern.back() = 'c';
    bytes.replace(SEARCH_WINDOW - rng() % length, length, pattern);
    if (length % 2) bytes.replace(bytes.size() - length, length, pattern);
    Opened o(dir.file(std::to_string(length), bytes), static_cast<uint32_t>(bytes.size()));
    o.pattern(pattern);
    const uint64_t size = bytes.size();
    // Starts on and off the read alignment, and just before, on and after
    // the match across the boundary.
    for (uint64_t start :
         {uint64_t{0}, uint64_t{1}, uint64_t{4095}, uint64_t{4097}, uint64_t{SEARCH_WINDOW - 100},
          uint64_t{SEARCH_WINDOW - length}, uint64_t{SEARCH_WINDOW - length + 1},
          uint64_t{SEARCH_WINDOW - 1}, uint64_t{SEARCH_WINDOW + 1}, size - length,
          size - length + 1, size - 1, size}) {
      std::optional<uint32_t> hit = search_file(o.st, start).at;
      ASSERT_EQ(hit ? int64_t{*hit} : -1, naive_find(bytes, start, pattern))
          << length << " from " << start;
    }
  }
}

TEST(SearchFile, MatchRightAfterAFailedAttemptAcrossAWindow) {
  // AAB with A A A B at start + 254..257: the attempt at 254 fails on its
  // third byte; the match at 255 must still be found.
  TempDir dir;
  for (size_t boundary : {size_t{256}, SEARCH_WINDOW}) {
    std::string bytes(boundary + 1024, 'z');
    bytes.replace(boundary - 2, 4, "AAAB");
    Opened o(dir.file("f", bytes), static_cast<uint32_t>(bytes.size()));
    o.pattern("AAB");
    EXPECT_EQ(search_file(o.st, 0).at, std::optional<uint32_t>(boundary - 1));
  }
}

TEST(GotoOffset, Answers) {
  struct Case {
    uint32_t size;
    std::string answer;
    std::string page;
    Cursor at;
  } cases[] = {
      {0x400, "1A3", "00000100", {22, 13}},
      {0x400, "0x20", "00000000", {13, 5}},
      {0x400, " 20", "00000000", {13, 5}},
      {0x400, "20h", "00000000", {13, 5}},
      {0x400, "3FF", "00000300", {58, 18}},
      {0x400, "400", "00000000", {16, 3}},  // at the end: refused
      {0x400, "-1", "00000000", {16, 3}},
      {0x400, "", "00000000", {16, 3}},
      {0x400, "xyz", "00000000", {13, 3}},  // no digits read as 0
      {0x400, "   ", "00000000", {13, 3}},
      {0, "0", "00000000", {16, 3}},  // nothing to go to in an empty file
  };
  for (const Case& c : cases) {
    const std::string row = "\"" + c.answer + "\" in " + std::to_string(c.size) + " bytes";
    Editor e(counting(c.size));
    e.keys("2RF1");  // two Rights, so that staying put shows
    e.check([](MemoryConsole& con) {
      EXPECT_EQ(con.text(21), "New Offset:");
      EXPECT_EQ(cursor(con), (Cursor{13, 21}));
    });
    e.con.type_line(c.answer);
    e.check([&](MemoryConsole& con) {
      EXPECT_EQ(shown_offset(con), c.page);
      EXPECT_EQ(cursor(con), c.at);
      EXPECT_EQ(con.text(21), "");
    });
    e.keys("X");
    EXPECT_EQ(e.run(row), 0) << row;
  }
}

TEST(GotoOffset, InAsciiModeAndThroughTheOffer) {
  Editor e(counting(0x400));
  e.keys("T'Q");  // a change on page 0
  e.goto_offset("1A3");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), QUESTION);
    EXPECT_EQ(shown_offset(con), "00000000");
  });
  e.keys("'y");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(shown_offset(con), "00000100");
    EXPECT_EQ(cursor(con), (Cursor{65, 13}));
  });
  // Within the page: no reload and no question, the change stays on the screen.
  e.keys("'R");
  e.goto_offset("110");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(cursor(con), (Cursor{62, 4}));
    EXPECT_EQ(con.row(13)[64], 'R');
    EXPECT_EQ(con.text(21), "");
  });
  e.keys("X'n");
  EXPECT_EQ(e.run(), 0);
  std::string expected = counting(0x400);
  expected[0] = 'Q';
  EXPECT_TRUE(same_bytes(e.file(), expected));
}

std::string with_marks() {
  // "MZ" at 0x10, 0x180 and 0x181 (overlapping "MZMZ" is not: MZ at 0x180 and 0x182).
  std::string bytes(0x300, '\0');
  bytes.replace(0x10, 2, "MZ");
  bytes.replace(0x180, 4, "MZMZ");
  return bytes;
}

TEST(Find, StepsFromMatchToMatch) {
  Editor e(with_marks());
  e.find("4D,5A");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "Found");
    EXPECT_EQ(con.attrs(21).substr(0, 12), std::string(12, 'n'));
    EXPECT_EQ(cursor(con), (Cursor{13, 4}));
  });
  e.keys("F3");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(shown_offset(con), "00000100");
    EXPECT_EQ(cursor(con), (Cursor{13, 11}));
  });
  e.keys("F3");
  e.check([](MemoryConsole& con) { EXPECT_EQ(cursor(con), (Cursor{19, 11})); });
  e.keys("F3");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "Not found");
    EXPECT_EQ(cursor(con), (Cursor{19, 11}));
  });
  // The same pattern typed as text, in ASCII mode, after a restart: the
  // pattern outlives it.
  e.keys("^CTF3");
  e.check([](MemoryConsole& con) { EXPECT_EQ(cursor(con), (Cursor{62, 4})); });
  e.find("\"MZ\"");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(cursor(con), (Cursor{62, 11}));
    EXPECT_EQ(con.text(21), "Found");
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
}

TEST(Find, SearchesTheFileNotTheUnwrittenPage) {
  std::string bytes(0x300, '\0');
  bytes.replace(0x180, 2, "MZ");
  Editor e(bytes);
  // MZ typed at 0x20 but not written is not found; the file's MZ on the next
  // page is, after the offer of the changed page.
  e.goto_offset("20");
  e.keys("'4'D'5'A");
  e.goto_offset("0");
  e.find("\"MZ\"");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), QUESTION);
    EXPECT_EQ(shown_offset(con), "00000000");
  });
  e.keys("'n");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(shown_offset(con), "00000100");
    EXPECT_EQ(cursor(con), (Cursor{13, 11}));
    EXPECT_EQ(con.text(21), "Found");
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(same_bytes(e.file(), bytes));
}

TEST(Find, RefusedWriteBackStaysInSight) {
  // The match is on another page; the changed page's write is refused, and
  // its reason, not "Found", is what line 21 then says.
  std::string bytes(0x300, '\0');
  bytes.replace(0x280, 2, "MZ");
  Editor e(bytes);
  FileSizeLimit limit(0x100);
  e.keys("N'4'1");
  e.find("\"MZ\"");
  e.keys("'y");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "Write failed: File too large");
    EXPECT_EQ(shown_offset(con), "00000200");
    EXPECT_EQ(cursor(con), (Cursor{13, 11}));
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(same_bytes(e.file(), bytes));
}

TEST(Find, EmptyPatternAndTheLastByte) {
  Editor e(with_marks());
  e.find("");  // no pattern: no search
  e.keys("F3");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "");
    EXPECT_EQ(cursor(con), (Cursor{13, 3}));
    EXPECT_EQ(con.refreshes(), 0);
  });
  // From the file's last byte, and from a byte past the end of a shorter
  // last page, there is nothing more.
  e.goto_offset("2FF");
  e.find("0");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "Not found");
    EXPECT_EQ(cursor(con), (Cursor{58, 18}));
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);

  Editor shorter(std::string(0x210, '\0'));
  shorter.goto_offset("200");
  shorter.keys("D");  // past the end of the file
  shorter.find("0");
  shorter.check([](MemoryConsole& con) {
    EXPECT_EQ(con.text(21), "Not found");
    EXPECT_EQ(cursor(con), (Cursor{13, 4}));
  });
  shorter.keys("X");
  EXPECT_EQ(shorter.run(), 0);
}

TEST(Find, ShowsSearchingAndStopsOnABreak) {
  Editor e(with_marks());
  bool seen = false;
  e.con.on_refresh([&](MemoryConsole& con) {
    if (con.text(21) != "Searching...") return;
    seen = true;
    EXPECT_EQ(con.attrs(21).substr(0, 12), std::string(12, 'b'));
    EXPECT_EQ(cursor(con), (Cursor{13, 21}));
    con.break_now();
  });
  e.keys("N");
  e.find("4D");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(shown_offset(con), "00000000");
    EXPECT_EQ(con.text(21), "");
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
  EXPECT_TRUE(seen);
}

// A clock for the search that moves on 100 ms at every reading.
struct SteppingClock {
  static inline std::chrono::steady_clock::time_point now{};
  static std::chrono::steady_clock::time_point step() {
    return now += std::chrono::milliseconds(100);
  }
  decltype(search_clock) saved = search_clock;
  SteppingClock() { search_clock = step; }
  ~SteppingClock() { search_clock = saved; }
};

TEST(Find, LongScanShowsProgressThenTheSpecifiedPicture) {
  // Holes of a sparse file read as zeros: a scan for an absent byte through
  // 4 GiB of them, on a clock that makes every read take 100 ms.
  TempDir dir;
  const std::string path = dir.file("sparse", "");
  ASSERT_EQ(truncate(path.c_str(), 0xFFFFFFFF), 0);
  Opened o(path, 0xFFFFFFFF);
  o.pattern("\x01");
  std::vector<std::string> shown;
  o.con.on_refresh([&](MemoryConsole& con) {
    shown.push_back(con.text(21));
    EXPECT_EQ(cursor(con), (Cursor{13, 21}));
  });
  {
    SteppingClock clock;
    find_next(o.st);
  }
  EXPECT_EQ(o.con.row(21), "Not found" + std::string(71, ' '));
  EXPECT_EQ(cursor(o.con), (Cursor{13, 3}));
  // "Searching...", then the percentage every 250 ms after the first 500,
  // rising to 99 %, then the answer.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.front(), "Searching...");
  int last = -1;
  for (size_t i = 1; i + 1 < shown.size(); ++i) {
    ASSERT_TRUE(shown[i].starts_with("Searching... ")) << shown[i];
    ASSERT_EQ(shown[i].back(), '%') << shown[i];
    const int percent = std::stoi(shown[i].substr(13));
    EXPECT_GE(percent, last);
    last = percent;
  }
  EXPECT_GE(last, 99);
}

// Ctrl+C in the middle of a scan through many read windows: the scan stops
// at the end of the window it is in, shows no more progress, and the
// editor starts again at the first page.
TEST(Find, BreakInTheMiddleOfALongScanStopsIt) {
  Editor e("");
  ASSERT_EQ(truncate(e.path.c_str(), 256 * SEARCH_WINDOW), 0);  // holes, read as zeros
  SteppingClock clock;
  int broke_at = -1;  // the percentage shown when the break came
  std::string after;  // progress shown after it
  e.con.on_refresh([&](MemoryConsole& con) {
    const std::string line = con.text(21);
    if (!line.starts_with("Searching... ")) return;
    if (broke_at >= 0) {
      if (after.empty()) after = line;
      return;
    }
    broke_at = std::stoi(line.substr(13));
    con.break_now();
  });
  e.keys("N").find("01");
  e.check([](MemoryConsole& con) {
    EXPECT_EQ(shown_offset(con), "00000000");
    EXPECT_EQ(cursor(con), (Cursor{13, 3}));
    EXPECT_EQ(con.text(21), "");
  });
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
  EXPECT_GT(broke_at, 0) << "no progress was shown, so the break came before the scan";
  EXPECT_LT(broke_at, 50);
  EXPECT_EQ(after, "") << "the scan went on after the break";
}

TEST(Find, NothingAfterTheLastByteOfTheLargestFile) {
  TempDir dir;
  const std::string path = dir.file("sparse", "");
  ASSERT_EQ(truncate(path.c_str(), 0xFFFFFFFF), 0);
  Opened o(path, 0xFFFFFFFF);
  o.show(0xFFFFFF00);
  o.pattern(std::string(1, '\0'));
  for (int col : {55, 58}) {  // the file's last byte, and the one past it
    con_goto(o.con, col, 18);
    find_next(o.st);
    EXPECT_EQ(o.con.text(21), "Not found");
    EXPECT_EQ(o.st.page_offset, 0xFFFFFF00u);
  }
}

}  // namespace
