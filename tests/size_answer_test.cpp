// Tests of the size answer: the reports that answer the size question and
// those that only look like one, alone and among the other input.
#include "screen/size_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_names.h"
#include "printers.h"
#include "screen/key_input.h"

using namespace key_names;

namespace {

// A report alone, and whether each of its beginnings may still grow into one.
TEST(SizeAnswer, ReportsAndTheirBeginnings) {
  const struct {
    std::string bytes;
    int lines, columns;  // 0: no answer
  } cases[] = {
      {"\x1b[30;100R", 30, 100}, {"\x1b[1;1R", 1, 1},
      {"\x1b[1;17R", 1, 17},     {"\x1b[99999;99999R", 99999, 99999},
      {"\x1b[1;2R", 0, 0},       {"\x1b[1;16R", 0, 0},  // F3 with a modifier
      {"\x1b[100000;80R", 0, 0}, {"\x1b[30;100", 0, 0},
      {"\x1b[;100R", 0, 0},      {"\x1b[30;R", 0, 0},
      {"\x1b[?30;100R", 0, 0},   {"\x1b[30;100;1R", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    int lines = 0, columns = 0;
    EXPECT_EQ(is_size_answer(c.bytes, lines, columns), c.lines != 0);
    if (c.lines != 0) {
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(columns, c.columns);
      for (size_t k = 1; k < c.bytes.size(); ++k)
        EXPECT_TRUE(begins_size_answer(c.bytes.substr(0, k))) << "after " << k << " bytes";
    }
  }
  for (const std::string not_begun : {"x", "\x1b[?", "\x1b[;", "\x1b[3;;", "\x1b[3a"})
    EXPECT_FALSE(begins_size_answer(not_begun)) << shown(not_begun);
}

// The answer to the size question among what came: the last report that
// can be the window's corner, never one inside a paste or a key of its form;
// the bytes around it stay as keys.
TEST(SizeAnswer, TakenFromAmongTheInput) {
  const struct {
    std::string bytes;
    int lines, columns;  // 0: no answer
    std::vector<Key> left;
  } cases[] = {
      {"\x1b[30;100R", 30, 100, {}},
      {"4\x1b[30;100R1", 30, 100, {ch('4'), ch('1')}},
      {"\x1b[1;2R", 0, 0, {NONE}},  // Shift+F3
      {"\x1b[1;5R\x1b[30;100R\x1b[1;2R", 30, 100, {NONE, NONE}},
      {"\x1b[12;40R\x1b[30;100R", 30, 100, {NONE}},  // a reply the terminal held
      {"\x1b[10000;100R", 10000, 100, {}},
      {"\x1b[99999;99999R", 99999, 99999, {}},
      {"\x1b[100000;80R", 0, 0, {NONE}},
      {"\x1b[1;17R", 1, 17, {}},
      {"\x1b[200~\x1b[30;100R\x1b[201~", 0, 0, pasted("\x1b[30;100R")},
      {"\x1b[30;10", 0, 0, {}},
  };
  const KeyInput::Clock::time_point start{std::chrono::seconds(1000)};
  for (const auto& c : cases) {
    SCOPED_TRACE(shown(c.bytes));
    KeyInput input;
    input.add(c.bytes, start);
    int lines = 0, columns = 0;
    EXPECT_EQ(input.take_size_reply(lines, columns), c.lines != 0);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(columns, c.columns);
    std::vector<Key> got;
    for (KeyInput::Next n{}; (n = input.next(start)).ready();) got.push_back(n.key);
    EXPECT_EQ(got, c.left);
  }
}

}  // namespace
