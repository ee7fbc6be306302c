// Faults of the file itself, through the whole editor: reads that fail or are
// interrupted, and a file that another program shortens while it is edited.
// The editor's reads land in the pread64 below, which takes the C library's
// place for the whole program; that is why these tests are a program of their
// own. (The build asks for 64-bit file offsets everywhere, so pread is
// pread64 on every processor.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commands/search.h"
#include "helpers.h"

namespace {

// Reads of one file that fail like a bad sector: a read across the bad
// place stops short before it, a read that starts in it fails.
struct ReadFault {
  std::string path;       // the file whose reads are tampered with; empty for none
  uint64_t bad_from = 0;  // the bad place: [bad_from, bad_to)
  uint64_t bad_to = 0;
  int interruptions = 0;  // reads still to fail with EINTR before any other
  int interrupted = 0;    // reads that failed with EINTR
};
ReadFault fault;

}  // namespace

extern "C" ssize_t pread64(int fd, void* into, size_t size, off64_t offset) {
  static const auto real =
      reinterpret_cast<ssize_t (*)(int, void*, size_t, off64_t)>(dlsym(RTLD_NEXT, "pread64"));
  if (fault.path.empty() || !same_file(fd, fault.path)) return real(fd, into, size, offset);
  if (fault.interruptions > 0) {
    --fault.interruptions;
    ++fault.interrupted;
    errno = EINTR;
    return -1;
  }
  const auto from = static_cast<uint64_t>(offset);
  if (from < fault.bad_to && from + size > fault.bad_from) {
    if (from >= fault.bad_from) {
      errno = EIO;
      return -1;
    }
    size = static_cast<size_t>(fault.bad_from - from);
  }
  return real(fd, into, size, offset);
}

namespace {

const std::string READ_FAILED = std::string("Read failed: ") + std::strerror(EIO);

// The whole editor on a file whose reads fail in [bad_from, bad_to).
struct Edit : Editor {
  std::string bytes;
  Edit(const std::string& content, uint64_t bad_from, uint64_t bad_to)
      : Editor(content), bytes(content) {
    fault = ReadFault{path, bad_from, bad_to, 0, 0};
  }
  ~Edit() { fault = ReadFault{}; }
};

// The 16 lines of the page view as the hex column shows them.
std::string shown_page(const MemoryConsole& con) {
  std::string hex;
  for (int line = 3; line <= 18; ++line) hex += con.row(line).substr(12, 48);
  return hex;
}
// The same for the bytes of a page.
std::string as_shown(const std::string& page) {
  std::string hex;
  for (unsigned char b : page) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X ", b);
    hex += cell;
  }
  return hex;
}

std::string cursor_at(const MemoryConsole& con) {
  return std::to_string(con_col(con)) + "," + std::to_string(con_line(con));
}

// A page that cannot be read whole shows what came and zeros past it, says
// why, and a yes for it writes nothing.
TEST(ReadFailure, APageThatCannotBeReadIsShownAsReadAndNeverWritten) {
  struct Case {
    const char* what;
    uint32_t page, bad;
  } cases[] = {
      {"in the middle of a page", 0x100, 0x180},
      {"at a page's first byte", 0x100, 0x100},
      {"on the first page, at start-up", 0x000, 0x010},
  };
  for (const Case& c : cases) {
    Edit r(counting(0x300), c.bad, c.bad + 0x10);
    if (c.page != 0) {
      // The page before the bad place is read whole, without a word.
      r.con.then([&](MemoryConsole& con) { EXPECT_EQ(con.text(21), "") << c.what; });
      r.con.scan(SCAN_PGDN);
    }
    r.con.then([&](MemoryConsole& con) {
      EXPECT_EQ(con.text(21), READ_FAILED) << c.what;
      const size_t came = c.bad - c.page;
      EXPECT_EQ(shown_page(con),
                as_shown(r.bytes.substr(c.page, came) + std::string(PAGE_SIZE - came, '\0')))
          << c.what;
    });
    // Changed and confirmed, the page is still not written.
    r.con.keys("41");
    r.con.key(27);
    r.con.key('y');
    EXPECT_EQ(r.run(c.what), 1);
    EXPECT_EQ(r.con.text(21), "Write failed: page could not be read") << c.what;
    EXPECT_TRUE(same_bytes(read_all(r.path), counting(0x300))) << c.what;
  }
}

// A message after a longer one replaces it whole: the refused write's
// "Write failed: page could not be read" leaves no tail behind the read
// failure that follows it.
TEST(ReadFailure, TheMessageAfterALongerOneLeavesNoTail) {
  Edit r(counting(0x300), 0x100, 0x110);
  r.con.scan(SCAN_PGDN);
  r.con.keys("41");
  r.con.scan(SCAN_PGDN);  // the question for the changed page, which cannot be read
  r.con.key('y');
  r.con.then(
      [&](MemoryConsole& con) { EXPECT_EQ(con.text(21), "Write failed: page could not be read"); });
  r.con.scan(SCAN_PGUP);  // back to the page that cannot be read
  r.con.then([&](MemoryConsole& con) { EXPECT_EQ(con.text(21), READ_FAILED); });
  r.con.key(27);
  EXPECT_EQ(r.run("a read failure after a longer message"), 0);
}

// A search that cannot read up to a match says so and leaves the cursor;
// a match before the bad place is found as ever.
TEST(ReadFailure, ASearchStopsAtTheBadPlace) {
  struct Case {
    const char* what;
    uint32_t size, cursor, match;
    uint64_t bad;
    bool found;
  } cases[] = {
      {"a match past the bad place", 0x1000, 0, 0x800, 0x400, false},
      {"a match before it", 0x1000, 0, 0x200, 0x400, true},
      {"a match that runs into it", 0x1000, 0, 0x3FE, 0x400, false},
      {"a bad place in a later read", SEARCH_WINDOW + 0x1000, 0, SEARCH_WINDOW + 0x800,
       SEARCH_WINDOW + 0x400, false},
      // The reads start at aligned offsets before the search's start: a bad
      // place there is not in the search.
      {"a bad place before the start", 0x1000, 0x20, 0x800, 0x05, true},
  };
  for (const Case& c : cases) {
    std::string bytes(c.size, 'z');
    bytes.replace(c.match, 3, "XYZ");
    Edit r(bytes, c.bad, c.bad + 0x10);
    char offset[16];
    std::snprintf(offset, sizeof offset, "%X", c.cursor);
    r.con.scan(SCAN_F1);
    r.con.type_line(offset);
    std::string before;
    r.con.then([&](MemoryConsole& con) { before = cursor_at(con); });
    r.con.scan(SCAN_F2);
    r.con.type_line("\"XYZ\"");
    r.con.then([&](MemoryConsole& con) {
      const uint32_t page = c.found ? c.match & ~(PAGE_SIZE - 1) : 0;
      char shown[16];
      std::snprintf(shown, sizeof shown, "%.8X", page);
      EXPECT_EQ(con.row(3).substr(2, 8), shown) << c.what;
      if (c.found) {
        EXPECT_EQ(con.text(21), "Found") << c.what;
        const uint32_t k = c.match - page;
        EXPECT_EQ(cursor_at(con),
                  std::to_string(13 + 3 * (k % 16)) + "," + std::to_string(3 + k / 16))
            << c.what;
      } else {
        EXPECT_EQ(con.text(21), READ_FAILED) << c.what;
        EXPECT_EQ(cursor_at(con), before) << c.what;
      }
    });
    r.con.key(27);
    EXPECT_EQ(r.run(c.what), 0);
  }
}

// EINTR is no failure: the read is made again, for a page and for a search.
TEST(ReadFailure, AnInterruptedReadIsReadAgain) {
  std::string bytes(0x300, 'z');
  bytes.replace(0x250, 3, "XYZ");
  Edit r(bytes, 0, 0);
  fault.interruptions = 2;
  r.con.then([&](MemoryConsole& con) {
    EXPECT_EQ(fault.interrupted, 2);
    EXPECT_EQ(con.text(21), "");
    EXPECT_EQ(shown_page(con), as_shown(bytes.substr(0, PAGE_SIZE)));
    fault.interruptions = 2;
  });
  r.con.scan(SCAN_F2);
  r.con.type_line("\"XYZ\"");
  r.con.then([&](MemoryConsole& con) {
    EXPECT_EQ(fault.interrupted, 4);
    EXPECT_EQ(con.text(21), "Found");
    EXPECT_EQ(con.row(3).substr(2, 8), "00000200");
    EXPECT_EQ(shown_page(con), as_shown(bytes.substr(0x200, PAGE_SIZE)));
  });
  r.con.key(27);
  EXPECT_EQ(r.run(), 0);
}

// Another program shortens the file between the load and the yes: nothing is
// written past its new end, and a page that reaches past it is not written at
// all.
TEST(ShortenedFile, AWriteNeverLengthensIt) {
  struct Case {
    const char* what;
    uint32_t page, cut_to;
    bool written;
  } cases[] = {
      {"the page lies past the new end", 0x200, 0x100, false},
      {"the new end cuts through the page", 0x200, 0x280, false},
      {"the page lies before the new end", 0x100, 0x200, true},
  };
  for (const Case& c : cases) {
    for (bool at_esc : {true, false}) {
      Edit r(counting(0x300), 0, 0);
      for (uint32_t p = 0; p < c.page; p += PAGE_SIZE) r.con.scan(SCAN_PGDN);
      r.con.keys("41");
      r.con.then([&](MemoryConsole&) { ASSERT_EQ(truncate(r.path.c_str(), c.cut_to), 0); });
      const std::string line21 = c.written ? "" : "Write failed: file is now shorter";
      if (!at_esc) {
        // Leaving the page: the reason stays on the next one.
        r.con.scan(SCAN_PGUP);
        r.con.key('y');
        r.con.then([&](MemoryConsole& con) { EXPECT_EQ(con.text(21), line21) << c.what; });
      }
      r.con.key(27);
      if (at_esc) r.con.key('y');
      EXPECT_EQ(r.run(c.what), at_esc && !c.written ? 1 : 0);
      EXPECT_EQ(r.con.text(21), line21) << c.what;
      std::string expected = counting(c.cut_to);
      if (c.written) expected[c.page] = 0x41;
      EXPECT_TRUE(same_bytes(read_all(r.path), expected)) << c.what << (at_esc ? " at Esc" : "");
    }
  }
}

// The file shrinks before a page is loaded: the page says that it came
// short, and a yes for it writes nothing, whatever the file's new length.
TEST(ShortenedFile, APageReadShortSaysSoAndIsNeverWritten) {
  struct Case {
    const char* what;
    uint32_t cut_to;
  } cases[] = {
      {"the new end cuts through the page", 0x180},
      {"the page lies past the new end", 0x100},
  };
  for (const Case& c : cases) {
    Edit r(counting(0x300), 0, 0);
    r.con.then([&](MemoryConsole&) { ASSERT_EQ(truncate(r.path.c_str(), c.cut_to), 0); });
    r.con.scan(SCAN_PGDN);
    r.con.then([&](MemoryConsole& con) {
      EXPECT_EQ(con.text(21), "Read failed: file is now shorter") << c.what;
    });
    r.con.keys("41");
    r.con.key(27);
    r.con.key('y');
    EXPECT_EQ(r.run(c.what), 1);
    EXPECT_EQ(r.con.text(21), "Write failed: file is now shorter") << c.what;
    EXPECT_TRUE(same_bytes(read_all(r.path), counting(c.cut_to))) << c.what;
  }
}

}  // namespace
