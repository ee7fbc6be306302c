// The write-back reaches the device: a yes is synced after the bytes are
// written, and a sync that fails is a write that failed. The editor's fsync
// calls land in the fsync below, which takes the C library's place for the
// whole program; that is why these tests are a program of their own.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "helpers.h"

namespace {

struct SyncSpy {
  std::string path;     // the file the syncs should be of
  int calls = 0;        // fsync calls on that file
  int other_calls = 0;  // fsync calls on anything else
  std::string at_sync;  // the file's bytes when it was first synced
  int fail_with = 0;    // an errno that every sync fails with; 0 syncs for real
};
SyncSpy spy;

}  // namespace

extern "C" int fsync(int fd) {
  if (!same_file(fd, spy.path)) {
    ++spy.other_calls;
  } else if (++spy.calls == 1) {
    spy.at_sync = read_all(spy.path);
  }
  if (spy.fail_with != 0) {
    errno = spy.fail_with;
    return -1;
  }
  static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace {

// A 0x300-byte file whose first byte is typed over with 41 in hex.
struct Changed {
  Editor e{counting(0x300)};
  std::string expected = counting(0x300);
  explicit Changed(int fail_with) {
    spy = SyncSpy{e.path, 0, 0, "", fail_with};
    e.keys("'4'1");
    expected[0] = 0x41;
  }
};

TEST(WriteBackSync, AYesIsSyncedAfterTheBytesAreWritten) {
  for (uint8_t answer : {uint8_t{'y'}, uint8_t{'n'}}) {
    Changed c(0);
    c.e.keys("N").con.key(answer);
    c.e.check([&](MemoryConsole&) {
      // By the next key the page is on the disk: written, then synced.
      EXPECT_EQ(spy.calls, answer == 'y' ? 1 : 0) << answer;
      if (answer == 'y') {
        EXPECT_TRUE(same_bytes(spy.at_sync, c.expected));
      }
    });
    c.e.keys("X");
    EXPECT_EQ(c.e.run(std::string(1, static_cast<char>(answer))), 0);
    EXPECT_EQ(spy.other_calls, 0);
    EXPECT_TRUE(same_bytes(read_all(spy.path), answer == 'y' ? c.expected : counting(0x300)));
  }
}

// The kernel may report a lost write only at the sync (EIO after a device
// error, ENOSPC on a full thin volume): the answer must say so.
TEST(WriteBackSync, AFailedSyncIsAFailedWrite) {
  for (int error : {EIO, ENOSPC}) {
    Changed c(error);
    c.e.keys("X'y");
    EXPECT_EQ(c.e.run(std::strerror(error)), 1) << error;
    EXPECT_EQ(spy.calls, 1) << error;
    EXPECT_EQ(c.e.con.text(21), std::string("Write failed: ") + std::strerror(error));
  }
}

// A page whose bytes the user typed back to what they were holds no change:
// its yes writes nothing and syncs nothing, so a sync that would fail cannot
// report a failed write for it. At Esc and when paging on.
TEST(WriteBackSync, AYesForNoChangeWritesAndSyncsNothing) {
  struct Case {
    const char* what;
    const char* keys;
  } cases[] = {
      {"a byte typed over with its own value", "'0'0"},
      {"a byte changed and changed back", "'4'1LL'0'0"},
      {"in the character column", "TR'ZL^A"},
  };
  for (const Case& c : cases) {
    for (const bool at_esc : {true, false}) {
      const std::string row = std::string(c.what) + (at_esc ? " at Esc" : " paging on");
      Editor e(counting(0x300));
      spy = SyncSpy{e.path, 0, 0, "", EIO};
      // Long ago, so that any write would show in the modification time.
      const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, e.path.c_str(), old, 0), 0);
      e.keys(c.keys);
      e.check([&](MemoryConsole& con) { EXPECT_EQ(con.row(3).substr(12, 5), "00 01") << row; });
      e.keys(at_esc ? "X'y" : "N'y");
      if (!at_esc) {
        e.check([&](MemoryConsole& con) {
          EXPECT_EQ(con.text(21), "") << row;
          EXPECT_EQ(shown_offset(con), "00000100") << row;
        });
        e.keys("X");
      }
      EXPECT_EQ(e.run(row), 0) << row;
      EXPECT_EQ(e.con.text(21), "") << row;
      EXPECT_EQ(spy.calls, 0) << row;
      EXPECT_TRUE(same_bytes(read_all(e.path), counting(0x300))) << row;
      struct stat after {};
      ASSERT_EQ(stat(e.path.c_str(), &after), 0);
      EXPECT_EQ(after.st_mtim.tv_sec, old[1].tv_sec) << row << ": the file was written";
    }
  }
}

}  // namespace
