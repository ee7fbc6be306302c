// evict FILE...: drops the files' pages from the page cache, so that the
// next read of them comes from the device. Written pages are synced first:
// the kernel keeps pages that are not yet on the device.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    int error = fd < 0 ? errno : 0;
    if (error == 0 && fdatasync(fd) != 0) error = errno;
    if (error == 0) error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (error != 0) {
      std::fprintf(stderr, "evict: %s: %s\n", argv[i], std::strerror(error));
      status = 1;
    }
    if (fd >= 0) close(fd);
  }
  return status;
}
