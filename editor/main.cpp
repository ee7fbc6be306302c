#include <iostream>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "screen/terminal.h"

int main(int argc, char** argv) {
  TerminalConsole con;
  return run_editor(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, con);
}
