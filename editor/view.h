// The editor's screen: the console set up, the screen writer in the editor's
// attribute, the fixed frame, the 16 lines of the page and the redraw of one
// byte, laid out as editor/geometry.h names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "editor/state.h"

// The product's name and version: the middle of the title line, and the
// banner above the file-name question.
inline constexpr const char* PRODUCT_TITLE = "Tavisk V1.00";

// Opens the console and takes its line count; sets ATTR_NORMAL. On failure
// returns false with the line to print.
bool screen_setup(EditorState& st, std::string& error);
// Sets the attribute of both the screen writer and the console.
void set_attr(EditorState& st, uint8_t attr);
// The screen writer (screen/writer.h) in `text_attr`.
void screen_print(EditorState& st, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Outside text, such as a file name, into cells from the cursor in
// `text_attr`: no byte acts as a control or a directive.
void screen_text(EditorState& st, std::string_view text);
// Clears the screen and draws title, header, status and command lines; hex mode,
// cursor on the high digit of byte 0.
void draw_frame(EditorState& st);
// The part of `path` after its last "/", or all of it.
std::string_view base_name(std::string_view path);
// How many hexadecimal digits the offsets and the size of a file of `size`
// bytes show with: as many as the size has, at least 8 and at most 11.
int offset_digits(uint64_t size);
// Draws all 256 bytes of `page` on lines 3-18; the cursor stays where it was.
void draw_page(EditorState& st);
// Draws page byte k in both its columns; the cursor stays where it was.
void draw_byte(EditorState& st, int k);
// The character column's form of a byte: itself when printable, else ".".
inline uint8_t char_form(uint8_t b) { return b >= 32 && b <= 126 ? b : '.'; }
// The value of a hexadecimal digit of either case, as typed or as a digit cell
// shows it; -1 for any other byte.
inline int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
