// The key decoder on any bytes, fed the way the terminal console feeds it:
// whatever has arrived is decoded while keys come out whole; a partial key
// waits for the next read; only when nothing more will come is the lone-Esc
// delay over. Input: the erase character, a seed for the read sizes, then
// the bytes.
//
// Every key must be one read_key knows (a character, or a scan code of its
// table), every byte must be used exactly once, a sequence's bytes never
// come out as characters (but for the keypad's, and an Esc's own byte),
// inside a bracketed paste every byte but its closing bracket is a pasted key
// of its own, and the outcomes must not depend on how the bytes were split
// into reads.
//
// The same input then chooses a stream of keys with well-formed terminal
// input between them (tests/models/key_stream.h), split into reads at
// random: it must decode to exactly the keys, the rest dropped whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"
#include "tests/models/key_stream.h"

namespace {

[[noreturn]] void violation(const std::string& what, size_t at = 0) {
  std::fprintf(stderr, "key decoder: %s at byte %zu\n", what.c_str(), at);
  std::abort();
}

bool known(const Key& k) {
  if (k.ch != 0) return true;
  constexpr uint8_t SCANS[] = {0,         SCAN_SHIFT_TAB, SCAN_HOME,   SCAN_UP,
                               SCAN_PGUP, SCAN_LEFT,      SCAN_RIGHT,  SCAN_END,
                               SCAN_DOWN, SCAN_PGDN,      SCAN_INSERT, SCAN_DELETE};
  return (k.scan >= SCAN_F1 && k.scan <= SCAN_F10) ||
         std::find(std::begin(SCANS), std::end(SCANS), k.scan) != std::end(SCANS);
}

std::string_view text_of(const uint8_t* p, size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// Whether these bytes are one of the forms Ctrl+C takes in a keyboard mode.
bool bytes_of_break(const uint8_t* p, size_t n) {
  return text_of(p, n) == "\x1b[99;5u" || text_of(p, n) == "\x1b[27;5;99~";
}

// The application keypad's finals, which stand for characters.
bool keypad_final(uint8_t b) {
  return std::string_view("MpqrstuvwxynkmjoXl").find(static_cast<char>(b)) !=
         std::string_view::npos;
}

// Decodes the bytes arriving in reads of the given sizes (the last read takes
// the rest), checking each outcome against the bytes it took.
std::vector<Key> feed(const uint8_t* bytes, size_t n, const std::vector<size_t>& reads,
                      uint8_t erase) {
  std::vector<Key> keys;
  std::vector<uint8_t> pending;
  size_t arrived = 0, used_total = 0;
  bool in_paste = false;
  auto drain = [&](bool expired) {
    size_t pos = 0;
    while (pos < pending.size()) {
      const KeyResult r = decode_key(pending.data() + pos, pending.size() - pos, expired, erase,
                                     in_paste ? DecodeAs::pasted : DecodeAs::keys);
      if (r.status == KeyParse::partial) {
        if (expired) violation("partial after the delay", used_total);
        if (r.used != 0) violation("partial key claims bytes", used_total);
        break;
      }
      if (r.used == 0 || r.used > pending.size() - pos) violation("bad byte count", used_total);
      const bool a_break = r.status == KeyParse::user_break;
      if (a_break && (in_paste || !bytes_of_break(pending.data() + pos, r.used)))
        violation("a user break that is not Ctrl+C's sequence", used_total);
      if (!a_break && (r.status == KeyParse::key) == (r.key == Key{}))
        violation("a key of {0, 0}, or a drop with a key", used_total);
      if (!known(r.key)) violation("key read_key does not know", used_total);
      const uint8_t* at = pending.data() + pos;
      if (r.key.pasted != (in_paste && r.status == KeyParse::key))
        violation("a key marked pasted outside a paste, or not inside one", used_total);
      Key outcome = a_break ? key_stream::USER_BREAK : r.key;
      if (r.status == KeyParse::paste_start || r.status == KeyParse::paste_end) {
        if ((r.status == KeyParse::paste_start) == in_paste)
          violation("a paste opened inside one, or closed outside one", used_total);
        in_paste = r.status == KeyParse::paste_start;
        outcome = in_paste ? key_stream::PASTE_START : key_stream::PASTE_END;
      } else if (in_paste) {
        if (r.used != 1 || r.key.ch != at[0])
          violation("pasted byte not taken as it is", used_total);
      } else {
        const bool esc_key = r.key.ch == 27 && (r.used == 1 || text_of(at, r.used) == "\x1b[27u");
        const bool keypad = r.used == 3 && at[1] == 'O' && keypad_final(at[2]);
        if (at[0] == 0x1B && r.key.ch != 0 && !esc_key && !keypad) {
          violation("escape sequence arrives as a character", used_total);
        }
        if (at[0] != 0x1B && r.used != 1) violation("plain byte takes others with it", used_total);
      }
      keys.push_back(outcome);
      pos += r.used;
      used_total += r.used;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pos));
  };
  for (size_t size : reads) {
    size = std::min(size, n - arrived);
    pending.insert(pending.end(), bytes + arrived, bytes + arrived + size);
    arrived += size;
    drain(false);
  }
  pending.insert(pending.end(), bytes + arrived, bytes + n);
  drain(false);
  drain(true);
  if (!pending.empty() || used_total != n) violation("bytes left over", used_total);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t erase = data[0];
  uint32_t seed = data[1];
  const uint8_t* bytes = data + 2;
  const size_t n = size - 2;

  const std::vector<Key> whole = feed(bytes, n, {}, erase);
  const std::vector<Key> singly = feed(bytes, n, std::vector<size_t>(n, 1), erase);
  std::vector<size_t> reads;
  for (size_t total = 0; total < n;) {
    seed = seed * 1103515245u + 12345u;
    reads.push_back(1 + (seed >> 16) % 9);
    total += reads.back();
  }
  const std::vector<Key> random = feed(bytes, n, reads, erase);
  if (singly != whole || random != whole) violation("keys depend on how the bytes were split");

  // Without ESC every byte is a key of its own.
  if (std::find(bytes, bytes + n, 0x1B) == bytes + n) {
    if (whole.size() != n) violation("plain bytes give a different number of keys");
    for (size_t i = 0; i < n; ++i) {
      const Key want = bytes[i] == 0 ? Key{} : bytes[i] == erase ? Key{8, 0} : Key{bytes[i], 0};
      if (whole[i] != want) violation("plain byte decoded wrongly", i);
    }
  }

  // Keys among terminal input, as the same bytes choose them.
  ByteChoices source(bytes, n);
  const key_stream::Stream stream = key_stream::make_stream(source, erase, 200);
  const std::vector<Key> got = key_stream::decode(stream.bytes, stream.reads, erase,
                                                  [](const std::string& what) { violation(what); });
  if (got != stream.outcomes) {
    size_t i = 0;
    while (i < got.size() && i < stream.outcomes.size() && got[i] == stream.outcomes[i]) ++i;
    violation("keys among terminal input differ from the keys alone at outcome " +
              std::to_string(i));
  }
  return 0;
}
