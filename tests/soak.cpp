// The real binary under a soak: random editing sessions
// (tests/models/session_model.h chooses every key, as in the in-memory
// sessions) typed into `tavisk` on a pseudo-terminal, in the byte forms of
// several terminals, with terminal noise between the keys that must change
// nothing, pastes in brackets, resizes, suspends and breaks at random waits,
// keys typed ahead of a suspend or a quit, and another program's changes to
// the file between keys. The files are small ones and sparse ones up to 4 GiB
// and past it, in every width of the offsets, where a search through their
// zeros may run long and is then broken by Ctrl+C while it shows that it
// searches. Everything the editor writes goes into a strict
// model terminal (model_terminal.h); at every key wait its screen must be what
// the session model says, and after each session the opened file must hold
// exactly what the model says (the confirmed pages and the other program's
// bytes) and the terminal its settings, with nothing typed for the editor
// left in it for the shell.
//
//   tavisk_soak --tavisk PATH [--seed N|random] [--seeds N] [--keys N]
//               [--minutes M] [--classes LIST] [--list]
//
// LIST names the classes of key forms, noise, events and modes left on the
// terminal that are used, separated by commas: "default", "all", a class, or
// "-class" to leave one out; --list prints them. --minutes runs seed after
// seed until the time is up and prints its figures every minute.
//
// A key wait is known without a clock: the editor is blocked in poll() with
// no timeout (read from /proc/PID/syscall), it has read every byte sent, and
// the screen shows what the model expects; a wait for the lone-Esc delay has
// a timeout, so it never passes for one. Where /proc does not say, the soak
// falls back to output that has gone quiet for twice that delay.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model_terminal.h"
#include "pty_child.h"
#include "screen/key_input.h"
#include "tests/models/session_model.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the editor may take to reach a key wait, stop or end: long
// enough for a busy machine and a sanitizer build, short against a hang.
constexpr std::chrono::seconds PATIENCE{30};

// ---------------------------------------------------------------- classes

struct Class {
  const char* name;
  const char* what;
  bool by_default;  // what the editor of this tree handles
};

constexpr Class CLASSES[] = {
    // Key forms.
    {"xterm", "xterm keys, normal cursor mode (CSI A, CSI 5~, SS3 P)", true},
    {"xterm-app", "xterm keys in application cursor mode (SS3 A)", true},
    {"vt220", "VT220 keys (CSI 1~ 4~, CSI 11~ .. 14~)", true},
    {"rxvt", "rxvt keys (CSI 7~ 8~, CSI 11~ .. 15~)", true},
    {"linux", "Linux console function keys (CSI [A .. [E)", true},
    {"sun", "xterm's Sun function keys (CSI 224z ..)", true},
    {"alt-digit", "Alt+1 .. Alt+0 for F1 .. F10 (ESC 1 .. ESC 0)", true},
    {"keypad", "the application keypad's digits and signs (SS3 p .. y)", true},
    {"lf-enter", "LF to end an answer", true},
    {"kitty-keys",
     "Esc and Ctrl+C as the progressive keyboard protocol sends them (CSI 27 u, "
     "CSI 99;5 u)",
     true},
    {"modify-other-keys", "Ctrl+C as modifyOtherKeys sends it (CSI 27;5;99 ~)", true},
    // Noise between keys.
    {"mouse-x10", "X10 mouse reports (CSI M and three bytes of any value, NUL too)", true},
    {"mouse-utf8",
     "X10 mouse reports in UTF-8 coordinates, values of two bytes (C2-DF, 80-BF) among "
     "one-byte ones",
     true},
    {"mouse-sgr", "SGR mouse reports (CSI < b;x;y M), far coordinates too", true},
    {"mouse-urxvt", "urxvt mouse reports (CSI b;x;y M)", true},
    {"da", "device-attribute replies, 35 bytes and longer", true},
    {"cpr", "cursor-position reports (CSI l;c R)", true},
    {"mode-report", "mode reports (CSI ? 2026;2 $ y)", true},
    {"osc", "OSC strings, ended by ST or BEL", true},
    {"dcs", "DCS and APC strings", true},
    {"split", "what is sent split across writes at random points", true},
    {"paste", "pastes in brackets, once the editor asks for them", true},
    {"paste-stall",
     "a paste's closing bracket cut by a stall longer than a paste's silence, its rest "
     "coming with the next key (rare: each costs a second)",
     true},
    // Events at a key wait.
    {"break", "Ctrl+C", true},
    {"winch", "a resize to 80x24 or larger", true},
    {"winch-short", "a resize to 21-23 lines", true},
    {"winch-tiny", "a resize below 80x21, then back", true},
    {"stop", "Ctrl+Z, then a continue as a shell's fg", true},
    {"sigstop", "SIGSTOP from outside, then a continue", true},
    {"bg", "Ctrl+Z, then bg, then fg, which sends no continue", true},
    {"end-signal",
     "a signal whose default ends the process (SIGPIPE, SIGVTALRM, SIGPROF, SIGIO, "
     "SIGPWR, a real-time one, ...): the session ends there",
     true},
    {"stop-ahead",
     "keys typed ahead of Ctrl+Z in one write with it, a prompt's Enter and the keys after it "
     "among them: none left in the terminal for the shell, all acting after the continue",
     true},
    {"quit-ahead",
     "keys typed ahead of Ctrl+\\ in one write with it, or of another ending signal: none "
     "left in the terminal for the shell",
     true},
    {"file", "another program writes, shortens, replaces or deletes the file", true},
    // Modes another program left on, at start and while the editor is stopped.
    {"left-attr", "reverse video", true},
    {"left-cursor-keys", "application cursor keys", true},
    {"left-hidden", "a hidden cursor", true},
    {"left-region", "a scroll region", true},
    {"left-origin", "origin mode", true},
    {"left-insert", "insert mode", true},
    {"left-newline", "new-line mode", true},
    {"left-charset", "the line-drawing character set", true},
    {"left-keypad", "the application keypad", true},
    {"left-mouse", "mouse reporting", true},
    {"left-keyboard", "the progressive keyboard protocol or modifyOtherKeys", true},
};

class Classes {
 public:
  bool parse(const std::string& list, std::string& error) {
    size_t at = 0;
    while (at <= list.size()) {
      const size_t comma = std::min(list.find(',', at), list.size());
      std::string name = list.substr(at, comma - at);
      at = comma + 1;
      if (name.empty()) continue;
      const bool off = name[0] == '-';
      if (off) name.erase(0, 1);
      if (name == "all" || name == "default") {
        for (const Class& c : CLASSES) {
          if (name == "all" || c.by_default) on_[c.name] = !off;
        }
        continue;
      }
      if (!known(name)) {
        error = "unknown class " + name;
        return false;
      }
      on_[name] = !off;
    }
    return true;
  }
  bool operator()(const std::string& name) const {
    const auto it = on_.find(name);
    return it != on_.end() && it->second;
  }
  std::string list() const {
    std::string out;
    for (const Class& c : CLASSES) {
      if (!(*this)(c.name)) continue;
      if (!out.empty()) out += ',';
      out += c.name;  // appended, clear of GCC 12's false -Wrestrict at -O3
    }
    return out;
  }

 private:
  static bool known(const std::string& name) {
    for (const Class& c : CLASSES) {
      if (name == c.name) return true;
    }
    return false;
  }
  std::map<std::string, bool> on_;
};

// ---------------------------------------------------------------- figures

struct Figures {
  size_t keys = 0, seeds = 0, sessions = 0, sparse_sessions = 0, late = 0, noise = 0, splits = 0,
         pastes = 0, stalls = 0, breaks = 0, search_breaks = 0, searches_shown = 0, resizes = 0,
         tiny = 0, stops = 0, sigstops = 0, bgs = 0, endings = 0, quits = 0, stops_ahead = 0,
         endings_ahead = 0, keys_ahead = 0, file_changes = 0, bytes_in = 0, bytes_out = 0;
  std::string line() const {
    char text[1024];
    // Signals: SIGINT for a break, SIGWINCH for a resize, SIGTSTP for
    // Ctrl+Z, SIGSTOP; each stop is followed by a SIGCONT.
    std::snprintf(text, sizeof text,
                  "%zu keys, %zu seeds, %zu sessions of which %zu on sparse files past 1 MiB, "
                  "%zu noise sequences, %zu split sends, "
                  "%zu pastes of which %zu with a stall in the closing bracket, %zu signals (%zu "
                  "breaks of which %zu of long searches, %zu of them while \"Searching...\" "
                  "showed, %zu resizes of which %zu below 80x21, "
                  "%zu Ctrl+Z of which %zu with bg, %zu SIGSTOP, %zu SIGCONT, %zu ending of "
                  "which %zu by Ctrl+\\), %zu keys typed ahead of %zu Ctrl+Z and %zu endings, "
                  "%zu changes to the file by another program, %zu bytes typed, %zu bytes shown, "
                  "%zu sessions given up (driver held up)",
                  keys, seeds, sessions, sparse_sessions, noise, splits, pastes, stalls,
                  breaks + resizes + 2 * (stops + sigstops) + endings, breaks, search_breaks,
                  searches_shown, resizes, tiny, stops, bgs, sigstops, stops + sigstops, endings,
                  quits, keys_ahead, stops_ahead, endings_ahead, file_changes, bytes_in, bytes_out,
                  late);
    return text;
  }
};

// ---------------------------------------------------------------- processes

// Whether `pid` is blocked in poll() with no timeout: the key wait, and
// nothing else of the editor's blocks so. -1 when /proc cannot say.
// A stopped process still shows the call it stopped in, so it must be asleep
// in it too: stopped or just continued, it has not yet taken the terminal
// back.
int blocked_for_good(pid_t pid) {
  const auto process = process_entry(pid);
  if (!process) return -1;
  if (process->state != 'S') return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  if (!(in >> first)) return -1;
  if (first == "running") return 0;
  long nr = 0;
  try {
    nr = std::stol(first);
  } catch (...) {
    return -1;
  }
  std::string args[3];
  for (std::string& a : args) {
    if (!(in >> a)) return -1;
  }
  const unsigned long long timeout = std::stoull(args[2], nullptr, 16);
#ifdef SYS_poll
  if (nr == SYS_poll) return static_cast<int>(timeout) < 0 ? 1 : 0;
#endif
#ifdef SYS_ppoll
  if (nr == SYS_ppoll) return timeout == 0 ? 1 : 0;  // no timespec: no timeout
#endif
  return 0;
}

// Whether `pid` sleeps in poll(), with a timeout or without: after a
// continue in the background, the editor's wait for the terminal.
bool asleep_in_poll(pid_t pid) {
  const auto process = process_entry(pid);
  if (!process) return true;  // no /proc: nothing to wait for
  if (process->state != 'S') return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long nr = -1;
  if (!(in >> nr)) return true;
#ifdef SYS_poll
  if (nr == SYS_poll) return true;
#endif
#ifdef SYS_ppoll
  if (nr == SYS_ppoll) return true;
#endif
  return false;
}

// ---------------------------------------------------------------- the soak

// The model terminal seen as the session model's screen.
class TerminalScreen : public session::Screen {
 public:
  TerminalScreen(const ModelTerminal& term, int lines) : term_(term), lines_(lines) {}
  uint8_t cell(int col, int line) const override {
    if (col > term_.width() || line > term_.lines()) return ' ';
    return term_.at(col, line).ch;
  }
  int col() const override { return term_.col(); }
  int line() const override { return term_.line(); }
  int lines() const override { return lines_; }
  int window() const override { return term_.lines(); }
  bool cursor_visible() const override { return term_.cursor_visible(); }
  bool attr_normal() const override { return true; }  // no terminal shows it
  uint8_t shows_as(uint8_t typed) const override {
    return typed >= 32 && typed <= 126 ? typed : '?';
  }

 private:
  const ModelTerminal& term_;
  int lines_;
};

// The bytes of one key, in a form that one of the enabled terminals sends.
class TerminalKeys : public session::Keyboard {
 public:
  TerminalKeys(const Classes& on, std::mt19937& rng, const ModelTerminal& term, bool in_prompt,
               bool quit_key)
      : on_(on), rng_(rng), term_(term), in_prompt_(in_prompt), quit_key_(quit_key) {}

  void key(uint8_t ch) override {
    std::vector<std::string> forms{std::string(1, static_cast<char>(ch))};
    if (ch == 13) {
      forms.push_back("\x1bOM");  // keypad Enter
      if (in_prompt_ && on_("lf-enter")) forms.push_back("\n");
    }
    static constexpr std::string_view KEYPAD = "0123456789.+-*/=,";
    static constexpr std::string_view KEYPAD_FINALS = "pqrstuvwxynkmjoXl";
    const size_t k = KEYPAD.find(static_cast<char>(ch));
    if (ch != 0 && k != std::string_view::npos && (on_("keypad") || term_.keypad_application())) {
      const std::string pad = std::string("\x1bO") + KEYPAD_FINALS[k];
      // A terminal in application keypad mode sends nothing else for the keypad.
      if (term_.keypad_application() && on_("keypad")) forms.clear();
      forms.push_back(pad);
    }
    // A terminal left in a keyboard mode sends Esc as a sequence.
    if (ch == 27 && on_("kitty-keys")) forms.push_back("\x1b[27u");
    bytes = forms[pick(forms.size())];
  }

  void scan(uint8_t code) override {
    std::vector<std::string> forms;
    const auto add = [&](const char* cls, std::string form) {
      if (on_(cls)) forms.push_back(std::move(form));
    };
    const auto csi = [](const std::string& body) { return "\x1b[" + body; };
    const int f = code >= SCAN_F1 && code <= SCAN_F10 ? code - SCAN_F1 + 1 : 0;
    const char* arrow = code == SCAN_UP      ? "A"
                        : code == SCAN_DOWN  ? "B"
                        : code == SCAN_RIGHT ? "C"
                        : code == SCAN_LEFT  ? "D"
                                             : nullptr;
    if (arrow != nullptr) {
      // What a terminal sends for the arrows follows its cursor-key mode.
      add(term_.cursor_keys_application() ? "xterm-app" : "xterm",
          (term_.cursor_keys_application() ? "\x1bO" : "\x1b[") + std::string(arrow));
      add("xterm-app", "\x1bO" + std::string(arrow));
      add("vt220", csi(arrow));
      add("rxvt", csi(arrow));
      add("linux", csi(arrow));
    } else if (f != 0) {
      static constexpr const char* VT[] = {"11", "12", "13", "14", "15",
                                           "17", "18", "19", "20", "21"};
      if (f <= 4) add("xterm", std::string("\x1bO") + static_cast<char>('P' + f - 1));
      if (f > 4) add("xterm", csi(std::string(VT[f - 1]) + "~"));
      add("vt220", csi(std::string(VT[f - 1]) + "~"));
      if (f <= 5) add("rxvt", csi(std::string(VT[f - 1]) + "~"));
      if (f <= 5) add("linux", csi(std::string("[") + static_cast<char>('A' + f - 1)));
      if (f > 5) add("linux", csi(std::string(VT[f - 1]) + "~"));
      add("sun", csi(std::to_string(223 + f) + "z"));
      add("alt-digit", std::string("\x1b") + static_cast<char>('0' + f % 10));
    } else {
      struct Named {
        uint8_t code;
        const char* cls;
        const char* body;
      };
      static constexpr Named OTHERS[] = {
          {SCAN_HOME, "xterm", "H"},      {SCAN_HOME, "vt220", "1~"},
          {SCAN_HOME, "linux", "1~"},     {SCAN_HOME, "rxvt", "7~"},
          {SCAN_HOME, "sun", "214z"},     {SCAN_END, "xterm", "F"},
          {SCAN_END, "vt220", "4~"},      {SCAN_END, "linux", "4~"},
          {SCAN_END, "rxvt", "8~"},       {SCAN_END, "sun", "220z"},
          {SCAN_PGUP, "xterm", "5~"},     {SCAN_PGUP, "vt220", "5~"},
          {SCAN_PGUP, "rxvt", "5~"},      {SCAN_PGUP, "sun", "216z"},
          {SCAN_PGDN, "xterm", "6~"},     {SCAN_PGDN, "vt220", "6~"},
          {SCAN_PGDN, "rxvt", "6~"},      {SCAN_PGDN, "sun", "222z"},
          {SCAN_INSERT, "xterm", "2~"},   {SCAN_INSERT, "sun", "2z"},
          {SCAN_DELETE, "xterm", "3~"},   {SCAN_DELETE, "sun", "3z"},
          {SCAN_SHIFT_TAB, "xterm", "Z"}, {SCAN_SHIFT_TAB, "rxvt", "Z"},
      };
      for (const Named& n : OTHERS) {
        if (n.code == code) add(n.cls, csi(n.body));
      }
      if (code == SCAN_HOME || code == SCAN_END) {
        add("xterm-app", std::string("\x1bO") + (code == SCAN_HOME ? 'H' : 'F'));
      }
    }
    if (forms.empty()) forms.push_back(fallback(code));
    bytes = forms[pick(forms.size())];
  }

  void user_break() override {
    // Ctrl+C as the terminal's interrupt character, or as the sequence of a
    // keyboard mode, which the editor takes as a break all the same.
    std::vector<std::string> forms{"\x03"};
    if (on_("kitty-keys")) forms.push_back("\x1b[99;5u");
    if (on_("modify-other-keys")) forms.push_back("\x1b[27;5;99~");
    bytes = forms[pick(forms.size())];
    brk = true;
  }
  void paste(const std::string& text) override {
    bytes = "\x1b[200~" + text + "\x1b[201~";
    pasted = true;
  }
  bool pastes() const override { return on_("paste") && term_.paste_brackets(); }
  void alter_file(const session::FileChange& change) override { alter(change); }
  bool alters_file() const override { return on_("file") && alter; }
  std::function<void(const session::FileChange&)> alter;
  // Only a key typed alone can have its search broken: keys typed ahead
  // would come while the search runs.
  void break_search() override { search_break = true; }
  bool breaks_searches() const override { return alone; }
  bool alone = false, search_break = false;
  // The interrupt and suspend characters are signals on a terminal, and so
  // is the quit character where it is set.
  bool typeable(uint8_t ch) const override {
    return ch != 0x03 && ch != 0x1a && (ch != 0x1c || !quit_key_);
  }

  std::string bytes;
  bool brk = false, pasted = false;

 private:
  // xterm's form, for a key no enabled class has.
  static std::string fallback(uint8_t code) {
    switch (code) {
      case SCAN_F1: return "\x1bOP";
      case SCAN_F2: return "\x1bOQ";
      case SCAN_F3: return "\x1bOR";
      case SCAN_F4: return "\x1bOS";
      case SCAN_F10: return "\x1b[21~";
      case SCAN_HOME: return "\x1b[H";
      case SCAN_END: return "\x1b[F";
      case SCAN_INSERT: return "\x1b[2~";
      case SCAN_DELETE: return "\x1b[3~";
      case SCAN_PGUP: return "\x1b[5~";
      case SCAN_PGDN: return "\x1b[6~";
      case SCAN_SHIFT_TAB: return "\x1b[Z";
      case SCAN_UP: return "\x1b[A";
      case SCAN_DOWN: return "\x1b[B";
      case SCAN_RIGHT: return "\x1b[C";
      case SCAN_LEFT: return "\x1b[D";
      default: return "\x1b[23~";
    }
  }
  size_t pick(size_t n) { return rng_() % n; }

  const Classes& on_;
  std::mt19937& rng_;
  const ModelTerminal& term_;
  bool in_prompt_;
  bool quit_key_;
};

class Session {
 public:
  // `opened` is a descriptor on the file the editor will open at `path`.
  Session(const std::string& tavisk, const std::string& path, int opened, const Classes& on,
          std::mt19937& rng, Figures& figures, session::Watch& watch)
      : tavisk_(tavisk),
        path_(path),
        opened_(opened),
        on_(on),
        rng_(rng),
        figures_(figures),
        watch_(watch) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Whether the session was given up because this driver was held up in
  // the middle of a key's bytes just before what diverged.
  bool late() const { return late_; }

  // Runs the editor through the session; empty when nothing diverged.
  std::string run() {
    if (child_.pty.master < 0) return "no pseudo-terminal";
    if (!child_.to_test.ok() || !child_.to_shell.ok()) return "no pipe";
    const int master = child_.pty.master;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    termios t = child_.pty.settings();
    t.c_cc[VERASE] = 8;  // so that DEL is a character like any other
    // Ctrl+\ quits where keys typed ahead of it are soaked; elsewhere it is
    // a character like any other too.
    quit_key_ = on_("quit-ahead") && roll(2) == 0;
    t.c_cc[VQUIT] = quit_key_ ? 0x1c : _POSIX_VDISABLE;
    tcsetattr(child_.pty.slave, TCSANOW, &t);  // the shell's own settings
    left_behind();                             // what a program before the editor left on

    // As a user's login starts it: the foreground job of a shell of job
    // control, which takes the terminal back at each stop.
    if (!child_.start(Start::job_shell, [this] { child_.exec({tavisk_, path_}); }))
      return "no fork";
    editor_ = child_.job(PATIENCE);
    if (editor_ < 0) return "the shell did not start the editor";

    const int lines = 24;  // the editor's screen lines, from its start-up size
    TerminalScreen screen(term_, lines);
    for (;;) {
      if (std::string e = await_wait(screen); !e.empty()) return e;
      if (std::string e = event(); !e.empty()) return e;
      if (event_done_) continue;  // the same wait again, after the event
      if (ending_now()) return end_by_signal();
      const int ahead = watch_.in_prompt() ? 1 : 6;  // most often while a prompt is open
      if (on_("quit-ahead") && roll(200 * ahead) == 0) return quit_ahead();
      if (on_("stop-ahead") && roll(40 * ahead) == 0) {
        session::Next next = session::Next::wait;
        if (std::string e = stop_ahead(screen, next); !e.empty()) return e;
        events_at_wait_ = 0;
        if (next == session::Next::end) return finish(lines);
        continue;
      }
      TerminalKeys keys = keyboard(true);
      keys.alone = true;
      const session::Next next = watch_.act(screen, keys);
      count(keys);
      std::string rest = keys.pasted ? stall_in_bracket(keys.bytes) : std::string();
      if (std::string e = type(noise(keys.bytes) + keys.bytes, keys.brk); !e.empty()) return e;
      bracket_rest_ = std::move(rest);
      if (keys.search_break) {
        if (std::string e = break_search(); !e.empty()) return e;
      }
      events_at_wait_ = 0;
      if (next == session::Next::end) return finish(lines);
    }
  }

 private:
  int roll(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  // A divergence with what the terminal shows and what the editor wrote
  // since the last key was typed.
  std::string with_state(const std::string& what) const {
    return what + "\n" + screen_picture(term_, "  ") +
           "  the bytes since the last key: " + readable(since_key_, 600);
  }

  // Reads what the editor wrote into the model terminal; false on a byte
  // the model refuses.
  bool drain(std::string& error) {
    char buffer[8192];
    for (;;) {
      const ssize_t n = read(child_.pty.master, buffer, sizeof buffer);
      if (n <= 0) return true;
      const std::string_view got(buffer, static_cast<size_t>(n));
      figures_.bytes_out += got.size();
      since_key_ += got;
      error = term_.feed(got);
      if (!error.empty()) {
        error = "the terminal got what it cannot show: " + error;
        return false;
      }
    }
  }

  // Everything the editor wrote, once it has stopped or ended: what reaches
  // the master side of the terminal does so a little later, so a mark is
  // written behind it, and what comes before the mark is all of it.
  std::string all_output() {
    static constexpr std::string_view MARK = "\x1bPsoak: all output\x1b\\";
    if (write(child_.pty.slave, MARK.data(), MARK.size()) != static_cast<ssize_t>(MARK.size()))
      return "a write to the terminal failed";
    std::string got;
    const auto deadline = Clock::now() + PATIENCE;
    while (got.find(MARK) == std::string::npos) {
      if (Clock::now() > deadline) return with_state("the editor's last output never came");
      pollfd fd{child_.pty.master, POLLIN, 0};
      if (poll(&fd, 1, 10) != 1) continue;
      char buffer[8192];
      const ssize_t n = read(child_.pty.master, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    got.erase(got.find(MARK));
    figures_.bytes_out += got.size();
    since_key_ += got;
    const std::string error = term_.feed(got);
    return error.empty() ? std::string()
                         : with_state("the terminal got what it cannot show: " + error);
  }

  // What the shell says of the editor within `limit`: 's' when it stopped,
  // 'x' once it has ended (the shell with it); 0 for neither.
  char news(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
      const auto slice = std::clamp(left, milliseconds(0), milliseconds(1));
      if (const char said = child_.to_test.next(slice); said != 0) return said;
      if (child_.reap()) return 'x';
      if (Clock::now() >= deadline) return 0;
    }
  }
  // What news() said became of the editor, in words.
  std::string ended(char said) {
    if (said != 'x') return "stopped" + process_state();
    return "ended (" + wait_status_text(child_.wait_status(milliseconds(0))) + ")";
  }
  // How the terminal's settings differ from the shell's own: nothing when
  // they were given back.
  std::string settings_changed() const {
    return settings_differences(child_.pty.settings(), child_.settings_at_start);
  }

  // The keyboard for the next key; `alters` lets another program change
  // the file at that key's wait, which only a wait the editor shows may.
  TerminalKeys keyboard(bool alters) {
    TerminalKeys keys(on_, rng_, term_, watch_.in_prompt(), quit_key_);
    if (alters) keys.alter = [this](const session::FileChange& change) { alter(change); };
    return keys;
  }
  void count(const TerminalKeys& keys) {
    ++figures_.keys;
    if (keys.brk) ++figures_.breaks;
    if (keys.pasted) ++figures_.pastes;
  }

  // Until the editor waits for a key and the screen shows what the model
  // says (or, unless `check`, only until it waits), for at most PATIENCE:
  // the divergence, or nothing.
  std::string await_wait(const TerminalScreen& screen, bool check = true) {
    const auto deadline = Clock::now() + PATIENCE;
    auto quiet_since = Clock::now();
    std::string last = "no key wait";
    for (;;) {
      pollfd fd{child_.pty.master, POLLIN, 0};
      const bool output = poll(&fd, 1, 1) == 1;
      std::string error;
      if (output) {
        if (!drain(error)) return with_state(error);
        quiet_since = Clock::now();
      }
      if (const char said = news(milliseconds(0)); said != 0)
        return with_state("at a key wait the editor " + ended(said));
      // Read before the editor's state: asleep for good after every byte was
      // read means asleep after the last key, not before it arrived.
      const bool all_read = child_.pty.unread() == 0;
      const int blocked = blocked_for_good(editor_);
      const bool waiting =
          all_read && term_.whole() &&
          (blocked == 1 ||
           (blocked < 0 && Clock::now() - quiet_since > milliseconds(2 * KEY_ESC_DELAY_MS)));
      if (waiting) {
        if (!drain(error)) return with_state(error);
        if (!check) return {};
        last = watch_.verify(screen);
        if (last.empty()) last = term_.picture_modes_wrong();
        // What keys sent ahead of a wait take it to be.
        const bool asks =
            !watch_.in_prompt() && screen.line() == 21 &&
            screen.row(21).compare(0, session::QUESTION.size(), session::QUESTION) == 0;
        if (last.empty() && asks != watch_.asks_next())
          last = std::string("the model expected ") + (asks ? "no question" : "the question");
        if (last.empty()) return {};
      }
      if (Clock::now() > deadline) {
        return with_state("at a key wait: " + last + " (after " + std::to_string(watch_.keys()) +
                          " keys; " + watch_.trail() + ")" + process_state());
      }
    }
  }

  // Writes `bytes`, in pieces when splitting is on: each piece once the
  // editor has read the one before, so that it reads them apart. A piece
  // that comes later than the lone-Esc delay after the one before may be
  // taken, rightly, as the end of what came; when this driver was held up so
  // long, what follows proves nothing about the editor.
  std::string type(std::string bytes, bool brk) {
    bytes.insert(0, std::exchange(bracket_rest_, {}));
    figures_.bytes_in += bytes.size();
    since_key_.clear();
    late_ = false;
    std::vector<size_t> cuts;
    if (on_("split") && bytes.size() > 1 && roll(3) == 0 && !brk) {
      ++figures_.splits;
      const int pieces = 1 + roll(3);
      for (int i = 0; i < pieces; ++i) cuts.push_back(1 + rng_() % (bytes.size() - 1));
      std::sort(cuts.begin(), cuts.end());
    }
    cuts.push_back(bytes.size());
    size_t at = 0;
    auto written = Clock::now();
    for (const size_t cut : cuts) {
      if (cut <= at) continue;
      if (at > 0) {
        const auto deadline = Clock::now() + PATIENCE;
        while (child_.pty.unread() > 0 && Clock::now() < deadline) sched_yield();
      }
      if (write(child_.pty.master, bytes.data() + at, cut - at) != static_cast<ssize_t>(cut - at))
        return "a write to the terminal failed";
      child_.pty.hand_on();  // the editor's delay counts from when it can read them
      const auto now = Clock::now();
      if (at > 0 && now - written > milliseconds(KEY_ESC_DELAY_MS / 2)) {
        late_ = true;
        watch_.mark("a late piece");
      }
      written = now;
      at = cut;
    }
    return {};
  }

  // Now and then, a paste's closing bracket cut short (`pasted` ends with
  // it): its first bytes come with the paste, and a stall longer than a
  // paste's silence follows, after which the editor has ended the paste and
  // waits for a key; the rest of the bracket comes with the next key.
  // Nothing of the bracket may type. Not for a paste the question drops,
  // which waits far longer for its closing bracket. Returns the rest.
  std::string stall_in_bracket(std::string& pasted) {
    if (!on_("paste-stall") || roll(30) != 0 || watch_.asks_next()) return {};
    ++figures_.stalls;
    const size_t length = 1 + static_cast<size_t>(roll(static_cast<int>(KEY_PASTE_END.size()) - 1));
    std::string rest = pasted.substr(pasted.size() - length);
    pasted.erase(pasted.size() - length);
    watch_.mark("a stall before the paste's last " + std::to_string(length) + " bytes");
    return rest;
  }

  // A mouse report of the X10 form, CSI M and three values of a byte each,
  // or (`utf8`) of its UTF-8 form, where a value may take two: C2-DF, then
  // 80-BF. A byte C2-DF followed by one 80-BF always reads as such a value,
  // so a value of one byte never makes that pair with the byte after it,
  // `after`'s first for the last. No value is the interrupt, suspend or (where
  // set) quit character, which the terminal turns into signals whatever sends
  // them.
  std::string mouse_report(bool utf8, std::string_view after) {
    const auto lead = [](int b) { return b >= 0xC2 && b <= 0xDF; };
    const auto trail = [](int b) { return b >= 0x80 && b <= 0xBF; };
    std::vector<std::vector<int>> values(3);
    for (std::vector<int>& v : values) {
      if (utf8 && roll(2) == 0) {
        v = {0xC2 + roll(30), 0x80 + roll(64)};
        continue;
      }
      const int b = roll(256);
      v = {b == 0x03 || b == 0x1A || (b == 0x1C && quit_key_) ? 0 : b};
    }
    for (size_t i = 0; i < values.size(); ++i) {
      std::vector<int>& v = values[i];
      const int next = i + 1 < values.size() ? values[i + 1][0]
                       : after.empty()       ? 0x80
                                             : static_cast<uint8_t>(after[0]);
      if (v.size() == 1 && lead(v[0]) && trail(next)) v[0] -= 0x80;
    }
    std::string s = "\x1b[M";
    for (const std::vector<int>& v : values) {
      for (const int b : v) s.push_back(static_cast<char>(b));
    }
    return s;
  }

  // Terminal input that must change nothing, before a key (`after`) now and
  // then.
  std::string noise(std::string_view after) {
    std::vector<std::string> kinds;
    for (const char* k : {"mouse-x10", "mouse-utf8", "mouse-sgr", "mouse-urxvt", "da", "cpr",
                          "mode-report", "osc", "dcs"}) {
      if (on_(k)) kinds.push_back(k);
    }
    if (kinds.empty() || roll(4) != 0) return {};
    ++figures_.noise;
    const std::string kind = kinds[static_cast<size_t>(roll(static_cast<int>(kinds.size())))];
    const auto num = [&](int n) { return std::to_string(roll(n)); };
    if (kind == "mouse-x10" || kind == "mouse-utf8")
      return mouse_report(kind == "mouse-utf8", after);
    if (kind == "mouse-sgr") {
      const int far = roll(4) == 0 ? 100000 : 300;
      return "\x1b[<" + num(96) + ";" + num(far) + ";" + num(far) + (roll(2) ? "M" : "m");
    }
    if (kind == "mouse-urxvt")
      return "\x1b[" + std::to_string(32 + roll(64)) + ";" + num(300) + ";" + num(100) + "M";
    if (kind == "da") {
      if (roll(3) == 0) return "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
      if (roll(2) == 0) return "\x1b[>41;" + num(400) + ";0c";
      // A long reply of random parameters, up to a few hundred bytes.
      std::string s = "\x1b[?";
      const int count = 1 + roll(80);
      for (int i = 0; i < count; ++i) s += (i ? ";" : "") + num(100);
      return s + "c";
    }
    if (kind == "cpr")
      return "\x1b[" + std::to_string(1 + roll(60)) + ";" + std::to_string(1 + roll(200)) + "R";
    if (kind == "mode-report")
      return roll(2) ? "\x1b[?" + std::to_string(1 + roll(2100)) + ";" + num(5) + "$y"
                     : "\x1b[" + num(30) + ";" + num(5) + "$y";
    const std::string end = roll(2) ? "\x1b\\" : "\a";
    if (kind == "osc")
      return roll(2) ? "\x1b]11;rgb:" + num(65536) + "/0000/ffff" + end
                     : "\x1b]52;c;" + std::string(static_cast<size_t>(roll(300)), 'Q') + end;
    return roll(2) ? "\x1bP1$r0;" + num(50) + "m\x1b\\"
                   : "\x1b_" + std::string(static_cast<size_t>(roll(40)), 'z') + "\x1b\\";
  }

  // The modes a program before the editor, or one run while it was stopped,
  // left the terminal in; and the shell's own text, for a stop.
  void left_behind() {
    std::string s = "\x1b[?7h";  // shells run with automatic margins
    if (on_("left-attr") && roll(2)) s += "\x1b[7m";
    if (on_("left-cursor-keys") && roll(2)) s += "\x1b[?1h";
    if (on_("left-hidden") && roll(2)) s += "\x1b[?25l";
    if (on_("left-region") && roll(2))
      s += "\x1b[" + std::to_string(1 + roll(5)) + ";" + std::to_string(15 + roll(8)) + "r";
    if (on_("left-origin") && roll(3) == 0) s += "\x1b[?6h";
    if (on_("left-insert") && roll(3) == 0) s += "\x1b[4h";
    if (on_("left-newline") && roll(3) == 0) s += "\x1b[20h";
    if (on_("left-charset") && roll(3) == 0) s += roll(2) ? "\x1b(0" : "\x1b)0\x0e";
    if (on_("left-keypad") && roll(2)) s += "\x1b=";
    if (on_("left-mouse") && roll(2)) s += roll(2) ? "\x1b[?1000h\x1b[?1006h" : "\x1b[?1002h";
    if (on_("left-keyboard") && roll(3) == 0) s += roll(2) ? "\x1b[>1u" : "\x1b[>4;2m";
    term_.feed(s);
  }

  // Something at this wait besides the key: at most one event per wait.
  std::string event() {
    event_done_ = false;
    if (events_at_wait_ > 0 || roll(100) >= 4) return {};
    ++events_at_wait_;
    std::vector<std::string> kinds;
    for (const char* k : {"winch", "winch-short", "winch-tiny", "stop", "sigstop", "bg"}) {
      if (on_(k)) kinds.push_back(k);
    }
    if (kinds.empty()) return {};
    const std::string kind = kinds[static_cast<size_t>(roll(static_cast<int>(kinds.size())))];
    event_done_ = true;
    if (kind == "winch") return resize(80 + roll(53), 24 + roll(17));
    if (kind == "winch-short") return resize(80 + roll(20), 21 + roll(3));
    if (kind == "winch-tiny") return tiny();
    return stop(kind != "sigstop", kind == "bg");
  }

  // The break of the search that the key just typed starts, once line 21
  // says that it searches: the interrupt character, or a keyboard mode's
  // form of Ctrl+C, which the editor looks for while it searches. Where the
  // search ended first, the break comes at the wait after it, which ends the
  // same: the editor starts again.
  std::string break_search() {
    ++figures_.breaks;
    ++figures_.search_breaks;
    const auto deadline = Clock::now() + PATIENCE;
    for (;;) {
      std::string error;
      pollfd fd{child_.pty.master, POLLIN, 0};
      if (poll(&fd, 1, 1) == 1 && !drain(error)) return with_state(error);
      if (const char said = news(milliseconds(0)); said != 0)
        return with_state("in a search the editor " + ended(said));
      if (term_.lines() >= 21 && line_shows(21, session::SEARCHING)) {
        ++figures_.searches_shown;
        break;
      }
      if (child_.pty.unread() == 0 && blocked_for_good(editor_) == 1) break;
      if (Clock::now() > deadline)
        return with_state("the search never showed nor ended" + process_state());
    }
    watch_.mark("Ctrl+C");
    TerminalKeys keys = keyboard(false);
    keys.user_break();
    return type(keys.bytes, true);
  }

  // Now and then, instead of the next key: a signal that ends the editor.
  bool ending_now() { return on_("end-signal") && roll(400) == 0; }

  // An ending signal at a key wait: the editor ends by it, the terminal's
  // settings and the user's modes given back, and nothing typed for it left
  // in the terminal for the shell. The bytes `ahead`, keys typed ahead,
  // come before it: in one write with Ctrl+\ when `by_key`, else just before
  // the signal is sent.
  std::string end_by_signal(const std::string& ahead = {}, bool by_key = false) {
    std::vector<int> signals = {SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2,
                                SIGALRM, SIGPIPE, SIGPROF, SIGVTALRM, SIGXCPU};
#ifdef SIGIO
    signals.push_back(SIGIO);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    signals.push_back(SIGRTMIN + roll(SIGRTMAX - SIGRTMIN + 1));
#endif
    const int sig =
        by_key ? SIGQUIT : signals[static_cast<size_t>(roll(static_cast<int>(signals.size())))];
    ++figures_.endings;
    if (by_key) ++figures_.quits;
    watch_.mark(by_key ? std::string("Ctrl+\\") : "signal " + std::to_string(sig));
    if (std::string e = type(ahead + (by_key ? "\x1c" : ""), true); !e.empty()) return e;
    if (!by_key) kill(editor_, sig);
    const char said = news(PATIENCE);
    if (said == 0) return with_state("the editor did not end at signal " + std::to_string(sig));
    if (std::string e = all_output(); !e.empty()) return e;
    const int status = said == 'x' ? child_.wait_status(milliseconds(0)) : -1;
    if (said != 'x' || !WIFSIGNALED(status) || WTERMSIG(status) != sig)
      return with_state("at signal " + std::to_string(sig) + " the editor " + ended(said));
    if (const std::string changed = settings_changed(); !changed.empty())
      return with_state("ended by signal " + std::to_string(sig) +
                        " with the settings not given back: " + changed);
    if (std::string e = user_modes_wrong(); !e.empty())
      return with_state("ended by signal " + std::to_string(sig) + " with" + e);
    if (const int n = child_.pty.unread(); n != 0)
      return with_state("ended by signal " + std::to_string(sig) + " with " + std::to_string(n) +
                        " bytes typed for the editor left in the terminal");
    return {};
  }

  // Keys typed ahead of Ctrl+Z, in one write with it: at a prompt the rest
  // of the answer and its Enter, so that the keys after it come while the
  // search or the move runs, and a few more. The editor takes them out of
  // the terminal before it stops, so that none reaches the shell, and they
  // act after the continue as the model's keys in order. A break, or the key
  // that ends the editor, would race the stop for the keys before it: it
  // comes alone once they have acted. So does a key after a lone Esc, which
  // would join it. `next` says what follows the last key.
  std::string stop_ahead(const TerminalScreen& screen, session::Next& next) {
    std::string ahead, alone;
    bool alone_break = false;
    size_t typed = 0;
    for (int more = 1 + roll(4); more > 0 && typed < 200;) {
      TerminalKeys keys = keyboard(typed == 0);
      next = watch_.act_ahead(keys);
      count(keys);
      if (keys.brk || next == session::Next::end) {
        alone = keys.bytes;
        alone_break = keys.brk;
        break;
      }
      ahead += noise(keys.bytes) + keys.bytes;
      ++typed;
      if (keys.bytes == "\x1b") break;
      if (!watch_.in_prompt()) --more;
    }
    if (typed == 0) return type(noise(alone) + alone, alone_break);
    ++figures_.stops_ahead;
    figures_.keys_ahead += typed;
    watch_.mark(std::to_string(typed) + " keys typed ahead");
    if (std::string e = stop(true, roll(3) == 0, ahead); !e.empty()) return e;
    if (alone.empty()) return {};
    if (std::string e = await_wait(screen, false); !e.empty()) return e;
    return type(alone, true);
  }

  // Keys typed ahead of Ctrl+\ or of another ending signal: at a prompt the
  // model's rest of the answer and its Enter, then a few arrows and digits,
  // none of which can write the file whatever the editor made of them before
  // the signal ended it. The session ends there: a key the model chose and
  // that is not sent changes nothing it says of the file.
  std::string quit_ahead() {
    std::string ahead;
    size_t typed = 0;
    while (watch_.in_prompt() && typed < 200) {
      TerminalKeys keys = keyboard(false);
      if (watch_.act_ahead(keys) == session::Next::end || keys.brk) break;
      count(keys);
      ahead += noise(keys.bytes) + keys.bytes;
      ++typed;
      if (keys.bytes == "\x1b") break;  // whatever it joins, it neither answers nor writes
    }
    static constexpr uint8_t ARROWS[] = {SCAN_UP, SCAN_DOWN, SCAN_LEFT, SCAN_RIGHT};
    for (int n = 1 + roll(4); n > 0; --n, ++typed) {
      TerminalKeys keys = keyboard(false);
      if (roll(2) == 0) {
        keys.scan(ARROWS[roll(4)]);
      } else {
        keys.key(static_cast<uint8_t>('0' + roll(10)));
      }
      ++figures_.keys;
      ahead += keys.bytes;
    }
    ++figures_.endings_ahead;
    figures_.keys_ahead += typed;
    watch_.mark(std::to_string(typed) + " keys typed ahead");
    return end_by_signal(ahead, quit_key_ && roll(4) != 0);
  }

  std::string resize(int width, int lines) {
    ++figures_.resizes;
    watch_.mark("resize to " + std::to_string(width) + "x" + std::to_string(lines));
    term_.resize(width, lines);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(width);
    size.ws_row = static_cast<unsigned short>(lines);
    if (ioctl(child_.pty.master, TIOCSWINSZ, &size) != 0) return "no resize";
    return {};
  }

  // Below 80x21 the editor shows only a notice; back to a size it can use.
  std::string tiny() {
    ++figures_.tiny;
    const bool narrow = roll(2) == 0;
    const int width = narrow ? 40 + roll(40) : 80, lines = narrow ? 24 : 8 + roll(13);
    if (std::string e = resize(width, lines); !e.empty()) return e;
    const auto deadline = Clock::now() + PATIENCE;
    for (;;) {
      std::string error;
      pollfd fd{child_.pty.master, POLLIN, 0};
      if (poll(&fd, 1, 1) == 1 && !drain(error)) return with_state(error);
      if (screen_row(term_, 1).find("80x21") != std::string::npos && blocked_for_good(editor_) != 0)
        break;
      if (Clock::now() > deadline)
        return with_state("no notice in a window of " + std::to_string(width) + "x" +
                          std::to_string(lines));
    }
    return resize(80 + roll(20), 21 + roll(10));
  }

  // A stop by Ctrl+Z or by SIGSTOP, another program's output meanwhile,
  // and the continue: in the foreground, or (`bg`) in the background first,
  // where the editor must leave the terminal alone, and then fg.
  // Ctrl+Z comes in one write behind the bytes `ahead`, keys typed ahead of it.
  std::string stop(bool ctrl_z, bool bg, const std::string& ahead = {}) {
    ++(ctrl_z ? figures_.stops : figures_.sigstops);
    if (bg) ++figures_.bgs;
    watch_.mark(ctrl_z ? (bg ? "Ctrl+Z, bg" : "Ctrl+Z") : "SIGSTOP");
    if (ctrl_z) {
      if (std::string e = type(ahead + "\x1a", true); !e.empty()) return e;
    } else {
      kill(editor_, SIGSTOP);
    }
    if (news(PATIENCE) != 's')
      return with_state(std::string("the editor did not stop at ") +
                        (ctrl_z ? "Ctrl+Z" : "SIGSTOP") + process_state());
    if (std::string e = all_output(); !e.empty()) return e;
    if (ctrl_z) {
      // Whatever the terminal still held would be read by the shell.
      if (const int n = child_.pty.unread(); n != 0)
        return with_state("stopped with " + std::to_string(n) +
                          " bytes typed for the editor left in the terminal");
      if (const std::string changed = settings_changed(); !changed.empty())
        return with_state("stopped with the terminal settings not given back: " + changed);
      if (std::string e = user_modes_wrong(); !e.empty()) return with_state("stopped with " + e);
    }
    // The shell's line, and whatever the other program left on.
    term_.feed("\x1b[" + std::to_string(term_.lines()) + ";1H[1]+  Stopped  tavisk\x1b[1;1H$ fg");
    left_behind();
    if (!bg) {
      child_.fg();
      return {};
    }
    child_.bg();
    // Continued in the background, it waits for the terminal, writing nothing.
    const auto deadline = Clock::now() + PATIENCE;
    while (!asleep_in_poll(editor_)) {
      if (Clock::now() > deadline) return with_state("the editor did not wait after bg");
      sched_yield();
    }
    if (std::string e = all_output(); !e.empty()) return e;
    if (!line_shows(1, "$ fg") || !line_shows(term_.lines(), "[1]+  Stopped  tavisk"))
      return with_state("the editor wrote to the shell's terminal from the background");
    child_.fg();
    return {};
  }

  // How the editor stands, for a divergence's report: its state, the call it
  // is in, its signals, and the terminal's foreground.
  std::string process_state() const {
    std::string out = "\n  the editor (pid " + std::to_string(editor_) +
                      ", terminal's foreground " + std::to_string(tcgetpgrp(child_.pty.master)) +
                      "):";
    const std::string proc = "/proc/" + std::to_string(editor_) + "/";
    std::ifstream status(proc + "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State", 0) == 0 || line.rfind("Sig", 0) == 0 || line.rfind("ShdPnd", 0) == 0)
        out += "\n    " + line;
    }
    std::ifstream syscall(proc + "syscall");
    std::string call;
    std::getline(syscall, call);
    return out + "\n    syscall " + call;
  }

  // Whether line `line` of the model terminal begins with `text`.
  bool line_shows(int line, std::string_view text) const {
    return screen_row(term_, line).starts_with(text);
  }

  // The modes the user's shell expects back.
  std::string user_modes_wrong() const {
    std::string out;
    if (!term_.autowrap()) out += " automatic margins off";
    if (!term_.cursor_visible()) out += " the cursor hidden";
    if (term_.attr() != ATTR_NORMAL) out += " attributes not reset";
    if (term_.paste_brackets()) out += " bracketed paste on";
    return out;
  }

  // After the last key: the editor ends by itself with status 0, the
  // terminal as it was found.
  std::string finish(int lines) {
    const auto deadline = Clock::now() + PATIENCE;
    char said = 0;
    while ((said = news(milliseconds(5))) == 0) {
      std::string error;
      if (!drain(error)) return with_state(error);
      if (Clock::now() > deadline) return with_state("the editor did not end after its last key");
    }
    if (std::string e = all_output(); !e.empty()) return e;
    if (said != 'x') return with_state("the editor stopped after its last key");
    if (const int status = child_.wait_status(milliseconds(0));
        !WIFEXITED(status) || WEXITSTATUS(status) != watch_.status())
      return with_state("the editor ended with " + wait_status_text(status) + ", not exit status " +
                        std::to_string(watch_.status()));
    if (const std::string changed = settings_changed(); !changed.empty())
      return with_state("the terminal settings were not given back: " + changed);
    if (std::string e = user_modes_wrong(); !e.empty()) return with_state("left with" + e);
    const int want = std::min(lines - 1, term_.lines());
    if (term_.line() != want)
      return with_state("left with the cursor on line " + std::to_string(term_.line()) + ", not " +
                        std::to_string(want));
    return {};
  }

  // Another program's change to the file, while the editor waits for a key:
  // through the descriptor on the opened file, or by its name.
  void alter(const session::FileChange& change) {
    ++figures_.file_changes;
    if (change.kind == session::FileChange::write) {
      if (pwrite(opened_, change.bytes.data(), change.bytes.size(),
                 static_cast<off_t>(change.offset)) != static_cast<ssize_t>(change.bytes.size()))
        std::perror("soak: pwrite");
    } else if (change.kind == session::FileChange::shorten) {
      if (ftruncate(opened_, static_cast<off_t>(change.offset)) != 0)
        std::perror("soak: ftruncate");
    } else if (change.kind == session::FileChange::replace) {
      const std::string other = path_ + ".new";
      std::ofstream(other, std::ios::binary) << "another file";
      if (std::rename(other.c_str(), path_.c_str()) != 0) std::perror("soak: rename");
    } else if (unlink(path_.c_str()) != 0) {
      std::perror("soak: unlink");
    }
  }

  const std::string& tavisk_;
  const std::string& path_;
  int opened_;
  const Classes& on_;
  std::mt19937& rng_;
  Figures& figures_;
  session::Watch& watch_;
  ModelTerminal term_{80, 24, true};
  PtyChild child_;  // the shell on its pty, which ends and reaps whatever of it still runs
  pid_t editor_ = -1;
  int events_at_wait_ = 0;
  bool event_done_ = false;
  bool late_ = false;         // a piece of the last key's bytes came late
  std::string bracket_rest_;  // of a closing bracket cut by a stall, for the next write
  std::string since_key_;     // what the editor wrote since the last write of keys
  bool quit_key_ = false;     // Ctrl+\ is the terminal's quit character
};

// The sizes of the seeds' files, by the seed: small ones, and sparse ones of
// the largest size that offsets of 8 digits serve and just past 4 GiB, 64 GiB
// and 1 TiB, and the largest that ext4 holds, in 9, 10 and 11 digits.
constexpr uint64_t SIZES[] = {0x300, 0x1000002A5,   0x2A5,  0x1000000100, 0x100, 0x10000001234,
                              0,     0xFFFFFFFF000, 0x1234, 0xFFFFFFFF,   1,     0x1FF,
                              0x4000};

// Whether the file system at `dir` holds a sparse file of `size` bytes.
bool holds(const std::filesystem::path& dir, uint64_t size) {
  const std::string probe = (dir / "probe").string();
  const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (fd >= 0) close(fd);
  std::filesystem::remove(probe);
  return ok;
}

// One seed: sessions one after another on one file, until about `keys` keys
// were typed. Empty when nothing diverged.
std::string soak_seed(const std::string& tavisk, const std::filesystem::path& dir, uint32_t seed,
                      unsigned keys, const Classes& on, Figures& figures) {
  std::mt19937 rng(seed ^ 0x5eed5eedu);
  session::FileImage file = session::start_file(seed, SIZES[seed % std::size(SIZES)]);
  const std::string path = (dir / "soak.bin").string();

  SeededChoices source(seed, 3 * keys);
  while (source.more()) {
    // Each session on a file of its own at the name, with what the one
    // before left: the name may name another file by now, or none.
    std::filesystem::remove(path);
    const int opened = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (opened < 0) return "cannot open " + path;
    if (!file.store(opened)) {
      close(opened);
      return "cannot write " + path;
    }
    if (file.size() > 0x100000) ++figures.sparse_sessions;
    std::string violation;
    session::Watch watch(file, source, [&](const std::string& what) { violation = what; });
    ++figures.sessions;
    Session s(tavisk, path, opened, on, rng, figures, watch);
    std::string error = s.run();
    if (error.empty() && !violation.empty()) error = violation;
    session::FileImage now = session::contents(opened);
    close(opened);
    if (!error.empty() && s.late()) {
      ++figures.late;
      file = std::move(now);
      continue;
    }
    if (!error.empty()) return error + "\n  last keys: " + watch.trail();
    if (const std::string differs = difference(now, watch.expected()); !differs.empty())
      return "the file differs from the model: " + differs;
    file = std::move(now);
  }
  ++figures.seeds;
  return {};
}

int usage() {
  std::fprintf(stderr,
               "usage: tavisk_soak --tavisk PATH [--seed N|random] [--seeds N] [--keys N]\n"
               "                   [--minutes M] [--classes LIST] [--list]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string tavisk, classes = "default";
  uint32_t seed = 1;
  bool random_seed = false;
  unsigned seeds = 1, keys = 1500;
  double minutes = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--tavisk") {
      tavisk = value();
    } else if (arg == "--seed") {
      const std::string v = value();
      random_seed = v == "random";
      if (!random_seed) seed = static_cast<uint32_t>(std::stoul(v));
    } else if (arg == "--seeds") {
      seeds = static_cast<unsigned>(std::stoul(value()));
    } else if (arg == "--keys") {
      keys = static_cast<unsigned>(std::stoul(value()));
    } else if (arg == "--minutes") {
      minutes = std::stod(value());
    } else if (arg == "--classes") {
      classes = value();
    } else if (arg == "--list") {
      for (const Class& c : CLASSES)
        std::printf("%-17s %s%s\n", c.name, c.what, c.by_default ? "" : " (not by default)");
      return 0;
    } else {
      return usage();
    }
  }
  if (tavisk.empty()) return usage();
  Classes on;
  std::string error;
  if (!on.parse(classes, error)) {
    std::fprintf(stderr, "tavisk_soak: %s\n", error.c_str());
    return 2;
  }
  if (random_seed) seed = std::random_device{}();
  signal(SIGPIPE, SIG_IGN);

  std::string pattern = (std::filesystem::temp_directory_path() / "tavisk-soak-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 2;
  const std::filesystem::path dir = pattern;

  std::printf("classes: %s\n", on.list().c_str());
  bool held[std::size(SIZES)];
  for (size_t i = 0; i < std::size(SIZES); ++i) {
    held[i] = holds(dir, SIZES[i]);
    if (!held[i])
      std::printf("skipped: the seeds of %llu-byte files (%s holds no sparse file so long)\n",
                  static_cast<unsigned long long>(SIZES[i]), dir.c_str());
  }
  std::fflush(stdout);
  Figures figures;
  const auto start = Clock::now();
  auto report_at = start + std::chrono::minutes(1);
  const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  int status = 0;
  uint32_t last = seed;  // the last seed tried
  for (unsigned n = 0;; ++n) {
    if (minutes > 0 ? elapsed() >= minutes * 60 : n >= seeds) break;
    const uint32_t s = last = seed + n;
    if (!held[s % std::size(SIZES)]) continue;
    error = soak_seed(tavisk, dir, s, keys, on, figures);
    if (!error.empty()) {
      std::printf(
          "DIVERGENCE with seed %u: %s\nreproduce: %s --tavisk %s --seed %u --keys %u --classes "
          "%s\n",
          s, error.c_str(), argv[0], tavisk.c_str(), s, keys, on.list().c_str());
      status = 1;
      break;
    }
    if (minutes > 0 && Clock::now() >= report_at) {
      report_at += std::chrono::minutes(1);
      std::printf("%.0f s: %.0f keys/s, seeds %u..%u, %s\n", elapsed(),
                  static_cast<double>(figures.keys) / elapsed(), seed, s, figures.line().c_str());
      std::fflush(stdout);
    }
  }
  std::printf("%s in %.1f s (%.0f keys/s), seeds %u..%u\n", figures.line().c_str(), elapsed(),
              static_cast<double>(figures.keys) / std::max(elapsed(), 0.001), seed, last);
  std::filesystem::remove_all(dir);
  return status;
}
