// The editor's entry and main loop, and what every command shares with them:
// the key reader and the test for a user break.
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
// Waits for a key: its character code, a KEY_ code for keys without one, or KEY_NONE.
KeyCode read_key(EditorState& st);
// Whether a user break is waiting to unwind the running command.
inline bool user_break(const EditorState& st) { return st.con.break_pending(); }
