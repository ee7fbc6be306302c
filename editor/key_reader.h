// The key reader: what every command stands on to wait for a key and to see
// a user break. It knows the console and the editor's key codes, nothing above.
#pragma once

#include "editor/state.h"

// The editor's code for a key pair: its character code, a KEY_ code for keys
// without one, or KEY_NONE.
KeyCode key_code(const Key& key);
// Waits for a key: its character code, a KEY_ code for keys without one, or
// KEY_NONE; `key_pasted` says whether it came from a paste.
KeyCode read_key(EditorState& st);
// Whether a user break is waiting to unwind the running command.
inline bool user_break(const EditorState& st) { return st.con.break_pending(); }
