// Files past 4 GiB through the whole editor: offsets as wide as the size
// needs, and paging, go-to, the write-back and the search in 64 bits. The
// files are sparse: zeros without the disk space.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "helpers.h"
#include "printers.h"

namespace {

struct Size {
  uint64_t bytes;
  int digits;  // of the offsets and the size
};
// The smallest size of nine digits that is not a multiple of the page, and
// sizes of ten and eleven digits, the last as long as ext4 allows.
constexpr Size SIZES[] = {{0x100001000, 9}, {0x1000000000, 10}, {0xFFFFFFFF000, 11}};

// An offset as the page lines show it in columns 1-11: right-aligned to
// column 10 with a blank after it, or in all eleven columns.
std::string offset_field(uint64_t offset, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(offset));
  const std::string hex = text;
  return digits == 11 ? hex : std::string(10 - hex.size(), ' ') + hex + " ";
}
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}
const std::string ZEROS = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  ................";
const std::string PAGE_ATTRS =
    std::string(11, 'i') + std::string(49, 'n') + "i" + std::string(16, 'n') + "iin";

// A sparse file of `size` bytes for the editor, or a skip where the file
// system cannot hold one.
#define SPARSE_EDITOR(e, size)                                 \
  Editor e;                                                    \
  if (truncate(e.path.c_str(), static_cast<off_t>(size)) != 0) \
  GTEST_SKIP() << "this file system holds no file of " << hex(size) << " bytes"

void put(const std::string& path, uint64_t offset, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}
std::string get(const std::string& path, uint64_t offset, size_t n) {
  std::string bytes(n, '\0');
  const int fd = open(path.c_str(), O_RDONLY);
  bytes.resize(static_cast<size_t>(
      std::max<ssize_t>(0, pread(fd, bytes.data(), n, static_cast<off_t>(offset)))));
  close(fd);
  return bytes;
}

// The first frame and the last page in the size's width; on the last page
// nothing moves on, and no F1 answer at or past the end moves anything or
// asks about the changed page.
TEST(LargeFile, FramesLastPageAndAnswersPastTheEnd) {
  for (const Size& s : SIZES) {
    const std::string row = hex(s.bytes);
    SPARSE_EDITOR(e, s.bytes);
    const uint64_t last_page = s.bytes - PAGE_SIZE;
    e.check([&](MemoryConsole& c) {
      EXPECT_EQ(c.text(3), offset_field(0, s.digits) + ZEROS);
      EXPECT_EQ(c.text(18), offset_field(0xF0, s.digits) + ZEROS);
      for (int line : {3, 18}) EXPECT_EQ(c.attrs(line), PAGE_ATTRS) << "line " << line;
      EXPECT_EQ(c.text(19),
                "      File: f.bin                         Mode: Read+Write   Bytes: " + row);
      EXPECT_EQ(c.attrs(19), std::string(79, 'i') + "n");
    });
    e.goto_offset(hex(s.bytes - 1)).keys("'1");  // the last byte, changed
    const auto on_the_last_byte = [&](MemoryConsole& c) {
      EXPECT_EQ(c.text(3), offset_field(last_page, s.digits) + ZEROS);
      EXPECT_EQ(c.text(18).substr(0, 11), offset_field(last_page + 0xF0, s.digits));
      EXPECT_EQ(c.text(18).substr(11, 48), ZEROS.substr(0, 45) + " 10");
      EXPECT_EQ(cursor(c), (Cursor{59, 18}));
      EXPECT_EQ(c.text(21), "");
    };
    e.check(on_the_last_byte);
    e.keys("NDR").check(on_the_last_byte);
    for (const std::string& answer : {std::string("-1"), std::string(18, 'F'), hex(s.bytes)})
      e.goto_offset(answer).check(on_the_last_byte);
    e.keys("X'n");
    EXPECT_EQ(e.run(row), 0) << row;
    EXPECT_EQ(get(e.path, s.bytes - 1, 2), std::string(1, '\0')) << row;
  }
}

// A byte typed past 4 GiB is written there, not at its offset modulo 2^32.
TEST(LargeFile, WriteLandsAtItsOffset) {
  for (const Size& s : SIZES) {
    const std::string row = hex(s.bytes);
    SPARSE_EDITOR(e, s.bytes);
    const uint64_t at = s.bytes - 0xF0;  // line 4 of the last page
    const uint64_t wrapped = at & 0xFFFFFFFF;
    put(e.path, wrapped, "LOW!");
    e.goto_offset(hex(at)).keys("'A'B'C'D");
    e.check([&](MemoryConsole& c) {
      EXPECT_EQ(c.text(4).substr(0, 17), offset_field(at, s.digits) + " AB CD");
    });
    e.keys("X'y");
    EXPECT_EQ(e.run(row), 0) << row;
    EXPECT_EQ(get(e.path, at - 1, 4), std::string("\0\xAB\xCD\0", 4)) << row;
    EXPECT_EQ(get(e.path, wrapped, 4), "LOW!") << row;
    EXPECT_EQ(std::filesystem::file_size(e.path), s.bytes) << row;
  }
}

// A search from past 4 GiB finds the pattern there, not a copy at the same
// offset modulo 2^32, and F3 goes on to the next one.
TEST(LargeFile, SearchAndRepeatPastFourGiB) {
  for (const Size& s : SIZES) {
    const std::string row = hex(s.bytes);
    SPARSE_EDITOR(e, s.bytes);
    const uint64_t first = s.bytes - 0x1F0 + 3, second = s.bytes - 0x20;
    for (uint64_t at : {first & 0xFFFFFFFF, first, second}) put(e.path, at, "Tavisk");
    e.goto_offset(hex(s.bytes - 0x1000)).find("\"Tavisk\"");
    e.check([&](MemoryConsole& c) {
      EXPECT_EQ(c.text(21), "Found");
      EXPECT_EQ(c.text(3).substr(0, 11), offset_field(s.bytes - 0x200, s.digits));
      EXPECT_EQ(cursor(c), (Cursor{22, 4}));  // byte 0x13
    });
    e.keys("F3").check([&](MemoryConsole& c) {
      EXPECT_EQ(c.text(21), "Found");
      EXPECT_EQ(c.text(3).substr(0, 11), offset_field(s.bytes - 0x100, s.digits));
      EXPECT_EQ(cursor(c), (Cursor{13, 17}));  // byte 0xE0
    });
    e.keys("F3").check([&](MemoryConsole& c) {
      EXPECT_EQ(c.text(21), "Not found");
      EXPECT_EQ(cursor(c), (Cursor{13, 17}));
    });
    e.keys("X");
    EXPECT_EQ(e.run(row), 0) << row;
  }
}

// An F1 answer of nine digits is read in the width the file's size needs:
// in 32 bits up to a size of FFFFFFFF, where it saturates at 7FFFFFFF; in
// 64 bits beyond, where it lies past the end of a 4 GiB file and inside a
// longer one.
TEST(LargeFile, GoToReadsTheAnswerInTheSizesWidth) {
  struct Case {
    uint64_t size;
    int digits;
    uint64_t page;  // shown after the answer
    Cursor at;
  } cases[] = {
      {0xFFFFFFFF, 8, 0x7FFFFF00, {58, 18}},    // byte 0x7FFFFFFF
      {0x100000000, 9, 0, {13, 3}},             // past the end: nothing moves
      {0x200000000, 9, 0x123456700, {40, 11}},  // byte 0x123456789
  };
  for (const Case& c : cases) {
    const std::string row = hex(c.size);
    SPARSE_EDITOR(e, c.size);
    e.goto_offset("123456789").check([&](MemoryConsole& con) {
      EXPECT_EQ(con.text(3).substr(0, 11), offset_field(c.page, c.digits)) << row;
      EXPECT_EQ(cursor(con), c.at) << row;
      EXPECT_EQ(con.text(21), "") << row;
    });
    e.keys("X");
    EXPECT_EQ(e.run(row), 0) << row;
  }
}

// Sparse files of the longest size opened, 2^44 - 1 bytes, and of one byte
// more, which is refused; few file systems hold them (not ext4), tmpfs does.
TEST(LargeFile, TheLongestFileOpensAndOneByteMoreIsRefused) {
  constexpr uint64_t LONGEST = 17592186044415;  // 0xFFFFFFFFFFF
  constexpr uint64_t TOO_LONG = 17592186044416;
  std::optional<TempDir> dir;
  std::string longest, too_long;
  for (const std::filesystem::path& base :
       {std::filesystem::temp_directory_path(), std::filesystem::path("/dev/shm")}) {
    if (!std::filesystem::is_directory(base)) continue;
    dir.emplace(base);
    longest = dir->sparse("longest", LONGEST);
    too_long = dir->sparse("too_long", TOO_LONG);
    if (!longest.empty() && !too_long.empty()) break;
  }
  if (longest.empty() || too_long.empty())
    GTEST_SKIP() << "no file system here holds a file of 2^44 bytes";

  Editor opened;
  opened.check([](MemoryConsole& c) {
    EXPECT_EQ(c.text(19).substr(61), "Bytes: FFFFFFFFFFF");
    EXPECT_EQ(c.text(3), offset_field(0, 11) + ZEROS);
  });
  opened.keys("X");
  EXPECT_EQ(opened.run_with({longest}).status, 0);

  Editor refused;
  const RunResult r = refused.run_with({too_long});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error opening File " + too_long + ": File too large\n");
  EXPECT_FALSE(refused.con.opened());
}

}  // namespace
