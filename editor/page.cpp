#include "editor/page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "editor/key_reader.h"
#include "editor/message_line.h"
#include "editor/view.h"

// Offsets past 2 GiB reach the system whole only with a 64-bit off_t, which
// 32-bit systems give with large-file offsets (_FILE_OFFSET_BITS=64); offsets
// stay below 2^44, so the sums below cannot go negative.
static_assert(sizeof(off_t) >= 8, "off_t cannot hold every file offset");

ReadResult read_at(int fd, uint8_t* into, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {got, errno};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return {got, 0};
}

bool load_page(EditorState& st) {
  st.page.fill(0);
  const ReadResult read = read_at(st.file, st.page.data(), PAGE_SIZE, st.page_offset);
  st.page_count = static_cast<uint32_t>(read.count);
  st.page_unread = read.error != 0;
  if (st.page_unread) show_message(st, std::string("Read failed: ") + std::strerror(read.error));
  return !st.page_unread;
}

namespace {

// Why writing the page could lengthen the file, or nullptr. Another program
// may have shortened it since the page was read: the part of the page past
// the end would lengthen it again. Block devices report no length here and
// cannot change theirs.
const char* length_refusal(const EditorState& st) {
  struct stat info {};
  if (fstat(st.file, &info) != 0) return std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return nullptr;
  const uint64_t end = st.page_offset + st.page_count;
  return end > static_cast<uint64_t>(info.st_size) ? "file is now shorter" : nullptr;
}

}  // namespace

std::string store_page(EditorState& st) {
  if (!st.writable) return "file is read only";
  // The user changed a page the screen never showed as the file holds it.
  if (st.page_unread) return "page could not be read";
  if (const char* refusal = length_refusal(st)) return refusal;
  uint32_t done = 0;
  while (done < st.page_count) {
    ssize_t n = pwrite(st.file, st.page.data() + done, st.page_count - done,
                       static_cast<off_t>(st.page_offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) return std::strerror(EIO);
    done += static_cast<uint32_t>(n);
  }
  // The answer means "it is on the disk": nothing is buffered here, so a sync
  // is all that is left. Kinds of file that cannot sync have nothing to lose.
  while (fsync(st.file) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS || errno == ENOTSUP) break;
    return std::strerror(errno);
  }
  return {};
}

bool offer_write_back(EditorState& st) {
  if (!st.dirty) return true;
  const bool yes = ask_question(st, "Write patched Sector (y/n) ");
  const bool paste_cut = std::exchange(st.paste_cut, false);
  if (user_break(st)) return true;
  const std::string failure = yes ? store_page(st) : std::string();
  if (!failure.empty()) {
    show_message(st, "Write failed: " + failure);
  } else if (paste_cut) {
    show_message(st, "Paste stopped at the page's end");
  }
  st.dirty = false;
  return failure.empty();
}

// Every page change goes through here: the old page is offered while it is
// still on the screen.
PageChange show_page(EditorState& st, uint64_t offset) {
  const bool written = offer_write_back(st);
  if (user_break(st)) return PageChange::abandoned;
  st.page_offset = offset;
  const bool read = load_page(st);
  draw_page(st);
  return written && read ? PageChange::shown : PageChange::shown_failure;
}

bool page_back(EditorState& st) {
  if (st.page_offset < PAGE_SIZE) return false;
  return show_page(st, st.page_offset - PAGE_SIZE) != PageChange::abandoned;
}

bool page_forward(EditorState& st) {
  if (st.page_offset + PAGE_SIZE >= st.file_size) return false;
  return show_page(st, st.page_offset + PAGE_SIZE) != PageChange::abandoned;
}
