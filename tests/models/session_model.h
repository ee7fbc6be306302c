// One editor session driven key by key, with a model of the page buffer and
// of the file kept beside it. The same model drives the whole editor over the
// in-memory console and the real binary on a pseudo-terminal: it sees the
// screen through a Screen and types through a Keyboard.
//
// The next key is chosen at each key wait, when the screen shows what the
// editor waits for: a command (cursor on the page), the write-back question
// or a prompt (cursor on line 21). At every wait the screen is checked against
// the model: the page shown and the cursor where the model puts them (the
// cursor as a file offset and digit, so moves step through the file without
// gaps), the offsets and the size in as many digits as the size needs, the
// bytes shown equal to the modelled buffer, no page left with a change that
// was not offered, the prompts echoing what was typed. A yes
// answer writes the bytes of the modelled buffer that the keys changed into
// the modelled file, so after the run the file must equal it byte for byte.
// Where the driver can, another program changes the file between keys: it
// writes bytes, shortens the file, replaces it by name or deletes it; the
// model knows what the opened file then holds and what the editor says.
//
// Files of any size up to the editor's largest are modelled (file_image.h
// keeps only the bytes written into a sparse one). A search that would scan
// more than LONG_SCAN bytes is broken by the user once it shows that it
// searches, where the driver can do so; where it cannot, no such search is
// started.
//
// The choices come from a Source: a seeded generator in the test suite and
// the soak, the input bytes in the fuzz target.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/goto_offset.h"
#include "editor/state.h"
#include "editor/view.h"
#include "screen/memory_console.h"
#include "tests/models/choices.h"
#include "tests/models/file_image.h"
#include "tests/models/reference.h"

namespace session {

// What the session sees of the editor's screen.
class Screen {
 public:
  virtual ~Screen() = default;
  // The character a cell shows; a blank where the window has no such cell.
  virtual uint8_t cell(int col, int line) const = 0;
  virtual int col() const = 0;
  virtual int line() const = 0;
  // The editor's line count, as it was at start-up.
  virtual int lines() const = 0;
  // The lines the window has now; a cursor below them waits on the last.
  virtual int window() const { return lines(); }
  virtual bool cursor_visible() const = 0;
  // Whether the console writes in ATTR_NORMAL, where that can be seen.
  virtual bool attr_normal() const = 0;
  // How a character typed into an answer shows in its cell.
  virtual uint8_t shows_as(uint8_t typed) const { return typed; }

  // Line `line` as 80 characters.
  std::string row(int line) const {
    std::string out;
    for (int c = 1; c <= CON_COLUMNS; ++c) out.push_back(static_cast<char>(cell(c, line)));
    return out;
  }
  // Line `line` without its trailing blanks.
  std::string text(int line) const {
    std::string out = row(line);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
  }
};

// The bytes of the open file `fd`, whatever its name now names: what a
// driver that lets another program change the file compares with the model.
// An empty file where it cannot be read.
inline FileImage contents(int fd) { return FileImage::load(fd).value_or(FileImage()); }

// Past this many bytes a search takes long enough, on a sparse file's zeros,
// that the session breaks it rather than wait.
inline constexpr uint64_t LONG_SCAN = uint64_t{4} << 20;

// The file a session of `seed` starts on, of `size` bytes: bytes of every
// value, or (even seeds) four letters so that searches find them often. A
// file of more than a MiB is sparse, with such bytes at its start, across the
// first 4 GiB's end, at its end and at the end's offset modulo 4 GiB, so that
// a search or a write in 32 bits would meet them.
inline FileImage start_file(uint32_t seed, uint64_t size) {
  std::mt19937 bytes(seed + 1000);
  const auto fill = [&](FileImage& image, uint64_t from, uint64_t n) {
    for (uint64_t i = from; i < std::min(from + n, image.size()); ++i)
      image.set(i, static_cast<uint8_t>(seed % 2 == 0 ? 'A' + bytes() % 4 : bytes() & 0xFF));
  };
  FileImage image = FileImage::zeros(size);
  if (size <= 0x100000) {
    fill(image, 0, size);
    return image;
  }
  const uint64_t end = size - std::min<uint64_t>(size, 0x300);
  for (const uint64_t from : {uint64_t{0}, uint64_t{0xFFFFFF80}, end, end & 0xFFFFFFFF})
    fill(image, from, 0x300);
  return image;
}

// What another program does to the file between keys.
struct FileChange {
  enum Kind { write, shorten, replace, remove } kind;
  uint64_t offset = 0;  // write: where the bytes go; shorten: the new length
  std::string bytes;    // write: what is written, inside the file's length
};

// How the session types.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // A key with a character code, or a key with a scan code only.
  virtual void key(uint8_t ch) = 0;
  virtual void scan(uint8_t code) = 0;
  // The user break.
  virtual void user_break() = 0;
  // Whether a key of this character code can be typed at all: on a terminal
  // the interrupt and suspend characters are signals.
  virtual bool typeable(uint8_t) const { return true; }
  // A paste of `text`, when pastes() says the keyboard can mark one as such.
  virtual void paste(const std::string& /*text*/) {}
  virtual bool pastes() const { return false; }
  // Another program's change to the file, when alters_file() says the
  // driver can make one; the editor is waiting for a key meanwhile.
  virtual void alter_file(const FileChange& /*change*/) {}
  virtual bool alters_file() const { return false; }
  // A user break once the search that the key just sent shows "Searching...",
  // when breaks_searches() says the driver can make one.
  virtual void break_search() {}
  virtual bool breaks_searches() const { return false; }
};

// What follows the key just sent: another key wait, or the editor's end.
enum class Next { wait, end };

// Its more(): whether the session should go on with new commands.
using Source = ChoiceSource;

// Keys that read_key knows but no command uses, and one it does not know.
inline constexpr uint8_t IDLE_SCANS[] = {SCAN_SHIFT_TAB, SCAN_F4,     SCAN_F10,    SCAN_HOME,
                                         SCAN_END,       SCAN_INSERT, SCAN_DELETE, 0x01};

inline const std::string QUESTION = "Write patched Sector (y/n) ";
inline const std::string OFFSET_PROMPT = "New Offset: ";
inline const std::string FIND_PROMPT = "Find: ";
inline const std::string PASTE_CUT = "Paste stopped at the page's end";
inline const std::string SHORT_READ = "Read failed: file is now shorter";
inline const std::string SHORT_WRITE = "Write failed: file is now shorter";
inline const std::string GONE_WRITE = "Write failed: file was deleted or replaced";
inline const std::string SEARCHING = "Searching...";

inline int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Watch {
 public:
  // `file` is the file's content before the run; `fail` hears every violation.
  Watch(FileImage file, Source& source, std::function<void(const std::string&)> fail)
      : file_(std::move(file)),
        size_(file_.size()),
        digits_(digits_for(size_)),
        source_(source),
        fail_(std::move(fail)) {}

  // Over the in-memory console: puts the first check into the console's
  // script; each check adds the next key and the check after it. `alter`,
  // when given, makes another program's changes to the file. A search to be
  // broken is broken at its first refresh, before it reads anything.
  void start(MemoryConsole& con, std::function<void(const FileChange&)> alter = {}) {
    alter_ = std::move(alter);
    con.then([this](MemoryConsole& c) { check(c); });
    con.on_refresh([this](MemoryConsole& c) {
      if (break_search_ && c.text(21) == SEARCHING) {
        break_search_ = false;
        c.break_now();
      }
    });
  }

  // At a key wait: the first way the screen differs from what the model
  // says the editor shows and waits for, or nothing. Changes nothing, so a
  // driver that cannot tell a wait from a pause may ask again.
  std::string verify(const Screen& s) const {
    if (std::string error = check_frame(s); !error.empty()) return error;
    if (prompt_ != Prompt::none) {
      std::string error = check_page(s, page_offset_, page_);
      return error.empty() ? verify_prompt(s) : error;
    }
    if (s.line() == 21 && shows(s, 21, QUESTION)) {
      // The question comes while the old page is still shown.
      std::string error = check_page(s, page_offset_, page_);
      return error.empty() ? verify_question(s) : error;
    }
    if (reloads()) {
      if (dirty_ && !restarted_)
        return "page " + hex(page_offset_) + " left without the write-back offer";
      std::string error = check_page(s, page_of(want_), file_page(page_of(want_)));
      return error.empty() ? verify_command(s) : error;
    }
    std::string error = check_page(s, page_offset_, page_);
    return error.empty() ? verify_command(s) : error;
  }

  // After verify() found nothing: takes the wait as the model's and types
  // the next key (or a break).
  Next act(const Screen& s, Keyboard& keys) {
    return act_at(prompt_ == Prompt::none && s.line() == 21 && shows(s, 21, QUESTION), keys);
  }

  // Whether the wait after the keys so far is the write-back question, by
  // the model alone: for a driver that must know before the editor shows it.
  bool asks_next() const {
    return prompt_ == Prompt::none && dirty_ && (quitting_ || (reloads() && !restarted_));
  }
  // Types the next key ahead of the wait it is for, which the editor has not
  // shown yet: the model's own word says what that wait is.
  Next act_ahead(Keyboard& keys) { return act_at(asks_next(), keys); }

  // A violation found by a driver, with the keys that led to it.
  void fail(const std::string& what) {
    if (failed_) return;  // the first violation is the one that matters
    failed_ = true;
    fail_(what + " (after " + std::to_string(sent_) + " keys; " + trail_ + ")");
  }

  // The opened file as it must be after the run, whatever its name now names.
  const FileImage& expected() const { return file_; }
  // The exit status the run must end with: 1 when the write at Esc failed.
  int status() const { return status_; }
  // Keys sent, for messages.
  size_t keys() const { return sent_; }
  // Pages confirmed with a yes.
  int writes() const { return writes_; }
  // Whether an answer is being typed, F1's (offset) or F2's.
  bool in_prompt() const { return prompt_ != Prompt::none; }
  // The last few keys, and what a driver marked among them.
  const std::string& trail() const { return trail_; }
  // Marks something a driver did between the keys, such as a resize.
  void mark(const std::string& what) {
    trail_ += (trail_.empty() ? "" : ", ") + what;
    if (trail_.size() > 300) trail_.erase(0, trail_.find(", ", trail_.size() - 300) + 2);
  }

 private:
  enum class Prompt { none, offset, find };

  Next act_at(bool question, Keyboard& keys) {
    if (prompt_ != Prompt::none) return at_prompt(keys);
    if (question) return at_question(keys);
    if (reloads()) {
      restarted_ = false;
      load(page_of(want_));
    }
    return at_command(keys);
  }

  // The in-memory console seen as a screen, and typed into through its script.
  class MemoryScreen : public Screen {
   public:
    explicit MemoryScreen(const MemoryConsole& con) : con_(con) {}
    uint8_t cell(int col, int line) const override { return con_.grid().at(col, line).ch; }
    int col() const override { return con_col(con_); }
    int line() const override { return con_line(con_); }
    int lines() const override { return con_.grid().lines; }
    bool cursor_visible() const override { return con_.grid().cursor_visible; }
    bool attr_normal() const override { return con_.grid().attr == ATTR_NORMAL; }

   private:
    const MemoryConsole& con_;
  };
  class MemoryKeys : public Keyboard {
   public:
    MemoryKeys(MemoryConsole& con, const std::function<void(const FileChange&)>& alter,
               bool& break_search)
        : con_(con), alter_(alter), break_search_(break_search) {}
    void key(uint8_t ch) override { con_.key(ch); }
    void scan(uint8_t code) override { con_.scan(code); }
    void user_break() override { con_.user_break(); }
    void paste(const std::string& text) override { con_.paste(text); }
    bool pastes() const override { return true; }
    void alter_file(const FileChange& change) override { alter_(change); }
    bool alters_file() const override { return static_cast<bool>(alter_); }
    void break_search() override { break_search_ = true; }
    bool breaks_searches() const override { return true; }

   private:
    MemoryConsole& con_;
    const std::function<void(const FileChange&)>& alter_;
    bool& break_search_;
  };

  void check(MemoryConsole& con) {
    const MemoryScreen screen(con);
    if (const std::string error = verify(screen); !error.empty()) {
      fail(error);
    } else {
      MemoryKeys keys(con, alter_, break_search_);
      if (act(screen, keys) == Next::wait) con.then([this](MemoryConsole& c) { check(c); });
    }
    // After a violation the session ends whatever the editor waits for: a
    // break drops the change and leaves any prompt, then the script runs out
    // and the editor reads Esc for ever.
    if (failed_) con.user_break();
  }

  // Whether the page shown at this command is another than the model's.
  bool reloads() const { return restarted_ || page_of(want_) != page_offset_; }

  // What line 21 must say at this command: a refused write's reason stays
  // over everything after it; a page read short says so, over the word
  // that the question cut a paste.
  std::string told() const {
    if (!write_failure_.empty()) return write_failure_;
    if (reloads() && reads_short(page_of(want_))) return SHORT_READ;
    return paste_told_ ? PASTE_CUT : std::string();
  }

  // The lines around the page: the title, the column header, the status with
  // the size in the offsets' digits from column 69, and the command summary.
  std::string check_frame(const Screen& s) const {
    constexpr struct {
      int line;
      size_t col;
      std::string_view text;
    } FRAME[] = {
        {1, 33, "Tavisk V1.00"},
        {2, 3, "Offset   00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  0123456789ABCDEF"},
        {19, 6, "File: "},
        {20, 2, "Commands: F1-Offset   F2-Find   F3-Repeat Find   TAB-Hex/ASCII   ESC-Exit"},
    };
    for (const auto& f : FRAME) {
      if (s.row(f.line).compare(f.col, f.text.size(), f.text) != 0)
        return "line " + std::to_string(f.line) + " shows \"" + s.text(f.line) + "\"";
    }
    const std::string status = s.row(19), size = "Bytes: " + digits(size_) + " ";
    if (status.compare(61, size.size(), size) != 0)
      return "line 19 shows \"" + s.text(19) + "\" for a size of " + hex(size_);
    return {};
  }

  // The page on lines 3-18 against `page`, shown at `offset`: each line's
  // offset in columns 1-11 (see offset_field), then its bytes.
  std::string check_page(const Screen& s, uint64_t offset,
                         const std::array<uint8_t, PAGE_SIZE>& page) const {
    for (int i = 0; i < 16; ++i) {
      const uint64_t line_offset = offset + 16 * static_cast<uint64_t>(i);
      if (s.row(3 + i).compare(0, 11, offset_field(line_offset)) != 0) {
        return "line " + std::to_string(3 + i) + " shows \"" + s.text(3 + i) + "\", not offset " +
               hex(line_offset) + " in " + std::to_string(digits_) + " digits";
      }
      for (int j = 0; j < 16; ++j) {
        const uint8_t want = page[static_cast<size_t>(16 * i + j)];
        const int hi = hex_value(s.cell(13 + 3 * j, 3 + i));
        const int lo = hex_value(s.cell(14 + 3 * j, 3 + i));
        if (hi < 0 || lo < 0 || hi * 16 + lo != want || s.cell(62 + j, 3 + i) != char_form(want)) {
          return "byte " + hex(line_offset + static_cast<uint64_t>(j)) + " shows " +
                 s.row(3 + i).substr(static_cast<size_t>(12 + 3 * j), 2) + " (" +
                 static_cast<char>(s.cell(62 + j, 3 + i)) + ") instead of " + hex(want);
        }
      }
    }
    return {};
  }

  std::string verify_command(const Screen& s) const {
    const int col = s.col(), line = s.line();
    const bool hex_col = col >= 13 && col <= 59 && (col - 13) % 3 != 2;
    const bool ascii_col = col >= 62 && col <= 77;
    if (line < 3 || line > 18 || (mode_ == MODE_HEX ? !hex_col : !ascii_col)) {
      return "cursor at column " + std::to_string(col) + ", line " + std::to_string(line) + " in " +
             (mode_ == MODE_HEX ? "hex" : "ASCII") + " mode";
    }
    if (col != column_of(want_) || line != line_of(want_)) {
      return "cursor at column " + std::to_string(col) + ", line " + std::to_string(line) +
             ", not on byte " + hex(want_.pos) + (want_.low ? " (low digit)" : "") + " at column " +
             std::to_string(column_of(want_)) + ", line " + std::to_string(line_of(want_));
    }
    if (shows(s, 21, QUESTION) || shows(s, 21, OFFSET_PROMPT) || shows(s, 21, FIND_PROMPT)) {
      return "line 21 still asks: " + s.text(21);
    }
    // The busy text goes when the work ends; after a start line 21 is
    // empty but for what the load says.
    const std::string want = told();
    if ((!want.empty() || restarted_ || s.text(21).starts_with(SEARCHING)) && s.text(21) != want) {
      return "line 21 shows \"" + s.text(21) + "\", not \"" + want + "\"" +
             (restarted_ ? " after a start" : "");
    }
    if (!s.cursor_visible() || !s.attr_normal()) {
      return "cursor hidden or attribute not normal at a command";
    }
    return {};
  }

  Next at_command(Keyboard& keys) {
    paste_told_ = searched_ = false;
    write_failure_.clear();
    if (maybe_break(keys)) return Next::wait;
    maybe_alter_file(keys);
    if (!source_.more()) return quit(keys);
    if (keys.pastes() && source_.pick(30) == 0) return paste_at_command(keys);
    // A large file's sessions and breaks start at offset 0: F1 soon takes
    // the cursor out to where the offsets are long.
    if (size_ > 0x10000 && want_.pos < 0x10000 && source_.pick(8) == 0)
      return open_prompt(keys, Prompt::offset);

    const unsigned r = source_.pick(100);
    if (r < 30) {
      static constexpr uint8_t ARROWS[] = {SCAN_UP, SCAN_DOWN, SCAN_LEFT, SCAN_RIGHT};
      const uint8_t arrow = ARROWS[source_.pick(4)];
      if (arrow == SCAN_UP) step(-16);
      if (arrow == SCAN_DOWN) step(16);
      if (arrow == SCAN_LEFT) left();
      if (arrow == SCAN_RIGHT) right();
      return send(keys, 0, arrow, "arrow");
    }
    if (r < 38) {
      const bool back = source_.pick(2) != 0;
      if (back ? page_offset_ >= PAGE_SIZE : page_offset_ + PAGE_SIZE < size_) {
        want_.pos = back ? want_.pos - PAGE_SIZE : want_.pos + PAGE_SIZE;
      }
      return send(keys, 0, back ? SCAN_PGUP : SCAN_PGDN, "page");
    }
    if (r < 43) return tab(keys);
    uint8_t ch = 0;
    if (r < 63) {
      static constexpr std::string_view DIGITS = "0123456789abcdefABCDEF";
      ch = static_cast<uint8_t>(DIGITS[source_.pick(static_cast<unsigned>(DIGITS.size()))]);
    } else if (r < 72) {
      ch = typeable(keys, static_cast<uint8_t>(source_.pick(256)));
    } else if (r < 76) {
      return open_prompt(keys, Prompt::offset);
    } else if (r < 80) {
      return open_prompt(keys, Prompt::find);
    } else if (r < 84) {
      // A search that the keyboard cannot break is not started, and most
      // that it can are not either: each break starts again at offset 0.
      const bool broken = runs_long(pattern_);
      if (broken && (!keys.breaks_searches() || source_.pick(3) != 0))
        return send(keys, 0, IDLE_SCANS[0], "idle key");
      searched_ = true;
      if (!broken) search();
      const Next next = send(keys, 0, SCAN_F3, "F3");
      if (broken) break_search(keys);
      return next;
    } else if (r < 88) {
      return send(keys, 0, IDLE_SCANS[source_.pick(sizeof IDLE_SCANS)], "idle key");
    } else if (r < 89) {
      return quit(keys);
    } else {
      static constexpr uint8_t ANSWERS[] = {'y', 'Y', 'n', 'N', 10, 13, 8, 127};
      ch = ANSWERS[source_.pick(sizeof ANSWERS)];
    }
    if (ch == 9) return tab(keys);
    if (ch == 27) return quit(keys);
    edit(ch);
    return send(keys, ch, 0, "char");
  }

  // A character the keyboard can type: one that it cannot becomes another.
  static uint8_t typeable(const Keyboard& keys, uint8_t ch) {
    return keys.typeable(ch) ? ch : static_cast<uint8_t>(ch ^ 0x20);
  }

  // What a user pastes: hex digits, text with the answers to the question
  // in it, or any bytes, commands' bytes among them; never the paste's end.
  std::string paste_text(const Keyboard& keys) {
    static constexpr std::string_view DIGITS = "0123456789abcdefABCDEF \n";
    static constexpr std::string_view TEXT = "yes or no? YyNn\t\x1b\r\n";
    const unsigned length = 1 + source_.pick(source_.pick(4) == 0 ? 300 : 40);
    const unsigned form = source_.pick(3);
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
      uint8_t c = static_cast<uint8_t>(source_.pick(256));
      if (form == 0) c = static_cast<uint8_t>(DIGITS[c % DIGITS.size()]);
      if (form == 1) c = static_cast<uint8_t>(c % 2 ? TEXT[c / 2 % TEXT.size()] : 32 + c % 95);
      text.push_back(static_cast<char>(typeable(keys, c)));
    }
    for (size_t at; (at = text.find("\x1b[201~")) != std::string::npos;) text[at] = 'x';
    return text;
  }

  // A paste at a command: each byte overtypes as a typed one does, Tab and
  // Esc too, until the cursor leaves the page; the question then asked
  // drops the rest.
  Next paste_at_command(Keyboard& keys) {
    const std::string text = paste_text(keys);
    for (const char c : text) {
      if (page_of(want_) != page_offset_) {
        paste_cut_ = true;
        break;
      }
      edit(static_cast<uint8_t>(c), true);
    }
    return pasted(keys, text);
  }

  Next pasted(Keyboard& keys, const std::string& text) {
    keys.paste(text);
    note("paste of " + std::to_string(text.size()) + " bytes");
    return Next::wait;
  }

  // Tab keeps the byte; back in hex mode the cursor is on its high digit.
  Next tab(Keyboard& keys) {
    mode_ = mode_ == MODE_HEX ? MODE_ASCII : MODE_HEX;
    want_.low = false;
    return send(keys, 9, 0, "Tab");
  }

  // The model of edit_byte: in hex mode a digit replaces the half under the
  // cursor, in ASCII mode every code but Tab and Esc becomes the byte, and
  // pasted Tab and Esc too; then the cursor moves on as Right does.
  void edit(uint8_t ch, bool pasted = false) {
    const auto k = static_cast<size_t>(want_.pos - page_offset_);
    if (mode_ == MODE_HEX) {
      const int digit = hex_value(ch);
      if (digit < 0) return;
      page_[k] = static_cast<uint8_t>(want_.low ? (page_[k] & 0xF0) | digit
                                                : (digit << 4) | (page_[k] & 0x0F));
    } else if (ch != 0 && (pasted || (ch != 9 && ch != 27))) {
      page_[k] = ch;
    } else {
      return;
    }
    dirty_ = true;
    right();
  }

  // The cursor as a file offset and, in hex mode, a digit. A move that would
  // leave the first or last page does nothing; a move within the page shown,
  // or onto the page next to it, always happens, also onto bytes past the end
  // of the file on the last page.
  bool step(int delta) {
    // Offsets stay below 2^44, so they are signed without loss.
    const auto to = static_cast<int64_t>(want_.pos) + delta;
    const auto page = static_cast<int64_t>(page_offset_);
    const bool inside = to >= page && to < page + PAGE_SIZE;
    if (!inside && (to < 0 || (delta > 0 && page_offset_ + PAGE_SIZE >= size_))) return false;
    want_.pos = static_cast<uint64_t>(to);
    return true;
  }
  void left() {
    if (mode_ == MODE_HEX && want_.low) {
      want_.low = false;
    } else if (step(-1)) {
      want_.low = mode_ == MODE_HEX;
    }
  }
  void right() {
    if (mode_ == MODE_HEX && !want_.low) {
      want_.low = true;
    } else if (step(1)) {
      want_.low = false;
    }
  }

  // F3, and F2 after a pattern: from the byte after the cursor, in the file
  // as it is now (what was cut off is not searched).
  std::optional<uint64_t> match(const std::string& pattern) const {
    return file_.find(pattern, want_.pos + 1);
  }
  void search() {
    if (const std::optional<uint64_t> at = match(pattern_)) want_ = {*at, false};
  }
  // Whether the search for `pattern` scans more than LONG_SCAN bytes, up to
  // its match or to where the file ends now.
  bool runs_long(const std::string& pattern) const {
    const uint64_t from = want_.pos + 1;
    if (pattern.empty() || from >= file_.size()) return false;
    return match(pattern).value_or(file_.size()) - from > LONG_SCAN;
  }
  // A user break while the search runs: as one at a wait.
  void break_search(Keyboard& keys) {
    keys.break_search();
    note("break in the search");
    restart();
  }

  // What the pattern prompt's answer searches for.
  static std::string pattern_of(const std::string& answer) {
    std::vector<uint8_t> bytes = reference::parse_pattern(answer);
    bytes.resize(std::min<size_t>(bytes.size(), PATTERN_CAPACITY));
    return {bytes.begin(), bytes.end()};
  }
  // Whether Enter now would start a search that runs long.
  bool enter_runs_long() const { return prompt_ == Prompt::find && runs_long(pattern_of(typed_)); }

  // The offset answer's reading: in 64 bits for a file past 4 GiB, else in
  // 32, as the editor reads it.
  uint64_t offset_of(const std::string& answer) const {
    return reference::parse_hex(answer, size_ > 0xFFFFFFFF ? 16 : 8);
  }

  // Enter on a prompt: the answer as the editor reads it. Returns whether
  // the search it starts runs long, and so is broken.
  bool answered() {
    searched_ = true;
    const Prompt prompt = std::exchange(prompt_, Prompt::none);
    if (prompt == Prompt::offset) {
      const uint64_t value = offset_of(typed_);
      if (!typed_.empty() && value < size_) want_ = {value, false};
      return false;
    }
    pattern_ = pattern_of(typed_);
    const bool broken = runs_long(pattern_);
    if (!broken) search();
    return broken;
  }

  std::string verify_question(const Screen& s) const {
    if (s.col() != static_cast<int>(QUESTION.size()) + 1) return "question with the cursor astray";
    if (!dirty_) return "write-back offered with nothing changed";
    if (!quitting_ && !reloads()) return "write-back offered with no Esc and no other page";
    return {};
  }

  Next at_question(Keyboard& keys) {
    if (maybe_break(keys)) return Next::wait;
    // A paste never answers: the question drops it whole.
    if (keys.pastes() && source_.more() && source_.pick(8) == 0) {
      paste_cut_ = true;
      return pasted(keys, paste_text(keys));
    }
    static constexpr uint8_t YES[] = {'y', 'Y', 10}, NO[] = {'n', 'N', 27};
    static constexpr uint8_t OTHER[] = {13, 'a', 'q', 9, 0};
    const unsigned r = source_.more() ? source_.pick(10) : source_.pick(2) * 9;
    if (r < 4) {
      write_failure_ = write_page();
      status_ = write_failure_.empty() ? 0 : 1;
      dirty_ = false;
      answered_question();
      return send(keys, YES[source_.pick(3)], 0, "yes", quitting_);
    }
    if (r < 8 || !source_.more()) {
      status_ = 0;
      dirty_ = false;
      answered_question();
      return send(keys, NO[source_.pick(3)], 0, "no", quitting_);
    }
    if (source_.pick(2)) return send(keys, 0, SCAN_DOWN, "arrow at the question");
    return send(keys, OTHER[source_.pick(sizeof OTHER)], 0, "other key at the question");
  }

  // After the answer line 21 says that the question cut a paste, unless
  // F1, F2 or F3 asked it and has its own word to say there, or the write
  // failed.
  void answered_question() {
    paste_told_ = paste_cut_ && !searched_ && write_failure_.empty();
    paste_cut_ = false;
  }

  // A yes: the bytes the keys changed go into the file, unless the page came
  // short, the file is no longer the one the name names, or the page now
  // reaches past the file's end. Returns the refusal's line, or nothing.
  std::string write_page() {
    if (page_short_) return SHORT_WRITE;
    if (gone_) return GONE_WRITE;
    if (page_offset_ + page_count_ > file_.size()) return SHORT_WRITE;
    for (size_t i = 0; i < page_count_; ++i) {
      if (page_[i] != page_read_[i]) file_.set(page_offset_ + i, page_[i]);
    }
    ++writes_;
    return {};
  }

  // Now and then, at a command, another program changes the file: most
  // often it writes a few bytes, sometimes it cuts the file shorter, and
  // rarely it replaces the file by name or deletes it, after which nothing
  // more is done to it.
  void maybe_alter_file(Keyboard& keys) {
    if (!keys.alters_file() || gone_ || !source_.more() || source_.pick(40) != 0) return;
    const unsigned r = source_.pick(20);
    FileChange change{FileChange::write, 0, {}};
    if (r < 14) {
      if (file_.empty()) return;
      // Often on the page shown, where the yes must keep these bytes.
      const uint64_t near = source_.pick(2) && page_offset_ < file_.size() ? page_offset_ : 0;
      const uint64_t span =
          std::min<uint64_t>(file_.size() - near, near ? PAGE_SIZE : file_.size());
      change.offset = near + pick_below(span);
      const uint64_t length =
          std::min<uint64_t>(1 + source_.pick(16), file_.size() - change.offset);
      for (uint64_t i = 0; i < length; ++i)
        change.bytes.push_back(static_cast<char>(source_.pick(256)));
      file_.write(change.offset, change.bytes);
    } else if (r < 18) {
      if (file_.empty()) return;
      // A file past 4 GiB is mostly cut by a little, so that the sessions
      // after this one stay on so long a file.
      const uint64_t cut = file_.size() > 0xFFFFFFFF && source_.pick(4) != 0
                               ? 1 + pick_below(std::min<uint64_t>(file_.size(), 0x800))
                               : file_.size() - pick_below(file_.size());
      change = {FileChange::shorten, file_.size() - cut, {}};
      file_.resize(change.offset);
    } else {
      change.kind = r == 18 ? FileChange::replace : FileChange::remove;
      gone_ = true;
    }
    keys.alter_file(change);
    static constexpr const char* KINDS[] = {"bytes written", "file shortened", "file replaced",
                                            "file deleted"};
    note(std::string(KINDS[change.kind]) + " by another program");
  }

  // F1 or F2, and the answer it will be given.
  Next open_prompt(Keyboard& keys, Prompt prompt) {
    prompt_ = prompt;
    typed_.clear();
    answer_.clear();
    const unsigned form = source_.pick(10);
    if (prompt == Prompt::offset) {
      const uint64_t value = offset_value();
      const auto v = static_cast<unsigned long long>(value);
      // The width the editor reads in, most often, else the other one.
      const bool wide = (size_ > 0xFFFFFFFF) == (source_.pick(4) != 0);
      const unsigned long long mask = wide ? ~0ull : 0xFFFFFFFFull;
      const int digits = wide ? 16 : 8;
      char text[32];
      switch (form) {
        case 0: answer_ = ""; break;
        case 1: std::snprintf(text, sizeof text, "0x%llx", v); break;
        case 2: std::snprintf(text, sizeof text, " %llXh", v); break;
        case 3: answer_ = "-1"; break;
        case 4: random_text(1 + source_.pick(24)); break;
        // "-" with the value that negates to this one in that width.
        case 5: std::snprintf(text, sizeof text, "-%llX", (0 - v) & mask); break;
        // One digit more than that width holds, which stops the reading.
        case 6:
          std::snprintf(text, sizeof text, "%s1%0*llX", source_.pick(2) ? "-" : "", digits,
                        v & mask);
          break;
        default: std::snprintf(text, sizeof text, "%llX", v); break;
      }
      if (form != 0 && form != 3 && form != 4) answer_ = text;
    } else {
      switch (form) {
        case 0: answer_ = ""; break;
        case 1: answer_ = " "; break;
        case 2: random_text(1 + source_.pick(90)); break;
        default: file_pattern(form % 2 == 0); break;
      }
    }
    return send(keys, 0, prompt == Prompt::offset ? SCAN_F1 : SCAN_F2,
                prompt == Prompt::offset ? "F1" : "F2");
  }

  void random_text(unsigned length) {
    for (unsigned i = 0; i < length; ++i) answer_.push_back(static_cast<char>(source_.pick(256)));
  }

  // An offset for F1: in a small file anywhere up to a little past its end;
  // in a larger one also about its end, the first 4 GiB's end, the cursor or
  // the bytes written in it.
  uint64_t offset_value() {
    if (size_ <= 0x10000) return source_.pick(static_cast<unsigned>(size_) + 0x200);
    switch (source_.pick(5)) {
      case 0: return size_ - 0x200 + source_.pick(0x400);
      case 1: return 0xFFFFFF00 + source_.pick(0x200);
      case 2: return want_.pos - std::min<uint64_t>(want_.pos, 0x800) + source_.pick(0x1000);
      case 3:
        if (file_.blocks() != 0) return written_block() + source_.pick(0x200);
        [[fallthrough]];
      default: return pick_below(size_ + 0x200);
    }
  }
  // The offset of a block of the file that holds something but zeros.
  uint64_t written_block() {
    uint64_t offset = 0;
    size_t n = source_.pick(static_cast<unsigned>(file_.blocks()));
    file_.each_block([&](uint64_t block) {
      if (n-- == 0) offset = block;
    });
    return offset;
  }
  // A number below n (n >= 1), of any size.
  uint64_t pick_below(uint64_t n) {
    if (n <= 0x10000) return source_.pick(static_cast<unsigned>(n));
    uint64_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 16 | source_.pick(0x10000);
    return value % n;
  }

  // A few bytes of the file, as hex items or as quoted text, so that the
  // search finds something: in a large file most often bytes written in it
  // or near the cursor, not only zeros.
  void file_pattern(bool quoted) {
    if (file_.empty()) return random_text(3);
    uint64_t at = 0;
    const unsigned where = file_.size() <= 0x10000 ? 0 : source_.pick(3);
    if (where == 1 && file_.blocks() != 0) {
      at = std::min(file_.size() - 1, written_block() + source_.pick(0x100));
    } else if (where == 2) {
      at = std::min(file_.size() - 1, want_.pos + source_.pick(0x100));
    } else {
      at = pick_below(file_.size());
    }
    const uint64_t length = std::min<uint64_t>(1 + source_.pick(4), file_.size() - at);
    char item[8];
    if (quoted) answer_.push_back('"');
    for (uint64_t i = 0; i < length; ++i) {
      const uint8_t b = file_.at(at + i);
      if (quoted && b >= 32 && b != '"') {
        answer_.push_back(static_cast<char>(b));
      } else {
        if (quoted) answer_ += "\",";
        std::snprintf(item, sizeof item, "%02X,", b);
        answer_ += item;
        if (quoted) answer_.push_back('"');
      }
    }
  }

  // While a prompt is open its text stands at column 1 of line 21, the
  // answer's characters behind it and the cursor behind them.
  std::string verify_prompt(const Screen& s) const {
    const std::string& prompt = prompt_ == Prompt::offset ? OFFSET_PROMPT : FIND_PROMPT;
    const std::string shown =
        s.row(21) + (std::min(s.lines(), s.window()) > 21 ? s.row(22) : std::string());
    std::string want = prompt;
    for (const char c : typed_)
      want.push_back(static_cast<char>(s.shows_as(static_cast<uint8_t>(c))));
    const size_t last = static_cast<size_t>(s.lines()) * CON_COLUMNS - 1;
    size_t cursor = std::min(20 * CON_COLUMNS + want.size(), last);
    const size_t window_end = static_cast<size_t>(s.window()) * CON_COLUMNS;
    if (cursor >= window_end) cursor = window_end - CON_COLUMNS + cursor % CON_COLUMNS;
    const size_t at = static_cast<size_t>((s.line() - 1) * CON_COLUMNS + s.col() - 1);
    const size_t compared = std::min(want.size(), shown.size());
    if (shown.compare(0, compared, want, 0, compared) != 0) {
      return "line 21 shows \"" + s.text(21) + "\" for the answer \"" + typed_ + "\"";
    }
    if (at != cursor)
      return "prompt cursor at cell " + std::to_string(at) + ", not " + std::to_string(cursor);
    return {};
  }

  Next at_prompt(Keyboard& keys) {
    const size_t capacity = prompt_ == Prompt::offset ? OFFSET_ANSWER_CAPACITY : PATTERN_CAPACITY;
    if (maybe_break(keys)) return Next::wait;
    // A paste adds its characters, but never takes one back or ends the answer.
    if (keys.pastes() && source_.more() && source_.pick(12) == 0) {
      const std::string text = paste_text(keys);
      for (const char c : text) {
        const auto ch = static_cast<uint8_t>(c);
        if (ch >= 32 && ch != 127 && typed_.size() < capacity) typed_.push_back(c);
      }
      return pasted(keys, text);
    }
    // Where the keyboard cannot break the search that Enter would start,
    // the answer is taken back until it would not.
    const bool unbreakable = !keys.breaks_searches() && enter_runs_long();
    if (answer_.empty() || !source_.more()) {
      if (unbreakable || (source_.more() && source_.pick(8) == 0)) {
        if (!typed_.empty()) typed_.pop_back();
        return send(keys, 8, 0, "Backspace");
      }
      const bool broken = answered();
      return ended_answer(keys, send(keys, 13, 0, "Enter"), broken);
    }
    auto ch = typeable(keys, static_cast<uint8_t>(answer_.front()));
    answer_.erase(0, 1);
    if ((ch == 13 || ch == 10) && unbreakable) ch = 8;
    bool broken = false;
    if (ch == 8 || ch == 127) {  // both take a character back in line input
      if (!typed_.empty()) typed_.pop_back();
    } else if (ch == 13 || ch == 10) {  // LF ends the line as CR does
      broken = answered();
    } else if (ch >= 32 && typed_.size() < capacity) {
      typed_.push_back(static_cast<char>(ch));
    }
    return ended_answer(keys, send(keys, ch, 0, "answer"), broken);
  }
  // After the key that ended an answer: the break of its search, if it is one
  // to be broken.
  Next ended_answer(Keyboard& keys, Next next, bool broken) {
    if (broken) break_search(keys);
    return next;
  }

  // Now and then a user break, at any wait: the change is dropped and the
  // editor starts again at offset 0 in hex mode.
  bool maybe_break(Keyboard& keys) {
    if (!source_.more() || source_.pick(200) != 0) return false;
    keys.user_break();
    note("break");
    restart();
    return true;
  }
  void restart() {
    restarted_ = true;
    quitting_ = false;
    paste_cut_ = paste_told_ = false;
    write_failure_.clear();
    want_ = {0, false};
    dirty_ = false;
    mode_ = MODE_HEX;
    prompt_ = Prompt::none;
  }

  // Esc at a command: the end of the session, after the question when the
  // page is changed.
  Next quit(Keyboard& keys) {
    quitting_ = true;
    status_ = 0;  // unless the write asked for now fails
    return send(keys, 27, 0, "Esc", !dirty_);
  }

  // Sends a key; `last` when the key ends the editor, so that no wait follows.
  Next send(Keyboard& keys, uint8_t ch, uint8_t scan, const char* what, bool last = false) {
    if (scan != 0) {
      keys.scan(scan);
    } else {
      keys.key(ch);
    }
    char text[48];
    std::snprintf(text, sizeof text, "%s %u/0x%02X", what, ch, scan);
    note(text);
    return last ? Next::end : Next::wait;
  }

  // The last few keys, for the message of a violation.
  void note(const std::string& what) {
    ++sent_;
    mark(what);
  }

  // The page at `offset` as the file holds it now, zeros past its end.
  std::array<uint8_t, PAGE_SIZE> file_page(uint64_t offset) const {
    std::array<uint8_t, PAGE_SIZE> page{};
    const std::string bytes = file_.read(offset, PAGE_SIZE);
    std::copy(bytes.begin(), bytes.end(), page.begin());
    return page;
  }
  // Bytes of a page at `offset` in a file of `size` bytes.
  static size_t page_part(uint64_t offset, uint64_t size) {
    return offset < size ? static_cast<size_t>(std::min<uint64_t>(PAGE_SIZE, size - offset)) : 0;
  }
  // Whether a load at `offset` now brings fewer bytes than the size the
  // editor measured at start-up promises.
  bool reads_short(uint64_t offset) const {
    return page_part(offset, file_.size()) < page_part(offset, size_);
  }
  void load(uint64_t offset) {
    page_offset_ = offset;
    page_ = page_read_ = file_page(offset);
    page_count_ = page_part(offset, file_.size());
    page_short_ = reads_short(offset);
  }

  static bool shows(const Screen& s, int line, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (s.cell(static_cast<int>(i) + 1, line) != static_cast<uint8_t>(text[i])) return false;
    }
    return true;
  }

  struct Place {
    uint64_t pos;  // file offset of the byte under the cursor
    bool low;      // on its low digit, in hex mode
  };
  static uint64_t page_of(const Place& p) { return p.pos & ~uint64_t{PAGE_SIZE - 1}; }
  static int line_of(const Place& p) { return 3 + static_cast<int>(p.pos % PAGE_SIZE / 16); }
  int column_of(const Place& p) const {
    const int j = static_cast<int>(p.pos % 16);
    return mode_ == MODE_HEX ? 13 + 3 * j + (p.low ? 1 : 0) : 62 + j;
  }

  // How many digits the offsets and the size show with: as many as the
  // size has, at least 8; a larger file than 11 digits hold is not opened.
  static int digits_for(uint64_t size) { return std::max(8, static_cast<int>(hex(size).size())); }
  // `v` in upper case in the offsets' digits.
  std::string digits(uint64_t v) const {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits_, static_cast<unsigned long long>(v));
    return text;
  }
  // Columns 1-11 of a page line: the offset ends in column 10, a blank in
  // column 11, blanks before it; eleven digits fill them all.
  std::string offset_field(uint64_t offset) const {
    if (digits_ >= 11) return digits(offset);
    return std::string(static_cast<size_t>(10 - digits_), ' ') + digits(offset) + " ";
  }

  static std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
    return text;
  }

  FileImage file_;  // the opened file's bytes now
  uint64_t size_;   // its size when the editor started, which it keeps
  int digits_;      // of the offsets and the size
  Source& source_;
  std::function<void(const FileChange&)> alter_;
  bool gone_ = false;  // the name no longer names the opened file
  std::function<void(const std::string&)> fail_;
  bool failed_ = false;

  std::array<uint8_t, PAGE_SIZE> page_{};
  std::array<uint8_t, PAGE_SIZE> page_read_{};  // the page as loaded
  size_t page_count_ = 0;                       // bytes the load brought
  bool page_short_ = false;                     // fewer than the start size promised
  uint64_t page_offset_ = 0;
  bool dirty_ = false;
  bool restarted_ = true;  // the first picture is a start at offset 0
  bool quitting_ = false;  // Esc was sent at a command
  EditMode mode_ = MODE_HEX;
  Place want_{0, false};  // where the cursor must be at the next command
  std::string pattern_;   // the search pattern; empty for none

  bool paste_cut_ = false;   // the question asked now dropped the rest of a paste
  bool paste_told_ = false;  // line 21 says so at this command
  bool searched_ = false;    // the question came from F1, F2 or F3
  Prompt prompt_ = Prompt::none;
  std::string answer_;  // the rest of the answer to type
  std::string typed_;   // what the prompt holds so far

  bool break_search_ = false;  // the in-memory console breaks the next search

  std::string write_failure_;  // line 21 after a refused write, at the next command
  int status_ = 0;

  size_t sent_ = 0;
  int writes_ = 0;
  std::string trail_;
};

}  // namespace session
