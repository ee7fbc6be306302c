// Random editing sessions from fixed seeds, a few thousand keys each: arrows,
// paging, Tab, digits and other characters, F1 and F2 with random answers,
// F3, answers at the write-back question (Esc among them), now and then a
// user break, and Esc to end the session. At every key the screen must agree with a model of the
// page buffer (tests/models/session_model.h), and after the session the file must be the
// original with exactly the confirmed pages written over it. Now and then another program
// writes to the file, shortens it, replaces it or deletes it between keys. The files are
// small ones and sparse ones of up to 4 GiB and past it, in every width of the offsets.
#include <gtest/gtest.h>

#include "helpers.h"
#include "tests/models/session_model.h"

namespace {

// Another program's change to the editor's file, through the descriptor
// `opened` on it or by its name.
void alter(const Editor& e, int opened, const session::FileChange& change) {
  switch (change.kind) {
    case session::FileChange::write:
      ASSERT_EQ(pwrite(opened, change.bytes.data(), change.bytes.size(),
                       static_cast<off_t>(change.offset)),
                static_cast<ssize_t>(change.bytes.size()));
      break;
    case session::FileChange::shorten:
      ASSERT_EQ(ftruncate(opened, static_cast<off_t>(change.offset)), 0);
      break;
    case session::FileChange::replace:
      ASSERT_EQ(std::rename(e.dir.file("new", "another file").c_str(), e.path.c_str()), 0);
      break;
    case session::FileChange::remove: ASSERT_EQ(unlink(e.path.c_str()), 0); break;
  }
}

struct Case {
  uint32_t seed;
  uint64_t size;
  int lines;
};
void PrintTo(const Case& c, std::ostream* out) {
  *out << "seed " << c.seed << ", " << c.size << " bytes, " << c.lines << " lines";
}

// Sessions one after another, each on the file as the one before left it and
// ended by an Esc that comes at random, until about 3000 keys were typed.
void run_sessions(const Case& c) {
  SCOPED_TRACE("seed " + std::to_string(c.seed));
  SeededChoices source(c.seed, 3 * 3000);  // about three choices per key
  session::FileImage file = session::start_file(c.seed, c.size);
  int writes = 0;
  while (source.more()) {
    session::Watch watch(file, source, [](const std::string& what) { ADD_FAILURE() << what; });
    Editor e("", "session.bin", c.lines);
    // The file the editor opens, whatever another program does to its name.
    const int opened = open(e.path.c_str(), O_RDWR);
    ASSERT_TRUE(file.store(opened)) << "cannot make the file";
    watch.start(e.con, [&](const session::FileChange& change) { alter(e, opened, change); });
    const int status = e.run();
    ASSERT_EQ(status, watch.status()) << "after " << watch.trail();
    file = session::contents(opened);
    close(opened);
    ASSERT_EQ(difference(file, watch.expected()), "") << "after " << watch.keys() << " keys";
    // A violation ends a session at once: the next would take no choices.
    if (::testing::Test::HasFailure()) return;
    writes += watch.writes();
  }
  EXPECT_GT(writes, 0) << "no page was confirmed";
}

TEST(Session, RandomKeysLoseNothing) {
  const Case cases[] = {
      {1, 0x300, 24}, {2, 0x2A5, 21}, {3, 0x100, 25}, {4, 0, 24}, {5, 0x1234, 22}, {6, 1, 24},
  };
  for (const Case& c : cases) run_sessions(c);
}

// Sparse files: the largest that offsets of 8 digits and the 32-bit reading
// of F1 serve, and sizes just past 4 GiB, 64 GiB and 1 TiB and the largest
// that ext4 holds, in 9, 10 and 11 digits. The searches through their zeros
// that would run long are broken.
class SparseSession : public ::testing::TestWithParam<Case> {};

TEST_P(SparseSession, RandomKeysLoseNothing) {
  const Case& c = GetParam();
  {
    TempDir dir;
    if (dir.sparse("probe", c.size).empty())
      GTEST_SKIP() << "this file system holds no file of " << c.size << " bytes";
  }
  run_sessions(c);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SparseSession,
                         ::testing::Values(Case{7, 0xFFFFFFFF, 24}, Case{8, 0x1000002A5, 24},
                                           Case{9, 0x1000000100, 22}, Case{10, 0x10000001234, 25},
                                           Case{11, 0xFFFFFFFF000, 24}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           char name[32];
                           std::snprintf(name, sizeof name, "Bytes%llX",
                                         static_cast<unsigned long long>(param.param.size));
                           return std::string(name);
                         });

}  // namespace
