#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "screen/terminal.h"

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) then fails with EFBIG and is
  // reported like any refused write; SIGXFSZ would end the editor instead,
  // with the page unwritten, no word why and the terminal left raw.
  std::signal(SIGXFSZ, SIG_IGN);
  TerminalConsole con;
  return run_editor(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, con);
}
