// F3 (and F2 after the pattern): the forward search through the file.
#pragma once

#include <cstdint>
#include <optional>

#include "editor/state.h"

// Bytes the search reads at a time; its memory is this and the pattern.
inline constexpr size_t SEARCH_WINDOW = 256 * 1024;

// The first place where pattern[0..length) stands in bytes[0..size), or
// nullptr. Linear in `size` for any pattern.
const uint8_t* find_bytes(const uint8_t* bytes, size_t size, const uint8_t* pattern, size_t length);
// The lowest offset p >= start with the pattern at p, wholly inside the file,
// as the file holds it (not the page buffer). None when there is no match, or
// when a user break stopped the scan. Shows its progress on line 21 when the
// scan runs long.
std::optional<uint32_t> search_file(EditorState& st, uint64_t start);
// Searches from the byte after the cursor; on a match shows its page and puts
// the cursor on it with "Found       ", else says "Not found   ".
void find_next(EditorState& st);
