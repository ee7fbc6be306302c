// parse_pattern on any text: it fills at most the pattern's 79 bytes (the
// buffer is exactly that big, so the sanitizer sees a byte more) and gives
// the first 79 bytes of the plain reading.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "commands/pattern.h"
#include "tests/models/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto out = std::make_unique<uint8_t[]>(PATTERN_CAPACITY);
  const size_t n = parse_pattern(text, out.get());
  std::vector<uint8_t> want = reference::parse_pattern(text);
  if (want.size() > PATTERN_CAPACITY) want.resize(PATTERN_CAPACITY);
  if (n > PATTERN_CAPACITY) {
    std::fprintf(stderr, "parse_pattern says it stored %zu bytes\n", n);
    std::abort();
  }
  if (n != want.size() || !std::equal(want.begin(), want.end(), out.get())) {
    std::fprintf(stderr, "parse_pattern gives %zu bytes, the reference %zu:", n, want.size());
    for (size_t i = 0; i < n; ++i) std::fprintf(stderr, " %02X", out[i]);
    std::fprintf(stderr, " /");
    for (const uint8_t b : want) std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
    std::abort();
  }
  return 0;
}
