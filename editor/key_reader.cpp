// The key reader: PC key pairs from the console turned into the editor's codes.
#include "editor/key_reader.h"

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

}  // namespace

KeyCode key_code(const Key& key) {
  if (key.ch != 0) return key.ch;
  for (const ScanRow& row : SCAN_CODES) {
    if (row.scan == key.scan) return row.code;
  }
  return KEY_NONE;
}

KeyCode read_key(EditorState& st) {
  const Key key = st.con.key_wait();
  st.key_pasted = key.pasted;
  return key_code(key);
}
