// Where a generated key stream or editor session takes its choices from: a
// seeded generator in the test suite, the input's bytes in the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>

class ChoiceSource {
 public:
  virtual ~ChoiceSource() = default;
  // A number below n (n >= 1).
  virtual unsigned pick(unsigned n) = 0;
  // Whether what is generated should go on.
  virtual bool more() = 0;
};

// Choices from a seed, the same on every platform; `limit` of them at the most.
class SeededChoices : public ChoiceSource {
 public:
  explicit SeededChoices(uint32_t seed, unsigned limit = std::numeric_limits<unsigned>::max())
      : random_(seed), limit_(limit) {}
  unsigned pick(unsigned n) override {
    ++made_;
    return static_cast<unsigned>(random_() % n);
  }
  bool more() override { return made_ < limit_; }

 private:
  std::mt19937 random_;
  unsigned limit_;
  unsigned made_ = 0;
};

// Choices taken from the input's bytes; zeros once they run out.
class ByteChoices : public ChoiceSource {
 public:
  ByteChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned pick(unsigned n) override {
    unsigned value = next();
    if (n > 256) value = value << 8 | next();
    return value % n;
  }
  bool more() override { return at_ < size_; }

 private:
  unsigned next() { return at_ < size_ ? data_[at_++] : 0; }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};
