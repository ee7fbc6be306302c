// F3 (and F2 after the pattern): the forward search through the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "editor/state.h"

// Bytes the search reads at a time, into a page-aligned part of its window:
// small enough that what a read copies is still in the processor's cache
// when the scan comes to it, and that Ctrl+C and resizes, looked at after
// every read, act at once. The kernel's read-ahead, widened by
// POSIX_FADV_SEQUENTIAL, keeps the device busy while a window is scanned.
// Reads of 512 KiB to 4 MiB were no faster, from the page cache or from a
// disk (1 MiB ones were slower from a disk), and asking for the next window
// with POSIX_FADV_WILLNEED as well made the search slower either way.
inline constexpr size_t SEARCH_WINDOW = 256 * 1024;
// Room in front of the read, where the last pattern length - 1 bytes of the
// previous read are kept; a page, so that the read stays page-aligned.
inline constexpr size_t SEARCH_FRONT = 4096;

// How a scan ended: at a match, or at none; `read_error` is the errno of the
// read that stopped it before any match, or 0.
struct SearchResult {
  std::optional<uint64_t> at;
  int read_error = 0;
};
// The lowest offset p >= start with the pattern at p, wholly inside the file,
// as the file holds it (not the page buffer). None when there is no match,
// when a read failed before one, or when a user break stopped the scan. Shows
// its progress on line 21 when the scan runs long.
SearchResult search_file(EditorState& st, uint64_t start);
// Searches from the byte after the cursor; on a match shows its page and puts
// the cursor on it with "Found       ", else says "Not found   ", or "Read
// failed: " and why when the file could not be read up to a match.
void find_next(EditorState& st);

// The clock that decides when a long scan shows its progress; tests replace
// it to make time pass.
extern std::chrono::steady_clock::time_point (*search_clock)();
