// The scan reads the file a window at a time into a page-aligned buffer, at
// page-aligned file offsets (the processor copies a read into an aligned
// destination several times faster), and finds the pattern in it with
// find_bytes (commands/scan.h). The last pattern length - 1 bytes already
// scanned are copied in front of the aligned read, so a match across reads is
// found, and each window is scanned from its start, so the lowest match comes
// first.

#include "commands/search.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "commands/scan.h"
#include "editor/cursor.h"
#include "editor/key_reader.h"
#include "editor/message_line.h"
#include "editor/page.h"

std::chrono::steady_clock::time_point (*search_clock)() = std::chrono::steady_clock::now;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto PROGRESS_AFTER = std::chrono::milliseconds(500);
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(250);
// Reads start at multiples of this, into a buffer aligned to it.
constexpr size_t READ_ALIGN = 4096;

// The search's reads, for the whole run: fixed, so no search can fail for
// want of memory. The bytes kept from the previous read stand in front.
alignas(READ_ALIGN) uint8_t g_window[SEARCH_FRONT + SEARCH_WINDOW];

// Shows how much of the file a long scan has covered.
class Progress {
 public:
  explicit Progress(EditorState& st) : st_(st), next_(search_clock() + PROGRESS_AFTER) {}
  ~Progress() {
    if (shown_) clear_progress(st_);
  }
  void at(uint64_t pos) {
    const auto now = search_clock();
    if (now < next_) return;
    next_ = now + PROGRESS_EVERY;
    show_progress(st_, static_cast<unsigned>(pos * 100 / st_.file_size));
    shown_ = true;
    st_.con.refresh();
  }

 private:
  EditorState& st_;
  Clock::time_point next_;
  bool shown_ = false;
};

}  // namespace

SearchResult search_file(EditorState& st, uint64_t start) {
  const size_t length = st.pattern_length;
  if (length == 0 || start >= st.file_size) return {};
  // Reads land at `area`; the bytes kept from the previous one stand in
  // front of it.
  uint8_t* const area = g_window + SEARCH_FRONT;
  Progress progress(st);
  // The kernel reads further ahead (Linux twice as far): without it a search
  // of a file not in the page cache ran well behind dd. Advice is only
  // advice: its failure changes nothing.
  posix_fadvise(st.file, static_cast<off_t>(start), 0, POSIX_FADV_SEQUENTIAL);
  uint64_t pos = start & ~uint64_t{READ_ALIGN - 1};  // file offset of area[0]
  size_t skip = static_cast<size_t>(start - pos);    // bytes of the first read before start
  size_t kept = 0;                                   // bytes in front of area
  SearchResult result;
  while (pos < st.file_size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(SEARCH_WINDOW, st.file_size - pos));
    const ReadResult read = read_at(st.file, area, want, pos);
    if (read.error != 0 && read.count < skip) {
      // The bad place lies before the start, in what was read only to keep
      // the reads aligned: read from the start itself.
      pos = start;
      skip = 0;
      continue;
    }
    const uint8_t* const from = area + skip - kept;
    const uint8_t* const end = area + std::max(read.count, skip);
    if (const uint8_t* hit =
            find_bytes(from, static_cast<size_t>(end - from), st.pattern.data(), length)) {
      result.at = static_cast<uint64_t>(static_cast<int64_t>(pos) + (hit - area));
      break;
    }
    // Past a failed read the pattern may still stand: that is no "not found".
    result.read_error = read.error;
    if (read.count < want) break;  // the file ended early, or could not be read
    kept = std::min(static_cast<size_t>(end - from), length - 1);
    std::memmove(area - kept, end - kept, kept);
    skip = 0;
    pos += read.count;
    st.con.poll_events();  // Ctrl+Z and resizes act now, not at the next progress
    if (user_break(st)) break;
    progress.at(pos);
  }
  posix_fadvise(st.file, 0, 0, POSIX_FADV_RANDOM);  // back to reading pages (editor/open_file.cpp)
  return result;
}

void find_next(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  const int k = cursor_byte(st);
  show_busy(st, "Searching...");
  st.con.refresh();
  const SearchResult found = search_file(st, st.page_offset + k + 1);
  if (user_break(st)) return;
  con_goto(st.con, col, line);
  if (found.read_error != 0) {
    show_message(st, std::string("Read failed: ") + std::strerror(found.read_error));
    return;
  }
  if (!found.at) {
    show_message(st, "Not found   ");
    return;
  }
  const uint64_t at = *found.at;
  const uint64_t target = at & ~uint64_t{PAGE_SIZE - 1};
  const PageChange change = target == st.page_offset ? PageChange::shown : show_page(st, target);
  if (change == PageChange::abandoned) return;
  // A refused write-back or a failed read keeps its reason on the message line:
  // the user must see that the old page is not in the file, or the new one not
  // as it holds it. The cursor on the match says it was found.
  if (change == PageChange::shown) show_message(st, "Found       ");
  goto_byte(st, static_cast<int>(at - target));
}
