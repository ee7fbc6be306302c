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
// Zeroes the page and reads up to 256 bytes at `page_offset`; sets `page_count`
// and `page_unread`. A failed read says "Read failed: " and why on line 21;
// returns false then.
bool load_page(EditorState& st);
// Writes the first `page_count` bytes back at `page_offset` and syncs them to the
// device; returns why that failed, or an empty text. Writes nothing for a page
// that could not be read whole, nor past the file's current end.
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
