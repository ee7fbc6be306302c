// The editor's entry, its key reader and its main loop.
#pragma once

#include <cstdint>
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
// The file's length, leaving the file position where it was.
uint64_t file_length(const EditorState& st);
// Whether a user break is waiting to unwind the running command.
inline bool user_break(const EditorState& st) { return st.con.break_pending(); }
