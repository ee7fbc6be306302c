// Finding a pattern in bytes in memory, a vector of places at a time: the
// engine of the search through the file.
#pragma once

#include <cstddef>
#include <cstdint>

// What a scan did, for tests: how often the fast filter gave way to the
// linear search, and how many places it compared in full before that.
struct SearchTally {
  size_t fallbacks = 0;
  size_t verified = 0;
};

// The first place where pattern[0..length) stands in bytes[0..size), or
// nullptr. Linear in `size` for any pattern of up to PATTERN_CAPACITY bytes.
const uint8_t* find_bytes(const uint8_t* bytes, size_t size, const uint8_t* pattern, size_t length,
                          SearchTally* tally = nullptr);
// Which vector unit find_bytes uses on this processor: "AVX2", "SSE2",
// "NEON" or "none" (the C library's memchr and memmem).
const char* search_vector_unit();
