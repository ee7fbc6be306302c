// Keys with terminal input between them that is no key, as a terminal may
// send them: CSI with any parameters and intermediates up to the length cap,
// mouse reports of the three forms (the first in UTF-8 coordinates too), terminal strings, the
// replies to the queries of device attributes, cursor position and modes, and keys without a PC
// pair; and bracketed pastes of any bytes, sequences and pieces of the closing bracket among them.
// However the stream is split into reads, the key decoder must give exactly its keys, one drop for
// each piece of the rest, and each paste's bytes as pasted keys between its two brackets, in order.
//
// The choices come from a Source: a seeded generator in the test suite, the
// input bytes in the fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/keys.h"
#include "tests/models/choices.h"

namespace key_stream {

using Source = ChoiceSource;

// The outcome of input that is no key.
inline constexpr Key DROP{};
// The outcomes of a paste's brackets, in the list of outcomes only: no key
// has these codes.
inline constexpr Key PASTE_START{0, 0xFE}, PASTE_END{0, 0xFF};
// The outcome of a user break sent as a sequence: no key has this code either.
inline constexpr Key USER_BREAK{0, 0xFD};

struct Stream {
  std::string bytes;
  std::vector<Key> outcomes;  // each key, and DROP for each piece of other input
  std::vector<size_t> reads;  // the sizes of the reads the bytes arrive in; the last
                              // read takes the rest
};

struct Named {
  std::string_view bytes;
  Key key;
};

constexpr Key scan_key(uint8_t code) { return Key{0, code}; }

// Sequences of keys with a PC pair, from the terminal families.
inline constexpr Named KEYS[] = {
    {"\x1b[A", scan_key(SCAN_UP)},
    {"\x1bOB", scan_key(SCAN_DOWN)},
    {"\x1b[C", scan_key(SCAN_RIGHT)},
    {"\x1bOD", scan_key(SCAN_LEFT)},
    {"\x1b[1~", scan_key(SCAN_HOME)},
    {"\x1bOF", scan_key(SCAN_END)},
    {"\x1b[5~", scan_key(SCAN_PGUP)},
    {"\x1b[6~", scan_key(SCAN_PGDN)},
    {"\x1b[2~", scan_key(SCAN_INSERT)},
    {"\x1b[3~", scan_key(SCAN_DELETE)},
    {"\x1bOP", scan_key(SCAN_F1)},
    {"\x1b[12~", scan_key(SCAN_F2)},
    {"\x1b[[C", scan_key(SCAN_F3)},
    {"\x1b[227z", scan_key(SCAN_F4)},
    {"\x1b[21~", scan_key(SCAN_F10)},
    {"\x1b[Z", scan_key(SCAN_SHIFT_TAB)},
    {"\x1b"
     "1",
     scan_key(SCAN_F1)},
    {"\x1b"
     "0",
     scan_key(SCAN_F10)},
    {"\x1bOM", Key{13, 0}},
    {"\x1bOp", Key{'0', 0}},
    {"\x1bOy", Key{'9', 0}},
    {"\x1bOl", Key{',', 0}},
    {"\x1bOX", Key{'=', 0}},
    {"\x1b[27u", Key{27, 0}},
    {"\x1b[99;5u", USER_BREAK},
    {"\x1b[27;5;99~", USER_BREAK},
};

// Keys that terminals send as a sequence and that have no PC pair: F11,
// modified keys, rxvt's Shift, Ctrl and Ctrl+Shift forms, focus reports.
inline constexpr std::string_view IDLE_KEYS[] = {
    "\x1b[23~", "\x1b[1;5A", "\x1b[3;2~", "\x1b[27;5;9~", "\x1bO2P", "\x1b[2$", "\x1b[34$",
    "\x1b[5^",  "\x1b[7@",   "\x1b[a",    "\x1bOa",       "\x1b[I",  "\x1b[O",  "\x1b[201~",
};

// Whether a byte after ESC makes the two more than Esc and a key.
inline bool continues_escape(uint8_t b) {
  return std::string_view("[O]P_^X0123456789").find(static_cast<char>(b)) != std::string_view::npos;
}

inline std::string number(Source& s, unsigned below) { return std::to_string(s.pick(below)); }

// A length of at most `most`: up to `usual` mostly, now and then up to `most`
// (not for the zeros of a source that ran out: long sequences in reads of a
// byte cost the fuzzer time).
inline size_t length(Source& s, size_t most, size_t usual) {
  const size_t cap = s.pick(8) == 7 ? most : std::min(most, usual);
  return s.pick(static_cast<unsigned>(cap) + 1);
}

// A CSI of random pieces, never one that names a key (which would make its
// final, or the bytes after it, part of a key): such a one gets a private
// marker in front of its parameters.
inline std::string random_csi(Source& s) {
  std::string parameters, intermediates;
  // ESC [ and the final, and room for the marker.
  const size_t room = KEY_INPUT_MAX - 4;
  const size_t p = length(s, room, 24);
  for (size_t i = 0; i < p; ++i) {
    parameters.push_back(s.pick(4) == 0 ? static_cast<char>(0x30 + s.pick(16))
                                        : "0123456789;"[s.pick(11)]);
  }
  const size_t m = s.pick(3) == 0 ? length(s, room - p, 4) : 0;
  for (size_t i = 0; i < m; ++i) intermediates.push_back(static_cast<char>(0x20 + s.pick(16)));
  const auto final = static_cast<char>(0x40 + s.pick(63));
  const bool plain = parameters.find_first_not_of("0123456789") == std::string::npos;
  const bool names_a_key =
      intermediates.empty() && std::string_view("ABCDHFZ~zM[").find(final) != std::string::npos;
  // Appended, not inserted in front: a false -Wrestrict at -O3 (GCC 12).
  std::string out = "\x1b[";
  if (plain && (names_a_key || (!intermediates.empty() && intermediates[0] == '$'))) out += '?';
  out += parameters + intermediates + final;
  // The keyboard modes' forms of Esc and Ctrl+C are keys too.
  for (const Named& k : KEYS) {
    if (out == k.bytes) out.insert(2, 1, '?');
  }
  return out;
}

// OSC, DCS, APC, PM or SOS, ended by BEL or ST.
inline std::string random_string(Source& s) {
  std::string out = "\x1b";
  out.push_back("]P_^X"[s.pick(5)]);
  const size_t n = length(s, KEY_INPUT_MAX - 4, 40);
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<char>(1 + s.pick(255));
    if (b == 7 || b == 0x1B) b = ';';
    out.push_back(b);
  }
  out += s.pick(2) ? "\x07" : "\x1b\\";
  return out;
}

// One piece of input that is no key.
inline std::string noise(Source& s) {
  switch (s.pick(12)) {
    case 0:
    case 1:
    case 2: return random_csi(s);
    case 3: {  // X10 mouse report: button and position as raw bytes of any value but
               // a UTF-8 lead, or as UTF-8 characters of two bytes (mode 1005)
      std::string out = "\x1b[M";
      for (int i = 0; i < 3; ++i) {
        if (s.pick(4) == 0) {
          out.push_back(static_cast<char>(0xC2 + s.pick(30)));
          out.push_back(static_cast<char>(0x80 + s.pick(64)));
        } else {
          const unsigned b = s.pick(256 - 30);
          out.push_back(static_cast<char>(b < 0xC2 ? b : b + 30));
        }
      }
      return out;
    }
    case 4:  // SGR mouse report
      return "\x1b[<" + number(s, 128) + ";" + number(s, 1000) + ";" + number(s, 1000) +
             (s.pick(2) ? "M" : "m");
    case 5:  // urxvt mouse report
      return "\x1b[" + std::to_string(32 + s.pick(96)) + ";" + number(s, 1000) + ";" +
             number(s, 1000) + "M";
    case 6:
    case 7: return random_string(s);
    case 8: {  // primary or secondary device attributes
      std::string out = s.pick(2) ? "\x1b[?" : "\x1b[>";
      const unsigned n = 1 + s.pick(14);
      for (unsigned i = 0; i < n; ++i) {
        if (i) out += ';';  // not ";" + string: the same false -Wrestrict
        out += number(s, 100);
      }
      return out + "c";
    }
    case 9:  // cursor position
      return "\x1b[" + std::to_string(1 + s.pick(999)) + ";" + std::to_string(1 + s.pick(999)) +
             "R";
    case 10:  // a mode report, private or ANSI
      return std::string(s.pick(2) ? "\x1b[?" : "\x1b[") + number(s, 3000) + ";" + number(s, 5) +
             "$y";
    default: return std::string(IDLE_KEYS[s.pick(std::size(IDLE_KEYS))]);
  }
}

// A bracketed paste: bytes of any value, ESC often, key sequences and
// pieces of the closing bracket, which all arrive as pasted text; a NUL is
// dropped.
inline void add_paste(Source& s, Stream& out) {
  std::string text;
  const size_t pieces = length(s, 200, 12);
  for (size_t i = 0; i < pieces; ++i) {
    switch (s.pick(4)) {
      case 0: text += KEYS[s.pick(std::size(KEYS))].bytes; break;
      case 1: text += KEY_PASTE_END.substr(0, 1 + s.pick(KEY_PASTE_END.size() - 1)); break;
      case 2: text.push_back('\x1b'); break;
      default: text.push_back(static_cast<char>(s.pick(256)));
    }
  }
  // Pieces that happen to join into the closing bracket are broken up.
  for (size_t at; (at = text.find(KEY_PASTE_END)) != std::string::npos;)
    text[at + KEY_PASTE_END.size() - 1] = 'x';
  out.bytes += "\x1b[200~" + text + std::string(KEY_PASTE_END);
  out.outcomes.push_back(PASTE_START);
  for (const char c : text)
    out.outcomes.push_back(c == 0 ? DROP : Key{static_cast<uint8_t>(c), 0, true});
  out.outcomes.push_back(PASTE_END);
}

// Keys, noise and pastes in turn, as the source chooses, at most `items` of
// them.
inline Stream make_stream(Source& s, uint8_t erase, size_t items) {
  Stream out;
  bool after_esc = false;  // the last item was a lone Esc
  for (size_t item = 0; item < items && s.more(); ++item) {
    const unsigned kind = s.pick(9);
    if (kind == 8) {
      add_paste(s, out);
    } else if (kind < 3) {
      auto b = static_cast<uint8_t>(1 + s.pick(255));
      if (b == 0x1B || (after_esc && continues_escape(b))) b = 'y';
      out.bytes.push_back(static_cast<char>(b));
      out.outcomes.push_back(b == erase ? Key{8, 0} : Key{b, 0});
    } else if (kind < 5) {
      const Named& k = KEYS[s.pick(std::size(KEYS))];
      out.bytes += k.bytes;
      out.outcomes.push_back(k.key);
    } else if (kind < 6) {
      out.bytes.push_back('\x1b');
      out.outcomes.push_back(Key{27, 0});
    } else {
      out.bytes += noise(s);
      out.outcomes.push_back(DROP);
    }
    after_esc = kind == 5;
  }
  // Once the source runs out, the rest comes in one read.
  for (size_t total = 0; total < out.bytes.size() && s.more();) {
    const unsigned scale = s.pick(4);
    out.reads.push_back(1 + s.pick(scale == 0 ? 1024 : scale == 1 ? 64 : 8));
    total += out.reads.back();
  }
  return out;
}

// Decodes the bytes as the terminal console does: each read is decoded
// while keys come out whole, a partial key waits for the next read, and only
// after the last read is the lone-Esc delay over; a paste's brackets open and
// close it. The last read takes what the sizes leave. Every outcome in order,
// DROP for dropped input, PASTE_START and PASTE_END for the brackets; `fail`
// hears of outcomes that break the decoder's contract.
inline std::vector<Key> decode(std::string_view bytes, const std::vector<size_t>& reads,
                               uint8_t erase, const std::function<void(const std::string&)>& fail) {
  std::vector<Key> outcomes;
  std::string pending;
  size_t arrived = 0;
  bool in_paste = false;
  auto drain = [&](bool expired) {
    size_t pos = 0;
    while (pos < pending.size()) {
      const KeyResult r =
          decode_key(reinterpret_cast<const uint8_t*>(pending.data()) + pos, pending.size() - pos,
                     expired, erase, in_paste ? DecodeAs::pasted : DecodeAs::keys);
      if (r.status == KeyParse::partial) {
        if (expired) fail("partial after the delay");
        if (r.used != 0) fail("a partial key claims bytes");
        break;
      }
      if (r.used == 0 || r.used > pending.size() - pos) return fail("bad byte count");
      if ((r.status == KeyParse::key) == (r.key == DROP))
        fail("a key of {0, 0}, or a drop with a key");
      if (r.key.pasted != (in_paste && r.status == KeyParse::key))
        fail("a key marked pasted outside a paste, or not inside one");
      if (r.status == KeyParse::paste_start || r.status == KeyParse::paste_end) {
        in_paste = r.status == KeyParse::paste_start;
        outcomes.push_back(in_paste ? PASTE_START : PASTE_END);
      } else if (r.status == KeyParse::user_break) {
        outcomes.push_back(USER_BREAK);
      } else {
        outcomes.push_back(r.key);
      }
      pos += r.used;
    }
    pending.erase(0, pos);
  };
  for (size_t size : reads) {
    size = std::min(size, bytes.size() - arrived);
    pending.append(bytes.substr(arrived, size));
    arrived += size;
    drain(false);
  }
  pending.append(bytes.substr(arrived));
  drain(false);
  drain(true);
  if (!pending.empty()) fail("bytes left over");
  return outcomes;
}

}  // namespace key_stream
