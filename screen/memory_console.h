// The in-memory console that tests drive: a script of keys, user breaks and
// checks stands in for the keyboard, and every cell stays readable.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "screen/console.h"

class MemoryConsole : public Console {
 public:
  explicit MemoryConsole(int lines = 25) : Console(lines) {}

  bool open(std::string& error) override;
  void close() override { closed_ = true; }
  // Counts, and runs the refresh hook.
  void refresh() override;
  // The next scripted key; once the script has run out, Esc and Enter in turn,
  // so that every run ends (ran_out() then says that it came to that).
  Key key_wait() override;
  void break_install() override {}
  bool break_pending() const override { return break_pending_; }
  void break_clear() override { break_pending_ = false; }
  // Drops the pasted keys at the front of the script.
  void paste_cut() override;

  // Appends a character key.
  void key(uint8_t ch) { script_.emplace_back(Key{ch, 0}); }
  // Appends one character key for each byte.
  void keys(std::string_view chars);
  // Appends a key with no character code.
  void scan(uint8_t scan) { script_.emplace_back(Key{0, scan}); }
  // Appends one pasted character key for each byte, as a bracketed paste.
  void paste(std::string_view chars);
  // Appends the characters of an answer and Enter.
  void type_line(std::string_view text);
  // Appends a user break.
  void user_break() { script_.emplace_back(Break{}); }
  // A user break right now, before the editor waits for anything.
  void break_now() { break_pending_ = true; }
  // Appends a check, run when the editor next waits for a key.
  void then(std::function<void(MemoryConsole&)> check) { script_.emplace_back(std::move(check)); }
  // Runs `hook` at every refresh that does not wait for a key, as a long search's.
  void on_refresh(std::function<void(MemoryConsole&)> hook) { refresh_hook_ = std::move(hook); }
  // Makes open() fail with this line.
  void fail_open(std::string line) { open_error_ = std::move(line); }

  // Line `line` as 80 raw characters.
  std::string row(int line) const;
  // Line `line` without its trailing blanks.
  std::string text(int line) const;
  // The attributes of line `line`, one character each: 'n' normal, 'i' inverse,
  // 'b' blink, '?' anything else.
  std::string attrs(int line) const;

  bool opened() const { return opened_; }
  bool closed() const { return closed_; }
  // Whether the editor asked for more keys than the script held.
  bool ran_out() const { return extra_keys_ > 0; }
  // Where the editor was when it first asked past the script's end, and how
  // many keys it was then given, as "2 keys past the end, the first at column
  // 28 of line 21, which read "...""; empty when it never ran out.
  std::string ran_out_at() const;
  // Script entries not yet used.
  size_t unread() const { return script_.size(); }
  // What of the script the editor never reached, as "2 keys, 1 check"; empty
  // when all of it was used.
  std::string unused() const;
  // How many keys the editor waited for.
  int waits() const { return waits_; }
  // How many refreshes came outside key waits.
  int refreshes() const { return refreshes_; }

 private:
  struct Break {};
  using Event = std::variant<Key, Break, std::function<void(MemoryConsole&)>>;
  std::deque<Event> script_;
  std::function<void(MemoryConsole&)> refresh_hook_;
  std::string open_error_;
  bool break_pending_ = false;
  bool opened_ = false;
  bool closed_ = false;
  int waits_ = 0;
  int refreshes_ = 0;
  int extra_keys_ = 0;  // keys given after the script ran out
  int out_col_ = 0;     // the cursor when the first of them was asked for
  int out_line_ = 0;
  std::string out_text_;  // and the text of its line then
};
