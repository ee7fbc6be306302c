// The terminal's answer to the size question: a cursor position report,
// ESC [ lines ; columns R, sent where the cursor stopped when it was sent to
// the far bottom right corner.
#pragma once

#include <string_view>

// Whether `s` is a whole report that can answer the size question, with its
// two numbers (five digits at most each). F3 with Shift, Alt, Ctrl or Meta
// held is ESC [ 1 ; 2..16 R in xterm: a key, not a window of one line.
bool is_size_answer(std::string_view s, int& lines, int& columns);
// Whether `s` may still grow into such a report.
bool begins_size_answer(std::string_view s);
