// How GoogleTest prints the values the tests compare, so that a failure shows
// the value and not its bytes. Every test file that compares them includes
// this header: a printer that only some files of a program saw would give
// GoogleTest's print template two bodies, of which the link keeps either.
#pragma once

#include <ostream>

#include "screen/console.h"

// In Key's own namespace, the global one, where GoogleTest's lookup finds it.
inline void PrintTo(const Key& k, std::ostream* os) {
  *os << "{" << int{k.ch} << ", 0x" << std::hex << int{k.scan} << std::dec
      << (k.pasted ? ", pasted}" : "}");
}

// Where the console's cursor is, as the tests compare it.
struct Cursor {
  int col, line;
  bool operator==(const Cursor&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Cursor& c) {
  return os << "(" << c.col << "," << c.line << ")";
}
