#include "editor/view.h"

#include <algorithm>
#include <cstdarg>

#include "editor/geometry.h"
#include "screen/writer.h"

// The page fills its lines exactly.
static_assert(byte_index(LINE_PAGE_LAST, BYTES_PER_LINE - 1) + 1 == static_cast<int>(PAGE_SIZE));

bool screen_setup(EditorState& st, std::string& error) {
  if (!st.con.open(error)) return false;
  st.screen_lines = static_cast<int16_t>(con_lines(st.con));
  set_attr(st, ATTR_NORMAL);
  return true;
}

void set_attr(EditorState& st, uint8_t attr) {
  st.text_attr = attr;
  con_set_attr(st.con, attr);
}

void screen_print(EditorState& st, const char* format, ...) {
  va_list args;
  va_start(args, format);
  screen_vprint(st.con, static_cast<uint8_t>(st.text_attr), format, args);
  va_end(args);
}

void screen_text(EditorState& st, std::string_view text) {
  screen_text(st.con, static_cast<uint8_t>(st.text_attr), text);
}

// The result is a view into the caller's text, so that text must outlive it. "/tmp/a.bin" has its
// last slash at index 4 and gives "a.bin"; a path ending in "/" gives an empty view.
std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

// The status line's fields.
constexpr int COL_STATUS_NAME = 13;
constexpr int COL_STATUS_MODE = 53;
constexpr int COL_STATUS_SIZE = 69;

}  // namespace

void draw_frame(EditorState& st) {
  con_clear(st.con);  // the cursor is on LINE_TITLE, and LINE_HEADER follows it
  set_attr(st, ATTR_INVERSE);
  screen_print(st, "        ***%22s%s%23s***        \n", "", PRODUCT_TITLE, "");
  screen_print(st,
               "   Offset   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  0123456789ABCDEF  \n");
  con_goto(st.con, 1, LINE_STATUS);
  screen_print(st,
               "      File:                               Mode: Read         Bytes:            \n");
  screen_print(st,
               "  Commands: F1-Offset   F2-Find   F3-Repeat Find   TAB-Hex/ASCII   ESC-Exit    \n");
  con_goto(st.con, COL_STATUS_NAME, LINE_STATUS);
  screen_text(st, base_name(st.path));
  con_goto(st.con, COL_STATUS_MODE, LINE_STATUS);
  screen_print(st, "%s", st.writable ? "+Write" : " Only ");
  con_goto(st.con, COL_STATUS_SIZE, LINE_STATUS);
  screen_print(st, "%.*llX", offset_digits(st.file_size),
               static_cast<unsigned long long>(st.file_size));
  set_attr(st, ATTR_NORMAL);
  con_goto(st.con, hex_column(0), byte_line(0));
  st.mode = MODE_HEX;
}

int offset_digits(uint64_t size) {
  int digits = 8;
  while (digits < 11 && (size >> (4 * digits)) != 0) ++digits;
  return digits;
}

void draw_page(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  con_cursor(st.con, 0);
  con_goto(st.con, 1, LINE_PAGE_FIRST);
  // Each line is written whole from column 1: the offset and its blanks fill
  // the columns before COL_HEX_FIRST, the digit pairs with their blanks and
  // one more blank those before COL_CHAR_FIRST.
  // The offset ends in column 10 and grows left into the two leading blanks;
  // eleven digits take the blank after it too.
  const int digits = offset_digits(st.file_size);
  const int lead = std::max(0, COL_OFFSET_END - digits);
  const char* const trail = digits <= COL_OFFSET_END ? " " : "";
  for (uint32_t i = 0; i < PAGE_SIZE; i += BYTES_PER_LINE) {
    const uint8_t* bytes = &st.page[i];
    set_attr(st, ATTR_INVERSE);
    screen_print(st, "%*s%.*llX%s", lead, "", digits,
                 static_cast<unsigned long long>(st.page_offset + i), trail);
    set_attr(st, ATTR_NORMAL);
    screen_print(st, " ");
    for (int j = 0; j < BYTES_PER_LINE; ++j) screen_print(st, "%.2X ", bytes[j]);
    set_attr(st, ATTR_INVERSE);
    screen_print(st, " ");
    set_attr(st, ATTR_NORMAL);
    for (int j = 0; j < BYTES_PER_LINE; ++j) screen_print(st, "%c", char_form(bytes[j]));
    set_attr(st, ATTR_INVERSE);
    screen_print(st, "  \n");
  }
  set_attr(st, ATTR_NORMAL);
  con_cursor(st.con, 2);
  con_goto(st.con, col, line);
}

// k must be 0..255, as it indexes the page unchecked. No attribute is set here: the byte takes the
// current one, which draw_page leaves at ATTR_NORMAL.
void draw_byte(EditorState& st, int k) {
  const int col = con_col(st.con), line = con_line(st.con);
  const int j = byte_position(k), row = byte_line(k);
  const uint8_t b = st.page[static_cast<size_t>(k)];
  con_cursor(st.con, 0);
  con_goto(st.con, char_column(j), row);
  screen_print(st, "%c", char_form(b));
  con_goto(st.con, hex_column(j), row);
  screen_print(st, "%.2X", b);
  con_goto(st.con, col, line);
  con_cursor(st.con, 2);
}
