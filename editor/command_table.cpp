// The command table: the command that each key code runs from the main loop.
#include "editor/command_table.h"

#include "commands/goto_offset.h"
#include "commands/pattern.h"
#include "commands/search.h"
#include "editor/cursor.h"
#include "editor/edit.h"
#include "editor/key_reader.h"
#include "editor/page.h"

namespace {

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

void dispatch(EditorState& st, KeyCode key) {
  // Pasted bytes are text: Tab, Esc and a function key's bytes type, as any other.
  if (st.key_pasted) {
    if (key >= 1 && key <= 255) edit_byte(st, static_cast<uint8_t>(key));
    return;
  }
  for (const Binding& b : COMMANDS) {
    if (b.key == key) {
      b.command(st);
      return;
    }
  }
  if (key >= 1 && key <= 255) edit_byte(st, static_cast<uint8_t>(key));
}
