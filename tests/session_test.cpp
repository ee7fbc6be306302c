// Random editing sessions from fixed seeds, a few thousand keys each: arrows,
// paging, Tab, digits and other characters, F1 and F2 with random answers,
// F3, answers at the write-back question (Esc among them), now and then a
// user break, and Esc to end the session. At every key the screen must agree with a model of the
// page buffer (tests/models/session_model.h), and after the session the file must be the
// original with exactly the confirmed pages written over it. Now and then another program
// writes to the file, shortens it, replaces it or deletes it between keys.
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
  size_t size;
  int lines;
};

TEST(Session, RandomKeysLoseNothing) {
  const Case cases[] = {
      {1, 0x300, 24}, {2, 0x2A5, 21}, {3, 0x100, 25}, {4, 0, 24}, {5, 0x1234, 22}, {6, 1, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    // Even seeds get a file of four letters, so that searches find them often.
    std::mt19937 bytes(c.seed + 1000);
    std::string original(c.size, '\0');
    for (char& b : original)
      b = static_cast<char>(c.seed % 2 == 0 ? 'A' + bytes() % 4 : bytes() & 0xFF);
    // Sessions one after another, each on the file as the one before left
    // it and ended by an Esc that comes at random, until about 3000 keys
    // were typed.
    SeededChoices source(c.seed, 3 * 3000);  // about three choices per key
    std::string file = original;
    int writes = 0;
    while (source.more()) {
      session::Watch watch(file, source, [](const std::string& what) { ADD_FAILURE() << what; });
      Editor e(file, "session.bin", c.lines);
      // The file the editor opens, whatever another program does to its name.
      const int opened = open(e.path.c_str(), O_RDWR);
      watch.start(e.con, [&](const session::FileChange& change) { alter(e, opened, change); });
      const int status = e.run();
      ASSERT_EQ(status, watch.status()) << "after " << watch.trail();
      file = session::contents(opened);
      close(opened);
      ASSERT_TRUE(same_bytes(file, watch.expected())) << "after " << watch.keys() << " keys";
      writes += watch.writes();
    }
    EXPECT_GT(writes, 0) << "no page was confirmed";
  }
}

}  // namespace
