// The editor's entry and main loop.
#pragma once

#include <string>
#include <vector>

#include "editor/state.h"

// Runs the whole editor on the console: takes the file name from `args` (the
// words after the program's name) or asks for it, reading it from descriptor
// `in`, edits the file until Esc, and returns the exit status. The question
// and the start-up error lines go to descriptor `out`.
int run_editor(const std::vector<std::string>& args, int in, int out, Console& con);
