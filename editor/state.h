// The editor's one record and the names every module shares.
//
// File offsets and sizes are unsigned 64-bit, on every processor; page
// indexes are 0..255; screen columns and lines count from 1.
//
// How failures travel. The editor throws nothing and writes nothing to
// standard error; a failure is said in one of three places:
// - Start-up (open_file, screen_setup, Console::open): bool, true on success;
//   on false the std::string& error holds the whole line, which run_editor
//   writes to standard output before it ends with status 1.
// - While editing: text, empty when all went well, shown on line 21 with
//   show_message, where it stays until the next text. load_page returns the
//   whole message ("Read failed: " and why); store_page only the reason, which
//   offer_write_back shows behind "Write failed: ". The helpers below them
//   return a const char* reason, nullptr for none (`page_refusal` too), and the
//   reads the errno beside the count (ReadResult, SearchResult's read_error),
//   0 for none, leaving the words to the caller.
// - The exit status: 0 after Esc, an empty name or a user break before the
//   editor came up; 1 after a start-up failure, or when offer_write_back
//   returned false (a refused write) at Esc.
// A bool that is not a start-up result says whether something happened or was
// answered: page_back on the first page and cursor_up when nothing moved return
// false, and so do ask_answer and ask_question after a user break. A user break
// is no failure: whoever waits checks user_break() after the call and returns
// at once, and PageChange tells a page change that was shown from one shown
// with a failure on line 21 and one abandoned.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "screen/console.h"

inline constexpr uint32_t PAGE_SIZE = 256;
// Files up to this size show and read offsets exactly as 32-bit offsets.
inline constexpr uint64_t MAX_SMALL_FILE_SIZE = 0xFFFFFFFF;
// The longest file opened: its size has 11 hexadecimal digits, as many as a
// page line has room for.
inline constexpr uint64_t MAX_FILE_SIZE = (uint64_t{1} << 44) - 1;
inline constexpr size_t PATTERN_CAPACITY = 79;

enum EditMode : char { MODE_HEX = 'h', MODE_ASCII = 'a' };

// What read_key returns: 1..255 a character code, 258 and up a key without one.
using KeyCode = int;
inline constexpr KeyCode KEY_NONE = -1;
inline constexpr KeyCode KEY_DOWN = 258;
inline constexpr KeyCode KEY_UP = 259;
inline constexpr KeyCode KEY_LEFT = 260;
inline constexpr KeyCode KEY_RIGHT = 261;
inline constexpr KeyCode KEY_HOME = 262;
inline constexpr KeyCode KEY_F1 = 265;  // F2 to F10 follow in order up to 274
inline constexpr KeyCode KEY_F2 = 266;
inline constexpr KeyCode KEY_F3 = 267;
inline constexpr KeyCode KEY_F10 = 274;
inline constexpr KeyCode KEY_DELETE = 330;
inline constexpr KeyCode KEY_INSERT = 331;
inline constexpr KeyCode KEY_PGUP = 336;
inline constexpr KeyCode KEY_PGDN = 337;
inline constexpr KeyCode KEY_BACKTAB = 353;
inline constexpr KeyCode KEY_END = 360;

struct EditorState {
  explicit EditorState(Console& console) : con(console) {}

  Console& con;                           // the console; its cursor is the edit position
  std::string path;                       // the file name, whole, as given or typed
  int file = -1;                          // descriptor of the file being edited
  bool writable = false;                  // opened for reading and writing, not reading only
  uint64_t file_size = 0;                 // the file's length, measured once at start-up
  uint64_t page_offset = 0;               // file offset of the page shown; a multiple of PAGE_SIZE
  std::array<uint8_t, PAGE_SIZE> page{};  // the page buffer
  std::array<uint8_t, PAGE_SIZE> page_read{};  // the page as read: the user changed what differs
  uint32_t page_count = 0;                     // how many bytes of the page came from the file
  const char* page_refusal = nullptr;  // why the page as read is never written back, or nullptr
  bool dirty = false;                  // a byte of the page changed and was not yet offered
  EditMode mode = MODE_HEX;            // which column the cursor edits
  std::array<uint8_t, PATTERN_CAPACITY> pattern{};  // the search pattern
  uint8_t pattern_length = 0;                       // bytes in `pattern`; 0 means none
  bool key_pasted = false;           // the last key read came from a paste: text, never a command
  bool paste_cut = false;            // the question dropped the rest of a paste, not yet said
  int16_t screen_lines = 0;          // text lines of the display
  uint16_t text_attr = ATTR_NORMAL;  // attribute of the screen writer, low 8 bits
};
