// parse_hex and parse_hex64 against the plain reading, on any text.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "commands/goto_offset.h"
#include "tests/models/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const uint32_t got = parse_hex(text), want = reference::parse_hex(text);
  if (got != want) {
    std::fprintf(stderr, "parse_hex gives %08X, the reference %08X\n", got, want);
    std::abort();
  }
  const uint64_t got64 = parse_hex64(text), want64 = reference::parse_hex(text, 16);
  if (got64 != want64) {
    std::fprintf(stderr, "parse_hex64 gives %016llX, the reference %016llX\n",
                 static_cast<unsigned long long>(got64), static_cast<unsigned long long>(want64));
    std::abort();
  }
  return 0;
}
