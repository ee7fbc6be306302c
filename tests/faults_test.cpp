// Faults from outside the editor over the in-memory console: names that
// would be control sequences on the terminal, and a file that another program
// moves, deletes or replaces while it is being edited. The terminal faults
// (signals, hang-ups, suspend, resize) are in faults_e2e.sh.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "helpers.h"

namespace {

// The error line shows a name as given, except bytes that a terminal could
// take for a control: C0 controls, DEL, C1 controls and bytes that are not
// UTF-8 text, each as \xNN.
TEST(ErrorLine, NamesCannotReachTheTerminalAsControls) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"plain-name.bin", "plain-name.bin"},
      {"%s%n%x%%.bin", "%s%n%x%%.bin"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {"tab\there\nnew\rline\x7f", "tab\\x09here\\x0Anew\\x0Dline\\x7F"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
      {"csi\xc2\x9b"
       "31m",
       "csi\\xC2\\x9B31m"},  // U+009B, the C1 CSI, in UTF-8
      {"lone\x9b"
       "31m",
       "lone\\x9B31m"},                  // the 8-bit CSI byte
      {"cut\xe2\x82", "cut\\xE2\\x82"},  // a character cut short
      {"overlong\xc0\xaf", "overlong\\xC0\\xAF"},
      {"surrogate\xed\xa0\x80", "surrogate\\xED\\xA0\\x80"},
      {"past\xf4\x90\x80\x80", "past\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"latin1-\xe9t\xe9", "latin1-\\xE9t\\xE9"},
  };
  TempDir dir;
  const std::string banner = "Tavisk V1.00\nFile to edit: ";
  for (const Case& c : cases) {
    const std::string path = (dir.path() / c.name).string();
    const std::string line =
        "Error opening File " + (dir.path() / c.shown).string() + ": No such file or directory\n";
    Editor given, typed;
    RunResult r = given.run_with({path}, "", c.shown);
    EXPECT_EQ(r.status, 1) << c.shown;
    EXPECT_EQ(r.out, line) << c.shown;
    if (c.name.find('\n') == std::string::npos) {  // a typed name ends at the line feed
      r = typed.run_with({}, path + "\n", c.shown);
      EXPECT_EQ(r.out, banner + line) << c.shown;
    }
  }
  // A name that opens shows as it is in the status line's cells; the
  // terminal renderer shows their unprintable bytes as "?".
  Editor e("x", "a\x1b[31m%s");
  e.keys("X");
  EXPECT_EQ(e.run(), 0);
  EXPECT_EQ(e.con.row(19).substr(11, 9), " a\x1b[31m%s");
}

// Another program renames, deletes or replaces the file while it is open. A
// file that is still the one the name named, under another name or one more,
// is edited on and written; once the name names another file (one renamed
// over it, as editors and checkouts do) or the file has no name left, a yes
// writes nothing and says so, as the change would reach no file anyone
// looks at.
TEST(FileMoved, WritesGoOnlyToTheFileTheNameNamed) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& dir)> act;
    bool refused;
  } cases[] = {
      {"renamed",
       [](const std::string& path, const std::string& dir) {
         std::rename(path.c_str(), (dir + "/moved").c_str());
       },
       false},
      {"deleted, another name kept",
       [](const std::string& path, const std::string& dir) {
         link(path.c_str(), (dir + "/kept").c_str());
         unlink(path.c_str());
       },
       false},
      {"replaced",
       [](const std::string& path, const std::string& dir) {
         std::ofstream(dir + "/new", std::ios::binary) << "new file";
         std::rename((dir + "/new").c_str(), path.c_str());
       },
       true},
      // The opened file keeps a name, so only the name's own file tells.
      {"replaced, another name kept",
       [](const std::string& path, const std::string& dir) {
         link(path.c_str(), (dir + "/kept").c_str());
         std::ofstream(dir + "/new", std::ios::binary) << "new file";
         std::rename((dir + "/new").c_str(), path.c_str());
       },
       true},
      {"deleted", [](const std::string& path, const std::string&) { unlink(path.c_str()); }, true},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string dir = tmp.path().string();
    const std::string path = tmp.file("f.bin", counting(0x300));
    const int opened = open(path.c_str(), O_RDONLY);  // the file itself, whatever its names
    const std::string failure = c.refused ? "Write failed: file was deleted or replaced" : "";
    Editor e;
    e.check([&](MemoryConsole&) { c.act(path, dir); });
    // Byte 0 in hex, then Page Down: the offer, yes, and the next page read
    // from the opened file; then byte 0x101 (the cursor moved on) and Esc, yes.
    e.keys("'4'1N'y");
    e.check([&](MemoryConsole& m) {
      EXPECT_EQ(m.row(3).substr(12, 5), "00 01") << c.what;
      EXPECT_EQ(m.text(21), failure) << c.what;
    });
    e.keys("'4'2X'y");
    EXPECT_EQ(e.run_with({path}, "", c.what).status, c.refused ? 1 : 0) << c.what;
    EXPECT_EQ(e.con.text(21), failure) << c.what;
    std::string expected = counting(0x300);
    if (!c.refused) {
      expected[0] = 0x41;
      expected[0x101] = 0x42;
    }
    std::string bytes(0x400, '\0');
    bytes.resize(static_cast<size_t>(std::max<ssize_t>(0, pread(opened, bytes.data(), 0x400, 0))));
    close(opened);
    EXPECT_TRUE(same_bytes(bytes, expected)) << c.what;
    if (std::string(c.what).starts_with("replaced")) {
      EXPECT_EQ(read_all(path), "new file") << c.what;
    }
  }
}

// A name that is no file with a fixed length is refused before anything opens
// it for writing: a FIFO's reader would see a writer come and go (POLLHUP,
// which Linux reports only after a writer has been there), as a device would
// act on the open.
TEST(ErrorLine, RefusedNamesAreNotOpenedForWriting) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Editor e;
  RunResult r = e.run_with({fifo});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error opening File " + fifo + ": Illegal seek\n");
  pollfd p{reader, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a writer opened the FIFO";
  close(reader);
}

// A typed name holding a NUL names no file: it is refused whole, never cut
// at the NUL to edit another file.
TEST(ErrorLine, TypedNameWithANulIsRefused) {
  TempDir dir;
  const std::string path = dir.file("z.bin", "untouched");
  Editor e;
  RunResult r = e.run_with({}, path + std::string("\0-x\n", 4));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Tavisk V1.00\nFile to edit: Error opening File " + path +
                       "\\x00-x: Invalid argument\n");
  EXPECT_FALSE(e.con.opened());
  EXPECT_EQ(read_all(path), "untouched");
}

}  // namespace
