// The scan reads the file a window at a time and finds the pattern in it;
// the last pattern length - 1 bytes of a window stay in front of the next
// one, so a match across windows is found, and each window is scanned from
// its start, so the lowest match comes first.
//
// In a window, 16 places at a time are tested for the pattern's first and
// last byte together, and only places that have both are compared in full.
// That skips nearly everything in random data and in long runs of one byte.
// A pattern whose ends match often but whose middle does not could make the
// full comparisons quadratic, so past a budget of comparison work the rest
// of the window goes to memmem, whose two-way search is linear.
#include "commands/search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "editor/cursor.h"
#include "editor/editor.h"
#include "editor/page.h"
#include "screen/view.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto PROGRESS_AFTER = std::chrono::milliseconds(500);
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(250);
// The percentage stands in columns 14-17 of line 21, behind "Searching..."
// and the cursor in column 13.
constexpr int PROGRESS_COL = 14;

// Shows how much of the file a long scan has covered.
class Progress {
 public:
  explicit Progress(EditorState& st) : st_(st), next_(Clock::now() + PROGRESS_AFTER) {}
  ~Progress() {
    if (shown_) {
      for (int col = PROGRESS_COL - 1; col < PROGRESS_COL + 4; ++col) cell_write(st_.con, col, 21, ' ', ATTR_NORMAL);
    }
  }
  void at(uint64_t pos) {
    const auto now = Clock::now();
    if (now < next_) return;
    next_ = now + PROGRESS_EVERY;
    const auto percent = static_cast<unsigned>(pos * 100 / st_.file_size);
    char text[8];
    const int n = std::snprintf(text, sizeof text, "%u%%", percent);
    for (int i = 0; i < 4; ++i) {
      cell_write(st_.con, PROGRESS_COL + i, 21, i < n ? static_cast<uint8_t>(text[i]) : ' ', ATTR_NORMAL);
    }
    shown_ = true;
    st_.con.refresh();
  }

 private:
  EditorState& st_;
  Clock::time_point next_;
  bool shown_ = false;
};

// Reads up to `size` bytes at `offset`; fewer at the end of the file or on an error.
size_t read_at(int fd, uint8_t* into, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

const uint8_t* find_bytes(const uint8_t* bytes, size_t size, const uint8_t* pattern, size_t length) {
  if (length == 0 || size < length) return length == 0 ? bytes : nullptr;
  if (length == 1) return static_cast<const uint8_t*>(std::memchr(bytes, pattern[0], size));
  const uint8_t first = pattern[0], last = pattern[length - 1];
  const size_t places = size - length + 1;  // where a match may start
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i firsts = _mm_set1_epi8(static_cast<char>(first));
  const __m128i lasts = _mm_set1_epi8(static_cast<char>(last));
  size_t work = 0;  // bytes given to full comparisons
  for (; i + 16 <= places; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + length - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, lasts))));
    for (; mask != 0; mask &= mask - 1) {
      const uint8_t* at = bytes + i + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(at + 1, pattern + 1, length - 2) == 0) return at;
      work += length;
    }
    if (work > 4 * i + 4096) {
      i += 16;
      return static_cast<const uint8_t*>(memmem(bytes + i, size - i, pattern, length));
    }
  }
#endif
  for (; i < places; ++i) {
    const uint8_t* at = bytes + i;
    if (at[0] == first && at[length - 1] == last && std::memcmp(at + 1, pattern + 1, length - 2) == 0) {
      return at;
    }
  }
  return nullptr;
}

std::optional<uint32_t> search_file(EditorState& st, uint64_t start) {
  const size_t length = st.pattern_length;
  if (length == 0 || start >= st.file_size) return std::nullopt;
  std::vector<uint8_t> window(length - 1 + SEARCH_WINDOW);
  Progress progress(st);
  uint64_t pos = start;  // file offset of the first byte not yet read
  size_t kept = 0;       // bytes before pos still in the window
  while (pos < st.file_size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(SEARCH_WINDOW, st.file_size - pos));
    const size_t got = read_at(st.file, window.data() + kept, want, pos);
    const size_t have = kept + got;
    if (have >= length) {
      const uint8_t* hit = find_bytes(window.data(), have, st.pattern.data(), length);
      if (hit) return static_cast<uint32_t>(pos - kept + static_cast<size_t>(hit - window.data()));
    }
    if (got < want) break;  // the file ended early
    pos += got;
    kept = std::min(have, length - 1);
    std::memmove(window.data(), window.data() + have - kept, kept);
    if (user_break(st)) return std::nullopt;
    progress.at(pos);
  }
  return std::nullopt;
}

void find_next(EditorState& st) {
  const int col = con_col(st.con), line = con_line(st.con);
  const int k = cursor_byte(st);
  set_attr(st, ATTR_BLINK);
  con_goto(st.con, 1, 21);
  con_clear_eol(st.con);  // a write failure's reason is longer than what follows
  screen_print(st, "Searching...");
  set_attr(st, ATTR_NORMAL);
  st.con.refresh();
  // In 64 bits: after the last byte of a 4 GiB file there is nothing, not offset 0.
  const std::optional<uint32_t> found = search_file(st, uint64_t{st.page_offset} + k + 1);
  if (user_break(st)) return;
  con_goto(st.con, 1, 21);
  if (!found) {
    screen_print(st, "Not found   ");
    con_goto(st.con, col, line);
    return;
  }
  const uint32_t target = *found & ~(PAGE_SIZE - 1);
  const PageChange change = target == st.page_offset ? PageChange::shown : show_page(st, target);
  if (change == PageChange::abandoned) return;
  // A refused write-back keeps its reason on line 21: the user must see that
  // the old page is not in the file. The cursor on the match says it was found.
  if (change == PageChange::shown) {
    con_goto(st.con, 1, 21);
    screen_print(st, "Found       ");
  }
  goto_byte(st, static_cast<int>(*found - target));
}
