#include "editor/page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "editor/key_reader.h"
#include "editor/message_line.h"
#include "editor/open_file.h"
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

std::string load_page(EditorState& st) {
  st.page.fill(0);
  const ReadResult read = read_at(st.file, st.page.data(), PAGE_SIZE, st.page_offset);
  st.page_count = static_cast<uint32_t>(read.count);
  st.page_read = st.page;
  // Fewer bytes than the size promised: the zeros past them would pass for
  // the file's bytes, and a yes that writes none of them for a success.
  const uint64_t promised = st.page_offset < st.file_size
                                ? std::min<uint64_t>(PAGE_SIZE, st.file_size - st.page_offset)
                                : 0;
  const char* reason = read.error != 0         ? std::strerror(read.error)
                       : read.count < promised ? "file is now shorter"
                                               : nullptr;
  st.page_refusal = read.error != 0 ? "page could not be read" : reason;
  return reason ? std::string("Read failed: ") + reason : std::string();
}

namespace {

// Why the page must not be written now, or nullptr. The user named a file:
// once it has no name left, or the name names another file (one renamed
// over it), the change would go where nobody looks for it. And another
// program may have shortened the file or the device since the page was
// read: the part of the page past the end would lengthen it again.
const char* file_refusal(const EditorState& st) {
  struct stat opened {};
  struct stat named {};
  if (fstat(st.file, &opened) != 0) return std::strerror(errno);
  if (opened.st_nlink == 0 || (stat(st.path.c_str(), &named) == 0 &&
                               (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)))
    return "file was deleted or replaced";
  if (!S_ISREG(opened.st_mode) && !S_ISBLK(opened.st_mode)) return nullptr;
  const uint64_t size =
      S_ISREG(opened.st_mode) ? static_cast<uint64_t>(opened.st_size) : file_length(st);
  return st.page_offset + st.page_count > size ? "file is now shorter" : nullptr;
}

// Writes `size` bytes at `offset`; why that failed, or nullptr.
const char* write_at(int fd, const uint8_t* bytes, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) return std::strerror(EIO);
    done += static_cast<size_t>(n);
  }
  return nullptr;
}

}  // namespace

std::string store_page(EditorState& st) {
  if (!st.writable) return "file is read only";
  // The user changed a page the screen never showed as the file holds it.
  if (st.page_refusal) return st.page_refusal;
  if (const char* refusal = file_refusal(st)) return refusal;
  // Each run of changed bytes on its own: a byte between them that another
  // program wrote since the read keeps its new value.
  bool wrote = false;
  uint32_t i = 0;
  while (i < st.page_count) {
    if (st.page[i] == st.page_read[i]) {
      ++i;
      continue;
    }
    uint32_t end = i + 1;
    while (end < st.page_count && st.page[end] != st.page_read[end]) ++end;
    if (const char* failure = write_at(st.file, &st.page[i], end - i, st.page_offset + i))
      return failure;
    wrote = true;
    i = end;
  }
  // The answer means "it is on the disk": nothing is buffered here, so a sync
  // is all that is left. Kinds of file that cannot sync have nothing to lose.
  while (wrote && fsync(st.file) != 0) {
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
  const std::string read = load_page(st);
  draw_page(st);
  // A refused write's reason stays: the user must know that the change is
  // not in the file. The new page's own fault is told at its write.
  if (written && !read.empty()) show_message(st, read);
  return written && read.empty() ? PageChange::shown : PageChange::shown_failure;
}

bool page_back(EditorState& st) {
  if (st.page_offset < PAGE_SIZE) return false;
  return show_page(st, st.page_offset - PAGE_SIZE) != PageChange::abandoned;
}

bool page_forward(EditorState& st) {
  if (st.page_offset + PAGE_SIZE >= st.file_size) return false;
  return show_page(st, st.page_offset + PAGE_SIZE) != PageChange::abandoned;
}
