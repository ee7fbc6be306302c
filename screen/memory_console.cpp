/*
 * Plays a queued script of keys, breaks and checks to the code under test, with no terminal behind
 * it. Script events leave from the front, one key per wait, while checks run in between against
 * the grid as it then stands. Once the script is empty, made-up keys keep the run going, and the
 * count and place of the first are kept for a later report. The row readers turn grid lines into
 * strings to compare.
 */
#include "screen/memory_console.h"

#include <iterator>

bool MemoryConsole::open(std::string& error) {
  if (!open_error_.empty()) {
    error = open_error_;
    return false;
  }
  opened_ = true;
  return true;
}

void MemoryConsole::refresh() {
  ++refreshes_;
  if (refresh_hook_) refresh_hook_(*this);
}

Key MemoryConsole::key_wait() {
  ++waits_;
  for (;;) {
    if (break_pending_) return Key{};
    if (script_.empty()) {
      // Esc and Enter in turn: Esc leaves the editor or answers no, Enter
      // ends a prompt that ignores Esc, so every run comes to an end.
      if (extra_keys_ == 0) {
        out_col_ = grid().col;
        out_line_ = grid().line;
        out_text_ = text(out_line_);
      }
      return Key{(++extra_keys_ % 2) != 0 ? uint8_t{27} : uint8_t{13}, 0};
    }
    // The event is off the queue before it is acted on, so a check that changes the script cannot
    // disturb the event being run.
    Event event = std::move(script_.front());
    script_.pop_front();
    if (auto* key = std::get_if<Key>(&event)) return *key;
    if (std::holds_alternative<Break>(event)) {
      break_pending_ = true;
      return Key{};
    }
    std::get<std::function<void(MemoryConsole&)>>(event)(*this);
  }
}

std::string MemoryConsole::unused() const {
  // By the event's alternative: keys, breaks, checks.
  size_t counts[std::variant_size_v<Event>] = {};
  for (const Event& event : script_) ++counts[event.index()];
  // Indexed by the variant's alternative, so the order here must match Event's. Two keys and one
  // check left give "2 keys, 1 check".
  constexpr const char* NAMES[][2] = {{"key", "keys"}, {"break", "breaks"}, {"check", "checks"}};
  std::string out;
  for (size_t i = 0; i < std::size(counts); ++i) {
    if (counts[i] == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(counts[i]) + " " + NAMES[i][counts[i] == 1 ? 0 : 1];
  }
  return out;
}

std::string MemoryConsole::ran_out_at() const {
  if (extra_keys_ == 0) return {};
  return std::to_string(extra_keys_) + (extra_keys_ == 1 ? " key" : " keys") +
         " past the end, the first at column " + std::to_string(out_col_) + " of line " +
         std::to_string(out_line_) + ", which read \"" + out_text_ + "\"";
}

void MemoryConsole::keys(std::string_view chars) {
  for (char c : chars) key(static_cast<uint8_t>(c));
}

void MemoryConsole::paste(std::string_view chars) {
  for (char c : chars) script_.emplace_back(Key{static_cast<uint8_t>(c), 0, true});
}

void MemoryConsole::paste_cut() {
  while (!script_.empty()) {
    const Key* key = std::get_if<Key>(&script_.front());
    // A break or check queued amid pasted keys ends the cut there, and pasted keys behind it stay.
    if (key == nullptr || !key->pasted) return;
    script_.pop_front();
  }
}

void MemoryConsole::type_line(std::string_view text) {
  keys(text);
  key(13);
}

std::string MemoryConsole::row(int line) const {
  std::string out;
  for (int c = 1; c <= CON_COLUMNS; ++c) out.push_back(static_cast<char>(grid().at(c, line).ch));
  return out;
}

std::string MemoryConsole::text(int line) const {
  std::string out = row(line);
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string is erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string MemoryConsole::attrs(int line) const {
  std::string out;
  for (int c = 1; c <= CON_COLUMNS; ++c) {
    switch (grid().at(c, line).attr) {
      case ATTR_NORMAL: out.push_back('n'); break;
      case ATTR_INVERSE: out.push_back('i'); break;
      case ATTR_BLINK: out.push_back('b'); break;
      default: out.push_back('?'); break;
    }
  }
  return out;
}
