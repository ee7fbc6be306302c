// The editor's entry and main loop.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "editor/state.h"

// Runs the whole editor on the console: takes the file name from `args` (the
// words after the program's name) or asks for it on `in`, edits the file until
// Esc, and returns the exit status. Start-up messages go to `out`.
int run_editor(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               Console& con);
