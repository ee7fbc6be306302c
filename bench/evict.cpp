// evict FILE...: drops the files' pages from the page cache, so that the
// next read of them comes from the device. Written pages are synced first:
// the kernel keeps pages that are not yet on the device. A block device's own
// cache goes too: the advice covers its pages, and BLKFLSBUF drops what the
// advice may leave (it needs CAP_SYS_ADMIN; without it the advice stands
// alone). A loop device's backing file is a file of its own: name it too.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY);
    int error = fd < 0 ? errno : 0;
    struct stat info {};
    if (error == 0 && fstat(fd, &info) != 0) error = errno;
    if (error == 0 && fdatasync(fd) != 0) error = errno;
    if (error == 0) error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (error == 0 && S_ISBLK(info.st_mode) && ioctl(fd, BLKFLSBUF, 0) != 0 && errno != EPERM &&
        errno != EACCES) {
      error = errno;
    }
    if (error != 0) {
      std::fprintf(stderr, "evict: %s: %s\n", argv[i], std::strerror(error));
      status = 1;
    }
    if (fd >= 0) close(fd);
  }
  return status;
}
