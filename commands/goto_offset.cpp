/*
 * Turns a typed hexadecimal offset into a cursor move: parse_hex reads the answer, and goto_offset
 * splits the value into a page start and a byte within that page.
 */
#include "commands/goto_offset.h"

#include "editor/cursor.h"
#include "editor/message_line.h"
#include "editor/page.h"
#include "editor/view.h"

uint32_t parse_hex(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t value = 0;
  for (int digit; i < text.size() && (digit = hex_digit(text[i])) >= 0; ++i) {
    value = value * 16 + static_cast<uint64_t>(digit);
    // Tested after each digit, so the 64-bit value cannot overflow in the next multiplication.
    if (value > 0xFFFFFFFF) return negative ? 0x80000000u : 0x7FFFFFFFu;
  }
  const auto result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

void goto_offset(EditorState& st) {
  std::string answer;
  if (!ask_answer(st, "New Offset: ", answer, 19)) return;
  const uint32_t value = answer.empty() ? 0 : parse_hex(answer);
  if (answer.empty() || value >= st.file_size) return;
  // Rounds down to a page start, which needs PAGE_SIZE to be a power of two.
  const uint32_t target = value & ~(PAGE_SIZE - 1);
  if (target != st.page_offset && show_page(st, target) == PageChange::abandoned) return;
  goto_byte(st, static_cast<int>(value - target));
}
