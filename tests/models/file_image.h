// A file's bytes as a session model keeps them: the blocks that hold any
// byte but zero, over zeros, and the length. A sparse file of terabytes costs
// only what was written into it, and a small file is all blocks.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace session {

class FileImage {
 public:
  static constexpr uint64_t BLOCK = 256;

  FileImage() = default;
  // These bytes, from offset 0.
  explicit FileImage(std::string_view bytes) : size_(bytes.size()) { write(0, bytes); }
  // `size` zeros.
  static FileImage zeros(uint64_t size) {
    FileImage image;
    image.size_ = size;
    return image;
  }

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The byte at `offset`; 0 past the end.
  uint8_t at(uint64_t offset) const {
    if (offset >= size_) return 0;
    const auto it = blocks_.find(offset / BLOCK);
    return it == blocks_.end() ? 0 : it->second[offset % BLOCK];
  }
  // `n` bytes from `offset`, zeros past the end.
  std::string read(uint64_t offset, size_t n) const {
    std::string out(n, '\0');
    for (auto it = blocks_.lower_bound(offset / BLOCK);
         it != blocks_.end() && it->first * BLOCK < offset + n; ++it) {
      const uint64_t start = std::max(offset, it->first * BLOCK);
      const uint64_t end = std::min({offset + n, it->first * BLOCK + BLOCK, size_});
      for (uint64_t i = start; i < end; ++i)
        out[static_cast<size_t>(i - offset)] = static_cast<char>(it->second[i % BLOCK]);
    }
    return out;
  }

  void set(uint64_t offset, uint8_t b) {
    size_ = std::max(size_, offset + 1);
    const auto it = blocks_.find(offset / BLOCK);
    if (it != blocks_.end()) {
      it->second[offset % BLOCK] = b;
    } else if (b != 0) {
      blocks_[offset / BLOCK][offset % BLOCK] = b;
    }
  }
  void write(uint64_t offset, std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) set(offset + i, static_cast<uint8_t>(bytes[i]));
  }
  // Cuts the file to `size` bytes, or lengthens it with zeros.
  void resize(uint64_t size) {
    if (size < size_) {
      blocks_.erase(blocks_.lower_bound((size + BLOCK - 1) / BLOCK), blocks_.end());
      if (const auto it = blocks_.find(size / BLOCK); it != blocks_.end())
        std::fill(it->second.begin() + static_cast<long>(size % BLOCK), it->second.end(), 0);
    }
    size_ = size;
  }

  // Where a byte but zero may stand: the offsets of the blocks kept, in order.
  template <class F>
  void each_block(F f) const {
    for (const auto& [index, bytes] : blocks_) {
      if (index * BLOCK < size_) f(index * BLOCK);
    }
  }
  size_t blocks() const { return blocks_.size(); }

  // The lowest p >= from with `pattern` at p, wholly inside the file. A byte
  // but zero stands only in a block kept, so a match lies in or at the edge of
  // a run of them, or in the zeros between runs when the pattern is all zeros.
  std::optional<uint64_t> find(std::string_view pattern, uint64_t from) const {
    const uint64_t n = pattern.size();
    if (n == 0 || from >= size_ || size_ - from < n) return std::nullopt;
    const bool zeros = pattern.find_first_not_of('\0') == std::string_view::npos;
    uint64_t hole = from;  // the zeros that follow the last run searched start here
    const uint64_t before = from >= n ? (from - n + 1) / BLOCK : 0;
    for (auto it = blocks_.lower_bound(before); it != blocks_.end();) {
      const uint64_t first = it->first;
      uint64_t last = first;
      // Runs closer than the pattern's length are searched as one.
      for (++it; it != blocks_.end() && (it->first - last - 1) * BLOCK < n; ++it) last = it->first;
      const uint64_t start = first * BLOCK;
      if (start >= size_) break;
      const uint64_t end = std::min(size_, (last + 1) * BLOCK);
      // Starts in the zeros before the run, the pattern ending before it.
      if (zeros && hole + n <= start) return hole;
      const uint64_t lo = std::max(from, start >= n - 1 ? start - (n - 1) : 0);
      const uint64_t hi = std::min(size_, end + n - 1);
      if (hi > lo && hi - lo >= n) {
        const std::string bytes = read(lo, static_cast<size_t>(hi - lo));
        if (const size_t at = bytes.find(pattern); at != std::string::npos) return lo + at;
      }
      hole = std::max(hole, end);
    }
    if (zeros && hole + n <= size_) return hole;
    return std::nullopt;
  }

  // The bytes of the file open at `fd`: only the data that the file system
  // keeps is read, so a sparse file reads as fast as its written parts.
  static std::optional<FileImage> load(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::nullopt;
    FileImage image = zeros(static_cast<uint64_t>(st.st_size));
    uint64_t pos = 0;
    char buffer[1 << 16];
    while (pos < image.size_) {
      off_t data = lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;  // zeros to the end
      // Where the file system cannot say, everything is data.
      off_t hole = data < 0 ? -1 : lseek(fd, data, SEEK_HOLE);
      if (data < 0) data = static_cast<off_t>(pos);
      if (hole < 0) hole = static_cast<off_t>(image.size_);
      for (auto at = static_cast<uint64_t>(data); at < static_cast<uint64_t>(hole);) {
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(sizeof buffer, static_cast<uint64_t>(hole) - at));
        const ssize_t got = pread(fd, buffer, want, static_cast<off_t>(at));
        if (got <= 0) return got == 0 ? std::optional(image) : std::nullopt;
        image.write(at, std::string_view(buffer, static_cast<size_t>(got)));
        at += static_cast<uint64_t>(got);
      }
      pos = static_cast<uint64_t>(hole);
    }
    return image;
  }
  // Makes the file open at `fd` hold these bytes: its length set, and the
  // blocks kept written; false when the file system cannot hold it.
  bool store(int fd) const {
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size_)) != 0) return false;
    for (const auto& [index, bytes] : blocks_) {
      const uint64_t offset = index * BLOCK;
      const auto n = static_cast<size_t>(std::min(BLOCK, size_ - offset));
      if (pwrite(fd, bytes.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n))
        return false;
    }
    return true;
  }

  // Where two images first differ, in words; empty when they are the same.
  friend std::string difference(const FileImage& a, const FileImage& b) {
    if (a.size_ != b.size_)
      return "lengths " + std::to_string(a.size_) + " and " + std::to_string(b.size_);
    std::optional<uint64_t> first;
    const auto look = [&](const FileImage& one) {
      one.each_block([&](uint64_t offset) {
        for (uint64_t i = offset; i < std::min(offset + BLOCK, a.size_); ++i) {
          if (a.at(i) != b.at(i) && (!first || i < *first)) first = i;
        }
      });
    };
    look(a);
    look(b);
    if (!first) return {};
    char text[96];
    std::snprintf(text, sizeof text, "first difference at offset 0x%llX: %02X instead of %02X",
                  static_cast<unsigned long long>(*first), a.at(*first), b.at(*first));
    return text;
  }
  friend bool operator==(const FileImage& a, const FileImage& b) {
    return difference(a, b).empty();
  }

 private:
  uint64_t size_ = 0;
  std::map<uint64_t, std::array<uint8_t, BLOCK>> blocks_;  // by offset / BLOCK
};

}  // namespace session
