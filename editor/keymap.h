// The key map: what each key is to the editor, and which command it runs.
#pragma once

#include "editor/state.h"

// The editor's code for a key: its character code, a KEY_ code for keys
// without one, or KEY_NONE.
KeyCode key_code(const Key& key);
// Runs the command bound to `key`; a character key without one overtypes the
// byte under the cursor, and any other key does nothing. Esc is the main
// loop's own.
void dispatch(EditorState& st, KeyCode key);
