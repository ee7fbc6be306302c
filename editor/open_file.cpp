// Opening the file to edit.
//
// Only files with a fixed length are edited: regular files and block devices
// of up to MAX_FILE_SIZE bytes. Every refusal ends start-up with one line,
// "Error opening File NAME: reason". NAME is escaped there: it is whatever
// the user gave, and the line goes to the terminal.
#include "editor/open_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

// Why a file of this kind cannot be paged through, or 0 when it can: only
// files with a fixed length can.
int refusal_for(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return ESPIPE;
  return 0;
}

// Opens a block device for reading only when the system says that it is
// read-only; -1 otherwise, and the caller opens it as any other file.
int open_read_only_device(const char* name, int flags) {
  const int fd = open(name, O_RDONLY | flags);
  int read_only = 0;
  if (fd >= 0 && ioctl(fd, BLKROGET, &read_only) == 0 && read_only != 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Opens the file for reading and writing, else for reading only, and measures
// it. The name is looked at before it is opened for writing: some devices act
// on an open (a tape rewinds, a watchdog starts), and a FIFO's reader would
// see a writer come and go.
bool open_and_measure(EditorState& st, std::string& error) {
  if (st.path.find('\0') != std::string::npos) {  // no file has such a name
    error = std::strerror(EINVAL);
    return false;
  }
  const char* name = st.path.c_str();
  struct stat info {};
  int refusal = stat(name, &info) != 0 ? errno : refusal_for(info);
  if (refusal != 0) {
    error = std::strerror(refusal);
    return false;
  }
  // O_NONBLOCK so that a name replaced by a FIFO meanwhile is refused instead of hanging.
  const int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = S_ISBLK(info.st_mode) ? open_read_only_device(name, flags) : -1;
  st.writable = fd < 0;
  if (fd < 0) fd = open(name, O_RDWR | flags);
  if (fd < 0) {
    st.writable = false;
    fd = open(name, O_RDONLY | flags);
  }
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // Again on what was opened: the name may have changed hands since.
  refusal = fstat(fd, &info) != 0 ? errno : refusal_for(info);
  if (refusal == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) refusal = errno;
  st.file = fd;
  const uint64_t size = refusal == 0 ? file_length(st) : 0;
  if (refusal == 0 && size > MAX_FILE_SIZE) {
    error = "File too large";  // its offsets would not fit in a page line
  } else if (refusal != 0) {
    error = std::strerror(refusal);
  } else {
    st.file_size = size;
    // A page is read where the user goes, 256 bytes at a time: no readahead
    // around it. A page's readahead also began the window that a search's
    // reads went on from, with larger folios than a window of their own: a
    // cold search then fell on memory a virtual machine's host had taken
    // back, three times as often as dd. Advice is only advice.
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return true;
  }
  close(fd);
  st.file = -1;
  return false;
}

// How many bytes of UTF-8 text start at name[i]: a printable character of
// two to four bytes, or 0 for a byte that is no such character. The C1
// controls (U+0080 to U+009F) count as none: some terminals act on them.
size_t utf8_character(std::string_view name, size_t i) {
  const auto byte = [&](size_t k) {
    return k < name.size() ? static_cast<uint8_t>(name[k]) : uint8_t{0};
  };
  const uint8_t b = byte(i);
  // The length and the range of the second byte, which rules out overlong
  // forms, surrogates and values past U+10FFFF.
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    if (b == 0xC2) low = 0xA0;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  }
  if (length == 0 || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// The name as the error line shows it: as given, except that control bytes
// and bytes that are not UTF-8 text become \xNN, so that a name cannot send
// the terminal a control sequence.
std::string printable_name(std::string_view name) {
  std::string shown;
  for (size_t i = 0; i < name.size();) {
    const auto b = static_cast<uint8_t>(name[i]);
    if (b >= 32 && b <= 126) {
      shown += name[i++];
    } else if (const size_t n = b >= 0x80 ? utf8_character(name, i) : 0; n != 0) {
      shown.append(name, i, n);
      i += n;
    } else {
      constexpr char DIGITS[] = "0123456789ABCDEF";
      shown += {'\\', 'x', DIGITS[b >> 4], DIGITS[b & 15]};
      ++i;
    }
  }
  return shown;
}

}  // namespace

bool open_file(EditorState& st, std::string& error) {
  std::string reason;
  if (open_and_measure(st, reason)) return true;
  error = "Error opening File " + printable_name(st.path) + ": " + reason;
  return false;
}

uint64_t file_length(const EditorState& st) {
  // A device says its own size; a seek to its end is not always told.
  struct stat info {};
  uint64_t device_size = 0;
  if (fstat(st.file, &info) == 0 && S_ISBLK(info.st_mode) &&
      ioctl(st.file, BLKGETSIZE64, &device_size) == 0)
    return device_size;
  off_t here = lseek(st.file, 0, SEEK_CUR);
  off_t end = lseek(st.file, 0, SEEK_END);
  lseek(st.file, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}
