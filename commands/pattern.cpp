/*
 * Builds the search pattern from a typed line: parse_pattern walks it once, item by item, writing
 * into the state's array, and prompt_pattern then stores the length.
 */
#include "commands/pattern.h"

#include "commands/goto_offset.h"
#include "editor/message_line.h"

size_t parse_pattern(std::string_view text, uint8_t* out) {
  size_t n = 0;
  size_t i = 0;
  while (i < text.size() && n < PATTERN_CAPACITY) {
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"' && n < PATTERN_CAPACITY; ++i) {
        out[n++] = static_cast<uint8_t>(text[i]);
      }
      if (i < text.size()) ++i;  // the closing quote
    } else if (text[i] == ',') {
      ++i;
    } else {
      // The run holds at least one character, so i advances; 0D 0A without a comma gives only the
      // byte 0D.
      const size_t end = text.find_first_of(",\"", i);
      const std::string_view run = text.substr(i, end == std::string_view::npos ? end : end - i);
      out[n++] = static_cast<uint8_t>(parse_hex(run) & 0xFF);
      i += run.size();
    }
  }
  return n;
}

void prompt_pattern(EditorState& st) {
  std::string answer;
  if (!ask_answer(st, "Find: ", answer, PATTERN_CAPACITY)) return;
  st.pattern_length = static_cast<uint8_t>(parse_pattern(answer, st.pattern.data()));
}
