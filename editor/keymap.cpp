// The key map: the editor's code for each key, and the command that each code
// runs from the main loop.
#include "editor/keymap.h"

#include "commands/goto_offset.h"
#include "commands/pattern.h"
#include "commands/search.h"
#include "editor/cursor.h"
#include "editor/edit.h"
#include "editor/editor.h"
#include "editor/page.h"

namespace {

struct ScanRow {
  uint8_t scan;
  KeyCode code;
};

// Keys without a character code, by keyboard scan code.
constexpr ScanRow SCAN_CODES[] = {
    {SCAN_SHIFT_TAB, KEY_BACKTAB},
    {SCAN_F1, KEY_F1},
    {SCAN_F2, KEY_F1 + 1},
    {SCAN_F3, KEY_F1 + 2},
    {SCAN_F4, KEY_F1 + 3},
    {SCAN_F5, KEY_F1 + 4},
    {SCAN_F6, KEY_F1 + 5},
    {SCAN_F7, KEY_F1 + 6},
    {SCAN_F8, KEY_F1 + 7},
    {SCAN_F9, KEY_F1 + 8},
    {SCAN_F10, KEY_F10},
    {SCAN_HOME, KEY_HOME},
    {SCAN_UP, KEY_UP},
    {SCAN_PGUP, KEY_PGUP},
    {SCAN_LEFT, KEY_LEFT},
    {SCAN_RIGHT, KEY_RIGHT},
    {SCAN_END, KEY_END},
    {SCAN_DOWN, KEY_DOWN},
    {SCAN_PGDN, KEY_PGDN},
    {SCAN_INSERT, KEY_INSERT},
    {SCAN_DELETE, KEY_DELETE},
};

using Command = void (*)(EditorState&);

struct Binding {
  KeyCode key;
  Command command;
};

// Esc ends the main loop; every character key without a row here edits.
constexpr Binding COMMANDS[] = {
    {9, toggle_mode},
    {KEY_DOWN, [](EditorState& st) { cursor_down(st); }},
    {KEY_UP, [](EditorState& st) { cursor_up(st); }},
    {KEY_LEFT, cursor_left},
    {KEY_RIGHT, cursor_right},
    {KEY_F1, goto_offset},
    {KEY_F2,
     [](EditorState& st) {
       prompt_pattern(st);
       if (!user_break(st) && st.pattern_length != 0) find_next(st);
     }},
    {KEY_F3,
     [](EditorState& st) {
       if (st.pattern_length != 0) find_next(st);
     }},
    {KEY_PGUP, [](EditorState& st) { page_back(st); }},
    {KEY_PGDN, [](EditorState& st) { page_forward(st); }},
};

}  // namespace

KeyCode key_code(const Key& key) {
  if (key.ch != 0) return key.ch;
  for (const ScanRow& row : SCAN_CODES) {
    if (row.scan == key.scan) return row.code;
  }
  return KEY_NONE;
}

void dispatch(EditorState& st, KeyCode key) {
  for (const Binding& b : COMMANDS) {
    if (b.key == key) {
      b.command(st);
      return;
    }
  }
  if (key >= 1 && key <= 255) edit_byte(st, static_cast<uint8_t>(key));
}
