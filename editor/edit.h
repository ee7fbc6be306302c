// Byte editing: overtyping the byte under the cursor.
#pragma once

#include <cstdint>

#include "editor/state.h"

// Hex mode: a hex digit replaces the digit under the cursor and the byte is
// read back from its two digit cells; other keys do nothing. ASCII mode: the
// code becomes the byte. Marks the page dirty and moves on as cursor_right.
void edit_byte(EditorState& st, uint8_t code);
