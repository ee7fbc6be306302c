// The command table: which command each key runs from the main loop.
#pragma once

#include "editor/state.h"

// Runs the command bound to `key`; a character key without one overtypes the
// byte under the cursor, and any other key does nothing. Esc is the main
// loop's own. A pasted key only overtypes.
void dispatch(EditorState& st, KeyCode key);
