// The memory baseline: a C++ program that does next to nothing with the
// standard library, built with the same flags as the editor.
#include <iostream>

int main() {
  std::cout << "\x1b[?25h" << std::flush;
  return 0;
}
