// F2: the search pattern, typed as quoted text and hexadecimal bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "editor/state.h"

// Converts a typed pattern into bytes and returns how many: text between
// double quotes (the closing one may be missing) is taken byte for byte,
// commas outside it separate items, and any other run up to a comma or quote
// is one byte, the low 8 bits of parse_hex. `out` holds PATTERN_CAPACITY bytes.
size_t parse_pattern(std::string_view text, uint8_t* out);
// Asks "Find: " on line 21 and stores the answer's bytes as the pattern; an
// empty answer clears it. A user break keeps the old pattern.
void prompt_pattern(EditorState& st);
