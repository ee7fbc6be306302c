#include "screen/key_input.h"

#include <algorithm>
#include <limits>

#include "screen/size_answer.h"

namespace {

using std::chrono::milliseconds;

const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool is_paste(InputPhase phase) {
  return phase == InputPhase::paste || phase == InputPhase::paste_cut ||
         phase == InputPhase::paste_broken;
}

}  // namespace

const InputTiming& KeyInput::timing() const {
  if (phase_ == InputPhase::late_reply && !begins_size_answer(pending_))
    return input_timing(InputPhase::keys);
  return input_timing(phase_);
}

void KeyInput::enter(InputPhase phase) {
  phase_ = phase;
  human_keys_ = 0;
  bracket_seen_ = 0;
}

bool KeyInput::add(std::string_view bytes, Clock::time_point now) {
  bool refused = false;
  if (dropping() && !bytes.empty()) {
    const bool paced =
        now - last_byte_ >= milliseconds(KEY_HUMAN_PAUSE_MS) &&
        decode_key(bytes_of(bytes), bytes.size(), true, erase_, DecodeAs::keys).used ==
            bytes.size();
    human_keys_ = paced ? human_keys_ + 1 : 0;
    if (human_keys_ == KEY_HUMAN_KEYS) {
      // What is left of the paste goes; this key is the user's.
      pending_.clear();
      enter(InputPhase::keys);
    }
    refused = paced && dropping();
  }
  pending_.append(bytes);
  last_byte_ = now;
  return refused;
}

KeyInput::Next KeyInput::wait(Clock::time_point until, Clock::time_point now) {
  if (!waiting_since_) waiting_since_ = now;
  if (until == Clock::time_point::max()) return {Got::nothing, Key{}, -1};
  const auto left = std::chrono::ceil<milliseconds>(until - now).count();
  return {Got::nothing, Key{},
          static_cast<int>(std::min<decltype(left)>(left, std::numeric_limits<int>::max()))};
}

void KeyInput::drop_bracket_rest() {
  const std::string_view rest = KEY_PASTE_END.substr(bracket_seen_);
  size_t same = 0;
  while (same < pending_.size() && same < rest.size() && pending_[same] == rest[same]) ++same;
  pending_.erase(0, same);
  bracket_seen_ += same;
  if (bracket_seen_ == KEY_PASTE_END.size() || !pending_.empty()) enter(InputPhase::keys);
}

std::optional<KeyInput::Next> KeyInput::step(Clock::time_point now, bool answering) {
  const InputTiming& rule = timing();
  Clock::time_point until = Clock::time_point::max();
  if (rule.wait_ms >= 0) {
    const Clock::time_point from = std::max(last_byte_, waiting_since_.value_or(now));
    until = from + milliseconds(rule.wait_ms);
  }
  const bool expired = now >= until;
  if (phase_ == InputPhase::bracket_rest) {
    if (pending_.empty()) return wait(Clock::time_point::max(), now);
    drop_bracket_rest();
    return std::nullopt;
  }
  if (pending_.empty()) {
    if (!is_paste(phase_)) return wait(Clock::time_point::max(), now);
    if (!expired) return wait(until, now);
    // A terminal sends a paste at once: a quiet spell this long means its
    // end was lost, and later keys are keys again.
    enter(InputPhase::keys);
    return std::nullopt;
  }
  const DecodeAs as = is_paste(phase_) ? DecodeAs::pasted
                      : answering      ? DecodeAs::answer
                                       : DecodeAs::keys;
  const KeyResult r = decode_key(bytes_of(pending_), pending_.size(), expired, erase_, as);
  if (r.status == KeyParse::partial) return wait(until, now);
  if (phase_ == InputPhase::late_reply) {
    // The late answer came whole, or its wait ran out: nothing is owed.
    int lines = 0, columns = 0;
    if (is_size_answer(std::string_view(pending_).substr(0, r.used), lines, columns) ||
        (expired && begins_size_answer(pending_)))
      enter(InputPhase::keys);
  }
  pending_.erase(0, r.used);
  switch (r.status) {
    case KeyParse::paste_start: enter(InputPhase::paste); return std::nullopt;
    case KeyParse::paste_end:
      // A closing bracket cut short by a stall: its rest may still come.
      enter(r.used < KEY_PASTE_END.size() ? InputPhase::bracket_rest : InputPhase::keys);
      bracket_seen_ = r.used;
      return std::nullopt;
    case KeyParse::user_break: waiting_since_.reset(); return Next{Got::user_break, Key{}, 0};
    default:
      if (dropping()) return std::nullopt;
      waiting_since_.reset();
      // Dropped input comes back as {0, 0}, which no command takes.
      return Next{Got::key, r.key, 0};
  }
}

KeyInput::Next KeyInput::next(Clock::time_point now, bool answering) {
  for (;;) {
    if (const std::optional<Next> n = step(now, answering)) return *n;
  }
}

void KeyInput::cut_paste() {
  if (phase_ == InputPhase::paste) enter(InputPhase::paste_cut);
}

void KeyInput::expect_late_reply() {
  if (phase_ == InputPhase::keys) enter(InputPhase::late_reply);
}

// Keys read ahead of the break go with it, as the kernel drops its own queue
// on the interrupt character: typed for what the break ended, not for what
// comes after. So does a paste: when its end has not been read yet, what was
// read of it stays to be dropped up to that end, so that the rest never types.
bool KeyInput::drop_for_break() {
  waiting_since_.reset();
  if (is_paste(phase_) && pending_.find(KEY_PASTE_END) == std::string::npos) {
    enter(InputPhase::paste_broken);
    return false;
  }
  pending_.clear();
  if (is_paste(phase_)) enter(InputPhase::keys);
  return true;
}

template <class Seen>
void KeyInput::walk(Seen seen) const {
  bool paste = is_paste(phase_);
  for (size_t at = 0; at < pending_.size();) {
    const KeyResult r = decode_key(bytes_of(pending_) + at, pending_.size() - at, false, erase_,
                                   paste ? DecodeAs::pasted : DecodeAs::keys);
    if (r.status == KeyParse::partial || seen(r, at, paste)) return;
    if (r.status == KeyParse::paste_start || r.status == KeyParse::paste_end)
      paste = r.status == KeyParse::paste_start;
    at += r.used;
  }
}

bool KeyInput::break_ahead() const {
  bool found = false;
  walk([&](const KeyResult& r, size_t, bool) { return found = r.status == KeyParse::user_break; });
  return found;
}

// Walks the bytes as keys, so that a report inside a paste or a string is no
// answer. The terminal answers after what was queued before the question, so
// the last report is the answer; the others are dropped later as any reply.
bool KeyInput::take_size_reply(int& lines, int& columns) {
  size_t found = std::string::npos, length = 0;
  walk([&](const KeyResult& r, size_t at, bool pasted) {
    int line = 0, column = 0;
    if (!pasted && r.status == KeyParse::dropped &&
        is_size_answer(std::string_view(pending_).substr(at, r.used), line, column)) {
      found = at;
      length = r.used;
      lines = line;
      columns = column;
    }
    return false;
  });
  if (found == std::string::npos) return false;
  pending_.erase(found, length);
  return true;
}
