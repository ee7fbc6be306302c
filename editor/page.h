// The page buffer and its write-back: one 256-byte page of the file at a time,
// changed only in memory until the user answers yes.
#pragma once

#include <string>

#include "editor/state.h"

// What a read brought: `count` bytes, and the errno of the read that failed
// before `size` bytes came, or 0 when none failed (the file may have ended).
struct ReadResult {
  size_t count;
  int error;
};
// Reads up to `size` bytes at `offset`, again after an interruption; stops at
// the end of the file or at the first read that fails.
ReadResult read_at(int fd, uint8_t* into, size_t size, uint64_t offset);
// Zeroes the page and reads up to 256 bytes at `page_offset`; sets `page_count`,
// `page_read` and `page_refusal`. Returns what line 21 should say of a failed
// read, or of one that brought fewer bytes than the size measured at
// start-up promised ("Read failed: " and why), or an empty text.
std::string load_page(EditorState& st);
// Writes the bytes of the page that differ from the page as read back at their
// offsets and syncs them to the device; returns why that failed, or an empty
// text. Bytes the user left alone stay as the file now holds them. Writes
// nothing for a page that could not be read whole, past the file's current
// end, or when the name no longer names the file that was opened.
std::string store_page(EditorState& st);
// When the page is dirty, asks on line 21 whether to write it and clears `dirty`.
// Returns false when a write was refused; the reason stays on line 21.
bool offer_write_back(EditorState& st);
// What became of a page change.
enum class PageChange {
  shown,          // the new page is on the screen
  shown_failure,  // the new page is shown, but the old page's write or the new one's read
                  // failed; line 21 says why
  abandoned,      // a user break came during the offer; nothing changed
};
// Offers the page for writing, then loads and draws the page at `offset`.
PageChange show_page(EditorState& st, uint64_t offset);
// Shows the page before, after the write-back offer; false on the first page.
bool page_back(EditorState& st);
// Shows the page after, after the write-back offer; false on the last page.
bool page_forward(EditorState& st);
