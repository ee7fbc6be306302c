// parse_hex against the plain reading, on any text.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "commands/goto_offset.h"
#include "fuzz/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The length comes from size, so zero bytes reach both parsers and no terminator is needed.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const uint32_t got = parse_hex(text), want = reference::parse_hex(text);
  if (got != want) {
    std::fprintf(stderr, "parse_hex gives %08X, the reference %08X\n", got, want);
    // Only a crash makes libFuzzer keep the input; returning would pass it.
    std::abort();
  }
  return 0;
}
