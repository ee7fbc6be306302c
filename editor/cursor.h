// Cursor navigation. The console cursor is the edit position: in hex mode on
// one of a byte's two digits (columns 13 + 3j and 14 + 3j), in ASCII mode on
// its character (column 62 + j), on lines 3 to 18.
#pragma once

#include "editor/state.h"

// The page index (0..255) of the byte under the cursor.
int cursor_byte(const EditorState& st);
// Puts the cursor on page byte k: its high digit in hex mode, its character in ASCII mode.
void goto_byte(EditorState& st, int k);
// Switches between hex and ASCII mode, staying on the same byte.
void toggle_mode(EditorState& st);
// One line up, or to line 18 of the page before; false when nothing moved.
bool cursor_up(EditorState& st);
// One line down, or to line 3 of the page after; false when nothing moved.
bool cursor_down(EditorState& st);
// One digit (hex) or byte (ASCII) back, over line and page boundaries.
void cursor_left(EditorState& st);
// One digit (hex) or byte (ASCII) on, over line and page boundaries.
void cursor_right(EditorState& st);
