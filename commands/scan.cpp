// find_bytes: the scan of a window of bytes for the pattern.
//
// In a window, a vector of places at a time is tested for the pattern's two
// bytes that are least common in usual files (zeros, 0xFF, spaces and letters
// are common), and only places that have both are compared in full. That skips
// nearly everything in random data and in long runs of one byte. When those
// two bytes are common in this data after all, the full comparisons would cost
// a call per few places, so past a budget the rest of the window goes to the
// linear search: every place of a vector is tested against every byte of the
// pattern at once, the bytes rarest in the data at hand first, until no place
// is left. That costs at most the pattern's length in vector comparisons per
// vector of places, whatever the data, and usually one or two.
//
// Without a vector unit, memchr finds the rare byte and memmem, which is
// linear, takes over past the same budget.
#include "commands/scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVISK_X86 1
#elif defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The NEON mask below takes the bytes of a vector as the halves of its 16-bit
// lanes in little-endian order; a big-endian processor uses the portable scan.
#include <arm_neon.h>
#define TAVISK_NEON 1
#endif

#include <algorithm>
#include <cstring>

#include "editor/state.h"

namespace {

// How common a byte is in usual files, higher for more common: the filter
// looks for the pattern's least common bytes.
int commonness(uint8_t b) {
  if (b == 0) return 6;
  if (b == 0xFF || b == ' ') return 5;
  if (b >= 'a' && b <= 'z') return 4;
  if ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return 3;
  if (b >= 32 && b < 127) return 2;
  if (b == '\n' || b == '\t' || b == '\r') return 2;
  return 1;
}

// A pattern ready for the scan.
struct Needle {
  const uint8_t* bytes;
  size_t length;
  size_t first;                     // the least common byte's position
  size_t second;                    // the next least common, at another position
  uint8_t order[PATTERN_CAPACITY];  // positions, rarest in the data first, for the linear search

  Needle(const uint8_t* pattern, size_t n)
      : bytes(pattern), length(n), first(0), second(n - 1), order{} {
    for (size_t i = 1; i < n; ++i) {
      if (commonness(pattern[i]) <= commonness(pattern[first])) first = i;
    }
    // The second holds another value where there is one: a pair of equal
    // bytes says less about a place than two different ones.
    const auto rank = [&](size_t i) {
      return (pattern[i] == pattern[first] ? 16 : 0) + commonness(pattern[i]);
    };
    for (size_t i = 0; i < n; ++i) {
      if (i != first && (second == first || rank(i) < rank(second))) second = i;
    }
  }

  // Orders the positions by how often their bytes occur in `sample`. Kept
  // out of the vector scans, which inline everything else.
  [[gnu::noinline]] void order_by(const uint8_t* sample, size_t size) {
    size_t count[256] = {};
    for (size_t i = 0; i < size; ++i) ++count[sample[i]];
    for (size_t i = 0; i < length; ++i) order[i] = static_cast<uint8_t>(i);
    std::stable_sort(order, order + length,
                     [&](uint8_t x, uint8_t y) { return count[bytes[x]] < count[bytes[y]]; });
  }
};

// Candidates the filter may compare in full before the linear search takes
// over: a few, plus one per 32 places scanned.
bool over_budget(size_t verified, size_t scanned) { return verified > 64 + scanned / 32; }

// Bytes of the window the linear search counts to order the pattern's bytes.
constexpr size_t SAMPLE = 2048;

// The mask bits of places k and after in a vector: for the last vector of a
// window, which overlaps places already done.
template <class V>
uint64_t places_from(size_t k) {
  return ~((uint64_t{1} << (k * V::LANE_BITS)) - 1);
}

// The scans over a vector unit V, which offers WIDTH places at a time:
// match(p, b) has a bit per place k of p[0..WIDTH) (bit LANE_BITS * k), set
// where p[k] == b; any_pair(p, q, b, c) says whether some k < SKIP has
// p[k] == b and q[k] == c, in one test for several vectors.
template <class V>
const uint8_t* linear_scan(const uint8_t* bytes, size_t places, size_t from, Needle& n,
                           SearchTally* tally) {
  if (tally) ++tally->fallbacks;
  n.order_by(bytes + from, std::min(SAMPLE, places - from));
  const uint8_t* const at_rarest = bytes + n.order[0];
  const uint8_t* const at_next = bytes + n.order[1];
  const uint8_t rarest = n.bytes[n.order[0]], next = n.bytes[n.order[1]];
  const auto block = [&](size_t i, uint64_t live) -> const uint8_t* {
    for (size_t j = 0; j < n.length && live != 0; ++j)
      live &= V::match(bytes + i + n.order[j], n.bytes[n.order[j]]);
    return live ? bytes + i + static_cast<size_t>(__builtin_ctzll(live)) / V::LANE_BITS : nullptr;
  };
  size_t i = from;
  for (;;) {
    while (i + V::SKIP <= places && !V::any_pair(at_rarest + i, at_next + i, rarest, next))
      i += V::SKIP;
    if (i + V::WIDTH > places) break;
    if (const uint8_t* hit = block(i, V::ALL)) return hit;
    i += V::WIDTH;
  }
  if (i == places) return nullptr;
  // The last places, in one vector that ends at the last place; those
  // before i were done.
  const size_t back = places - V::WIDTH;
  return block(back, V::ALL & places_from<V>(i - back));
}

template <class V>
const uint8_t* vector_scan(const uint8_t* bytes, size_t size, Needle& n, SearchTally* tally) {
  const size_t places = size - n.length + 1;
  const uint8_t* const at_first = bytes + n.first;
  const uint8_t* const at_second = bytes + n.second;
  const uint8_t b1 = n.bytes[n.first], b2 = n.bytes[n.second];
  size_t verified = 0;
  const uint8_t* hit = nullptr;
  // Compares the candidates in `mask` in full; true on a match.
  const auto candidates = [&](size_t i, uint64_t mask) {
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctzll(mask)) / V::LANE_BITS;
      if (std::memcmp(bytes + at, n.bytes, n.length) == 0) {
        hit = bytes + at;
        return true;
      }
      ++verified;
    }
    return false;
  };
  size_t i = 0;
  for (;;) {
    while (i + V::SKIP <= places && !V::any_pair(at_first + i, at_second + i, b1, b2)) i += V::SKIP;
    if (i + V::WIDTH > places) break;
    const uint64_t mask = V::match(at_first + i, b1) & V::match(at_second + i, b2);
    if (mask != 0) {
      if (candidates(i, mask)) break;
      if (over_budget(verified, i)) {
        // The places of this vector before the failed candidates hold no
        // match; the linear search may look at them again.
        hit = linear_scan<V>(bytes, places, i, n, tally);
        break;
      }
    }
    i += V::WIDTH;
  }
  if (!hit && i + V::WIDTH > places && i < places) {
    const size_t back = places - V::WIDTH;
    candidates(back, V::match(at_first + back, b1) & V::match(at_second + back, b2) &
                         places_from<V>(i - back));
  }
  if (tally) tally->verified += verified;
  return hit;
}

#if defined(TAVISK_X86)
struct Sse2 {
  static constexpr size_t WIDTH = 16, SKIP = 128;
  static constexpr unsigned LANE_BITS = 1;
  static constexpr uint64_t ALL = 0xFFFF;
  [[gnu::target("sse2")]] static uint64_t match(const uint8_t* p, uint8_t b) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<uint16_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b)))));
  }
  [[gnu::target("sse2")]] static bool any_pair(const uint8_t* p, const uint8_t* q, uint8_t b,
                                               uint8_t c) {
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b)),
                  vc = _mm_set1_epi8(static_cast<char>(c));
    __m128i any = _mm_setzero_si128();
#pragma GCC unroll 8
    for (size_t k = 0; k < SKIP; k += WIDTH) {
      const __m128i x =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), vb);
      const __m128i y =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k)), vc);
      any = _mm_or_si128(any, _mm_and_si128(x, y));
    }
    return _mm_movemask_epi8(any) != 0;
  }
};
struct Avx2 {
  static constexpr size_t WIDTH = 32, SKIP = 256;
  static constexpr unsigned LANE_BITS = 1;
  static constexpr uint64_t ALL = 0xFFFFFFFF;
  [[gnu::target("avx2")]] static uint64_t match(const uint8_t* p, uint8_t b) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(b)))));
  }
  [[gnu::target("avx2")]] static bool any_pair(const uint8_t* p, const uint8_t* q, uint8_t b,
                                               uint8_t c) {
    const __m256i vb = _mm256_set1_epi8(static_cast<char>(b)),
                  vc = _mm256_set1_epi8(static_cast<char>(c));
    __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (size_t k = 0; k < SKIP; k += WIDTH) {
      const __m256i x =
          _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)), vb);
      const __m256i y =
          _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k)), vc);
      any = _mm256_or_si256(any, _mm256_and_si256(x, y));
    }
    return !_mm256_testz_si256(any, any);
  }
};
// flatten: a vector unit's operations can only be inlined into a function
// built for that unit.
[[gnu::target("sse2"), gnu::flatten]] const uint8_t* scan_sse2(const uint8_t* bytes, size_t size,
                                                               Needle& n, SearchTally* tally) {
  return vector_scan<Sse2>(bytes, size, n, tally);
}
[[gnu::target("avx2"), gnu::flatten]] const uint8_t* scan_avx2(const uint8_t* bytes, size_t size,
                                                               Needle& n, SearchTally* tally) {
  return vector_scan<Avx2>(bytes, size, n, tally);
}
#elif defined(TAVISK_NEON)
struct Neon {
  static constexpr size_t WIDTH = 16, SKIP = 128;
  static constexpr unsigned LANE_BITS = 4;  // NEON has no byte mask; a nibble per place
  static constexpr uint64_t ALL = 0x1111111111111111;
  static uint64_t match(const uint8_t* p, uint8_t b) {
    const uint8x16_t eq = vceqq_u8(vld1q_u8(p), vdupq_n_u8(b));
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(eq), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & ALL;
  }
  static bool any_pair(const uint8_t* p, const uint8_t* q, uint8_t b, uint8_t c) {
    const uint8x16_t vb = vdupq_n_u8(b), vc = vdupq_n_u8(c);
    uint8x16_t any = vdupq_n_u8(0);
#pragma GCC unroll 8
    for (size_t k = 0; k < SKIP; k += WIDTH) {
      any = vorrq_u8(any, vandq_u8(vceqq_u8(vld1q_u8(p + k), vb), vceqq_u8(vld1q_u8(q + k), vc)));
    }
    const uint64x2_t halves = vreinterpretq_u64_u8(any);
    return (vgetq_lane_u64(halves, 0) | vgetq_lane_u64(halves, 1)) != 0;
  }
};
const uint8_t* scan_neon(const uint8_t* bytes, size_t size, Needle& n, SearchTally* tally) {
  return vector_scan<Neon>(bytes, size, n, tally);
}
#endif

// The scan without a vector unit, on the C library's vectorised memchr and
// its linear memmem.
const uint8_t* scan_portable(const uint8_t* bytes, size_t size, Needle& n, SearchTally* tally) {
  const size_t places = size - n.length + 1;
  const uint8_t b1 = n.bytes[n.first], b2 = n.bytes[n.second];
  size_t verified = 0, i = 0;
  const uint8_t* hit = nullptr;
  while (i < places) {
    const auto* at = static_cast<const uint8_t*>(std::memchr(bytes + i + n.first, b1, places - i));
    if (!at) break;
    i = static_cast<size_t>(at - bytes) - n.first;
    if (bytes[i + n.second] == b2 && std::memcmp(bytes + i, n.bytes, n.length) == 0) {
      hit = bytes + i;
      break;
    }
    ++verified;
    ++i;
    if (over_budget(verified, i)) {
      if (tally) ++tally->fallbacks;
      hit = static_cast<const uint8_t*>(memmem(bytes + i, size - i, n.bytes, n.length));
      break;
    }
  }
  if (tally) tally->verified += verified;
  return hit;
}

using Scan = const uint8_t* (*)(const uint8_t*, size_t, Needle&, SearchTally*);

struct Unit {
  Scan scan;
  const char* name;
  size_t width;  // fewer places than this go to the portable scan
};

Unit pick_unit() {
#if defined(TAVISK_X86)
  // This runs among the static constructors, perhaps before the library's own.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return {scan_avx2, "AVX2", Avx2::WIDTH};
  if (__builtin_cpu_supports("sse2")) return {scan_sse2, "SSE2", Sse2::WIDTH};
#elif defined(TAVISK_NEON)
  return {scan_neon, "NEON", Neon::WIDTH};
#endif
  return {scan_portable, "none", 0};
}

const Unit UNIT = pick_unit();

}  // namespace

const char* search_vector_unit() { return UNIT.name; }

const uint8_t* find_bytes(const uint8_t* bytes, size_t size, const uint8_t* pattern, size_t length,
                          SearchTally* tally) {
  if (length == 0 || size < length) return length == 0 ? bytes : nullptr;
  if (length == 1) return static_cast<const uint8_t*>(std::memchr(bytes, pattern[0], size));
  if (length > PATTERN_CAPACITY)
    return static_cast<const uint8_t*>(memmem(bytes, size, pattern, length));
  Needle needle(pattern, length);
  const Scan scan = size - length + 1 >= UNIT.width ? UNIT.scan : scan_portable;
  return scan(bytes, size, needle, tally);
}
