#include "commands/goto_offset.h"

#include <cstdint>

#include "editor/cursor.h"
#include "editor/message_line.h"
#include "editor/page.h"
#include "editor/view.h"

namespace {

// The reading of parse_hex into an unsigned value of at most `max`, which is
// 2^32 - 1 or 2^64 - 1.
uint64_t parse_hex_up_to(std::string_view text, uint64_t max) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t value = 0;
  for (int digit; i < text.size() && (digit = hex_digit(text[i])) >= 0; ++i) {
    const auto d = static_cast<uint64_t>(digit);
    if (value > (max - d) / 16) return (max >> 1) + (negative ? 1 : 0);
    value = value * 16 + d;
  }
  return negative ? (0 - value) & max : value;
}

}  // namespace

uint32_t parse_hex(std::string_view text) {
  return static_cast<uint32_t>(parse_hex_up_to(text, 0xFFFFFFFF));
}

uint64_t parse_hex64(std::string_view text) { return parse_hex_up_to(text, UINT64_MAX); }

void goto_offset(EditorState& st) {
  std::string answer;
  if (!ask_answer(st, "New Offset: ", answer, OFFSET_ANSWER_CAPACITY)) return;
  if (answer.empty()) return;
  const uint64_t value =
      st.file_size > MAX_SMALL_FILE_SIZE ? parse_hex64(answer) : parse_hex(answer);
  if (value >= st.file_size) return;
  const uint64_t target = value & ~uint64_t{PAGE_SIZE - 1};
  if (target != st.page_offset && show_page(st, target) == PageChange::abandoned) return;
  goto_byte(st, static_cast<int>(value - target));
}
