// The screen writer: formatted text into a console's cells from the cursor,
// 80 cells to a line, in one attribute; the cursor ends behind the text.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string_view>

#include "screen/console.h"

// Formats and writes text from the cursor in `attr`: a line feed becomes CR
// LF, 7 8 10 13 go to the console, other bytes fill cells 80 to a line.
void screen_vprint(Console& con, uint8_t attr, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// Writes outside text, such as a file name, into cells from the cursor in
// `attr`: every byte becomes a cell, none acts as a control or a directive.
void screen_text(Console& con, uint8_t attr, std::string_view text);
