// The real binary on a pseudo-terminal that is its controlling terminal,
// with the test playing the terminal: one left in every mode another program
// may leave, one that knows no size (a serial line), one that takes no
// output, and a shell of job control that stops and continues the editor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers.h"
#include "model_terminal.h"
#include "pseudo_terminal.h"
#include "screen/key_input.h"
#include "screen/terminal_modes.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The last line of the frame: the first picture is all there.
const std::string FRAME_END = "ESC-Exit";

// In a child: the editor on `file`, with the pty as its terminal and its
// standard descriptors.
[[noreturn]] void exec_editor(const Pty& pty, const std::string& file) {
  for (int fd = 0; fd <= 2; ++fd) dup2(pty.slave, fd);
  execl(TAVISK_BINARY, TAVISK_BINARY, file.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

// How many read calls a process has made.
long read_calls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long count = -1;
  while (io >> name >> count)
    if (name == "syscr:") return count;
  return -1;
}

bool ended_by(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// Reads what the editor sends until `text`, into `term`; whether it came.
bool show_until(const Pty& pty, ModelTerminal& term, const std::string& text) {
  const std::string got = read_until(pty.master, text);
  const std::string error = term.feed(got);
  EXPECT_EQ(error, "");
  return error.empty() && got.find(text) != std::string::npos;
}

// What a program that died may leave on the terminal: a scroll region,
// origin, insert and new-line modes, the line-drawing set shifted in,
// the application keypad, mouse reports, the cursor hidden, reverse video.
const std::string LEFT_OVER =
    "\x1b[1;21r\x1b[?6h\x1b[4h\x1b[20h\x1b)0\x0e\x1b="
    "\x1b[?9;1000;1002;1003;1005;1006;1015h\x1b[?25l\x1b[7m";

// The editor sets every mode its picture relies on whenever it takes the
// terminal: at start, and when continued after a stop, whatever was left
// on it meanwhile. The page then shows where the cursor edits.
TEST(RealBinary, TakesTheTerminalInTheModesThePictureNeeds) {
  TempDir dir;
  const std::string path = dir.file("f.bin", std::string(300, 'x'));
  Pty pty;
  ModelTerminal term(80, 24, /*margins=*/true);
  const ModelTerminal& shown = term;
  ASSERT_EQ(term.feed(LEFT_OVER), "");
  ASSERT_NE(term.picture_modes_wrong(), "");
  Channel said, to_shell;
  const termios settings = pty.settings();
  Child shell(pty, fork());
  if (shell.pid() == 0) job_shell(pty, said, to_shell, settings, [&] { exec_editor(pty, path); });
  for (const char* when : {"at start", "after a stop"}) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(show_until(pty, term, FRAME_END));
    EXPECT_EQ(term.picture_modes_wrong(), "");
    EXPECT_TRUE(term.cursor_visible());
    std::string offset;
    for (int c = 3; c <= 10; ++c) offset += static_cast<char>(shown.at(c, 3).ch);
    EXPECT_EQ(offset, "00000000");
    EXPECT_EQ(shown.at(13, 3).ch, '7');
    EXPECT_EQ(shown.at(13, 3).attr, ATTR_NORMAL);
    EXPECT_EQ(term.line(), 3);
    EXPECT_EQ(term.col(), 13);
    if (std::string(when) == "after a stop") break;
    pty.type("\x1a");
    ASSERT_EQ(said.next(), 's');
    ASSERT_EQ(term.feed(drain(pty.master)), "");
    ASSERT_EQ(term.feed(LEFT_OVER), "");  // another program ran meanwhile
    to_shell.send('c');
  }
  pty.type("\x1b");
  const int status = shell.wait();
  EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
}

// Reads what the editor sends into `term` until `shows(term)` holds, for at
// most ten seconds; whether it came to hold.
template <class Shows>
bool show_until_shown(const Pty& pty, ModelTerminal& term, Shows shows) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!shows(std::as_const(term))) {
    if (Clock::now() >= deadline) return false;
    pollfd ready{pty.master, POLLIN, 0};
    if (poll(&ready, 1, 50) != 1) continue;
    char bytes[4096];
    const ssize_t n = read(pty.master, bytes, sizeof bytes);
    if (n <= 0) return false;
    const std::string error = term.feed(std::string_view(bytes, static_cast<size_t>(n)));
    EXPECT_EQ(error, "");
    if (!error.empty()) return false;
  }
  return true;
}

// The first byte's two hexadecimal digits on the page.
std::string first_byte_shown(const ModelTerminal& term) {
  return {static_cast<char>(term.at(13, 3).ch), static_cast<char>(term.at(14, 3).ch)};
}

// A program that died with the progressive keyboard protocol or
// modifyOtherKeys on: the editor turns both off, and still reads the forms
// they send while a terminal (or a relay) keeps them on: Ctrl+C breaks the
// edit off, as its signal does, and Esc leaves.
TEST(RealBinary, KeyboardModesLeftOnAreTurnedOffAndTheirKeysRead) {
  struct Case {
    const char* what;
    const char* left;  // what the program left on
    const char* ctrl_c;
    const char* esc;
  } cases[] = {
      {"progressive keyboard protocol", "\x1b[>1u", "\x1b[99;5u", "\x1b[27u"},
      {"modifyOtherKeys", "\x1b[>4;2m", "\x1b[27;5;99~", "\x1b[27u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("f.bin", std::string(300, 'x'));
    Pty pty;
    ModelTerminal term(80, 24, /*margins=*/true);
    ASSERT_EQ(term.feed(c.left), "");
    ASSERT_NE(term.picture_modes_wrong(), "");
    Child editor(pty, fork());
    if (editor.pid() == 0) {
      take_terminal(pty);
      exec_editor(pty, path);
    }
    ASSERT_TRUE(show_until(pty, term, FRAME_END));
    EXPECT_EQ(term.keyboard_flags(), 0);
    EXPECT_EQ(term.modify_other_keys(), 0);
    EXPECT_EQ(term.picture_modes_wrong(), "");
    pty.type("41");
    ASSERT_TRUE(show_until_shown(pty, term, [](const ModelTerminal& t) {
      return first_byte_shown(t) == "41";
    })) << "the typed byte never showed";
    pty.type(c.ctrl_c);
    EXPECT_TRUE(show_until_shown(pty, term, [](const ModelTerminal& t) {
      return first_byte_shown(t) == "78";
    })) << "Ctrl+C's sequence did not break the edit off";
    pty.type(c.esc);  // nothing changed now: Esc ends the editor without a question
    const int status = editor.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_TRUE(same_bytes(read_all(path), std::string(300, 'x')));
  }
}

// A mode switch, ESC [ Pn;... h or l, private (ESC [ ? ...) or not.
struct ModeSwitch {
  std::string kind;     // "?l", "l", "?h" or "h"
  std::string numbers;  // Pn;...
  // As written, without the ESC [.
  std::string said() const { return kind.substr(0, kind.size() - 1) + numbers + kind.back(); }
};

// The mode switches in `text`, in order.
std::vector<ModeSwitch> mode_switches(const std::string& text) {
  std::vector<ModeSwitch> found;
  for (size_t at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at + 1)) {
    size_t i = at + 2;
    const bool is_private = i < text.size() && text[i] == '?';
    if (is_private) ++i;
    const size_t first = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ';')) ++i;
    if (i == first || i == text.size() || (text[i] != 'h' && text[i] != 'l')) continue;
    found.push_back({std::string(is_private ? "?" : "") + text[i], text.substr(first, i - first)});
  }
  return found;
}

// Taking the terminal says its modes in as few sequences as the grammar
// allows: the modes switched by number in one sequence of each kind
// (private or ANSI, set or reset), before the first paint. Giving it back
// says each mode in a sequence of its own, which a terminal that reads only
// a sequence's first parameter takes whole.
TEST(RealBinary, JoinsTheEntryModesAndSaysEachLeavingModeAlone) {
  TempDir dir;
  const std::string path = dir.file("f.bin", std::string(300, 'x'));
  Pty pty;
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    exec_editor(pty, path);
  }
  const std::string got = read_until(pty.master, FRAME_END);
  ASSERT_NE(got.find(FRAME_END), std::string::npos);
  std::map<std::string, int> kinds;  // how many sequences of each kind
  for (const ModeSwitch& m : mode_switches(got.substr(0, got.find("\x1b[2J")))) ++kinds[m.kind];
  for (const auto& [kind, count] : kinds) EXPECT_EQ(count, 1) << "sequences of kind " << kind;
  EXPECT_EQ(kinds.count("?l"), 1u);
  EXPECT_EQ(kinds.count("l"), 1u);
  pty.type("\x1b");
  EXPECT_TRUE(WIFEXITED(editor.wait()));
  std::set<std::string> undone;
  for (const ModeSwitch& m : mode_switches(drain(pty.master))) {
    EXPECT_EQ(m.numbers.find(';'), std::string::npos) << "modes said together: " << m.said();
    undone.insert(m.said());
  }
  for (const char* mode : {"?7h", "?25h", "?2004l"})
    EXPECT_EQ(undone.count(mode), 1u) << mode << " not said alone when leaving";
}

// What `term` shows, line by line.
std::string screen_text(const ModelTerminal& term) {
  std::string text;
  for (int l = 1; l <= term.lines(); ++l) {
    for (int c = 1; c <= term.width(); ++c) text += static_cast<char>(term.at(c, l).ch);
    text += '\n';
  }
  return text;
}

// A terminal that reads only the first parameter of a private-mode sequence
// and shows the rest as text, as minicom does, gets its modes back whichever
// way the editor gives it up: automatic margins on, the cursor shown,
// bracketed paste off, and nothing of the modes written on its screen.
TEST(RealBinary, ATerminalThatReadsOneParameterGetsEveryModeBack) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "Ctrl+Z" : "Esc");
    TempDir dir;
    const std::string path = dir.file("f.bin", std::string(300, 'x'));
    Pty pty;
    ModelTerminal term(80, 24, /*margins=*/true);
    term.read_one_private_parameter();
    Channel said, to_shell;
    const termios settings = pty.settings();
    Child shell(pty, fork());
    if (shell.pid() == 0) job_shell(pty, said, to_shell, settings, [&] { exec_editor(pty, path); });
    ASSERT_TRUE(show_until(pty, term, FRAME_END));
    ASSERT_TRUE(term.paste_brackets());
    // Margins off and the cursor hidden, as a terminal that took them from
    // the editor would have them: whatever this one made of the entry text,
    // the leaving text must turn both back.
    ASSERT_EQ(term.feed("\x1b[?7l\x1b[?25l"), "");
    int status = 0;
    if (stop) {
      pty.type("\x1a");
      ASSERT_EQ(said.next(), 's') << "the editor did not stop";
    } else {
      pty.type("\x1b");  // nothing changed: no question
      status = shell.wait();
    }
    ASSERT_EQ(term.feed(drain(pty.master)), "");
    EXPECT_TRUE(term.autowrap()) << "automatic margins left off";
    EXPECT_TRUE(term.cursor_visible()) << "the cursor left hidden";
    EXPECT_FALSE(term.paste_brackets()) << "bracketed paste left on";
    const std::string shown = screen_text(term);
    for (const char* stray : {"7h", "25h", "2004l"})
      EXPECT_EQ(shown.find(stray), std::string::npos) << stray << " shown:\n" << shown;
    // The leaving text moved the cursor to the start of a line and wrote nothing.
    EXPECT_EQ(term.col(), 1) << "on line " << term.line() << ":\n" << shown;
    if (stop) {
      to_shell.send('c');
      ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos)
          << "no picture after the continue";
      pty.type("\x1b");
      status = shell.wait();
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  }
}

// A terminal that reports 0x0 is asked for its size: the answer is the
// size, with keys typed around it kept; no answer within half a second is
// 80x24; an answer below 80x21 is refused like any small terminal. Shift+F3
// (ESC [ 1 ; 2 R) has the answer's form and is a key, before the answer or
// in place of one; a value of five digits is a size.
TEST(RealBinary, AsksATerminalOfSizeZero) {
  struct Case {
    const char* what;
    const char* answer;  // sent once the question came; nullptr: none
    enum { sigterm, keys, refused } then;
    std::string expected;  // the ending signal's cursor move, or the refusal
  } cases[] = {
      {"answers 100x30", "\x1b[30;100R", Case::sigterm, "\x1b[29;1H"},
      {"says nothing", nullptr, Case::sigterm, "\x1b[23;1H"},
      {"answers between typed keys", "4\x1b[30;100R1", Case::keys, ""},
      {"answers 90x20", "\x1b[20;90R", Case::refused,
       "Terminal too small: 80x21 needed, 90x20 found"},
      {"Shift+F3, then the answer", "\x1b[1;2R\x1b[30;100R", Case::sigterm, "\x1b[29;1H"},
      {"Shift+F3 and no answer", "\x1b[1;2R", Case::sigterm, "\x1b[23;1H"},
      {"answers 100x10000", "\x1b[10000;100R", Case::sigterm, "\x1b[9999;1H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("f.bin", std::string(300, 'x'));
    Pty pty(0, 0);
    const termios before = pty.settings();
    Child editor(pty, fork());
    if (editor.pid() == 0) {
      take_terminal(pty);
      exec_editor(pty, path);
    }
    const std::string asked = read_until(pty.master, "\x1b[6n");
    ASSERT_NE(asked.find("\x1b[6n"), std::string::npos) << "no question; got: " << asked;
    if (c.answer) pty.type(c.answer);
    if (c.then == Case::refused) {
      ASSERT_NE(read_until(pty.master, c.expected).find(c.expected), std::string::npos);
      const int status = editor.wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
      // Raw while it was asked, the terminal is given back as it was.
      EXPECT_TRUE(same_settings(pty.settings(), before));
      continue;
    }
    ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos)
        << "no first frame";
    if (c.then == Case::sigterm) {
      kill(editor.pid(), SIGTERM);
      const std::string last = read_until(pty.master, c.expected + std::string(MODES_LEAVE));
      EXPECT_NE(last.find(c.expected + std::string(MODES_LEAVE)), std::string::npos)
          << "not left below a picture of this size";
      EXPECT_TRUE(ended_by(editor.wait(), SIGTERM));
      continue;
    }
    // The keys that came with the answer changed the first byte; nothing
    // of the answer did.
    pty.type("\x1b");
    ASSERT_NE(read_until(pty.master, QUESTION).find(QUESTION), std::string::npos);
    pty.type("y");
    const int status = editor.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_TRUE(same_bytes(read_all(path), "A" + std::string(299, 'x')));
  }
}

// An answer to the size question that comes after the editor took 80x24,
// split over a pause longer than a lone Esc's wait, types nothing.
TEST(RealBinary, ALateSplitSizeAnswerTypesNothing) {
  TempDir dir;
  const std::string bytes(300, 'x');
  const std::string path = dir.file("f.bin", bytes);
  Pty pty(0, 0);
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    exec_editor(pty, path);
  }
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  pty.type("\x1b[30;1");
  read_until(pty.master, "\x01", milliseconds(KEY_ESC_DELAY_MS * 4));  // the pause
  pty.type("00R");
  pty.type("\x1b");  // unchanged, so Esc ends it without a question
  const int status = editor.wait(milliseconds(3000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << ": the answer's digits typed";
  EXPECT_TRUE(same_bytes(read_all(path), bytes));
}

// Every signal whose default action ends the process gives the terminal
// back before it does: the modes undone, the settings as they were, and the
// process ended by that signal, as its parent must see.
TEST(RealBinary, EveryEndingSignalRestoresTheTerminal) {
  struct Case {
    const char* name;
    int sig;
  };
  std::vector<Case> cases = {
      {"SIGTERM", SIGTERM},     {"SIGPIPE", SIGPIPE}, {"SIGVTALRM", SIGVTALRM},
      {"SIGPROF", SIGPROF},     {"SIGALRM", SIGALRM}, {"SIGUSR2", SIGUSR2},
#ifdef SIGIO
      {"SIGIO", SIGIO},
#endif
#ifdef SIGPWR
      {"SIGPWR", SIGPWR},
#endif
#ifdef SIGSTKFLT
      {"SIGSTKFLT", SIGSTKFLT},
#endif
  };
#ifdef SIGRTMIN
  cases.push_back({"SIGRTMIN", SIGRTMIN});
  cases.push_back({"SIGRTMIN+5", SIGRTMIN + 5});
  cases.push_back({"SIGRTMAX", SIGRTMAX});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("f.bin", std::string(300, 'x'));
    Pty pty;
    const termios before = pty.settings();
    Child editor(pty, fork());
    if (editor.pid() == 0) {
      take_terminal(pty);
      exec_editor(pty, path);
    }
    ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
    kill(editor.pid(), c.sig);
    const std::string last = read_until(pty.master, std::string(MODES_LEAVE));
    EXPECT_NE(last.find(MODES_LEAVE), std::string::npos) << "the modes were not undone";
    const int status = editor.wait();
    EXPECT_TRUE(ended_by(status, c.sig)) << "wait status " << status;
    EXPECT_TRUE(same_settings(pty.settings(), before));
  }
}

// Whether `pid` sleeps with its terminal's input all read: after a key,
// it has painted and waits for the next one.
bool waits_with_input_read(const Pty& pty, pid_t pid) {
  pollfd hand_on{pty.slave, POLLIN, 0};
  poll(&hand_on, 1, 0);  // what was typed reaches the editor's side now
  int unread = 0;
  ioctl(pty.slave, FIONREAD, &unread);
  if (unread != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

// Ctrl+C while the terminal has not yet shown what the editor sent (a slow
// link, a busy emulator): the kernel would throw that output away with the
// typed-ahead keys, and the editor, which knows only what it sent, would
// leave the picture wrong. Page Up and Down in turn, unread, fill what the
// terminal holds; the last Page Up's output waits behind it when Ctrl+C
// comes, and the restart shows that same page 0 again.
TEST(RealBinary, CtrlCKeepsTheOutputTheTerminalHasNotShown) {
  TempDir dir;
  std::string bytes(1024, 'a');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i / 256);
  const std::string path = dir.file("f.bin", bytes);
  Pty pty;
  ModelTerminal term(80, 24, /*margins=*/true);
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    exec_editor(pty, path);
  }
  ASSERT_TRUE(show_until(pty, term, FRAME_END));
  const auto waits = [&] {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!waits_with_input_read(pty, editor.pid())) {
      if (Clock::now() >= deadline) return false;
      usleep(1000);
    }
    return true;
  };
  pty.type("\x1b[6~");  // page 1, shown
  ASSERT_TRUE(show_until_shown(pty, term,
                               [](const ModelTerminal& t) { return first_byte_shown(t) == "62"; }));
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(waits()) << "key " << i;
    pty.type(i % 2 == 0 ? "\x1b[5~" : "\x1b[6~");  // ending on Page Up: page 0
  }
  ASSERT_TRUE(waits());
  pty.type("\x1b[C");  // off the first byte, to which the restart brings the cursor back
  ASSERT_TRUE(waits());
  pty.type("\x03");
  // Page 0 with the cursor on its first byte, as the restart shows it.
  const auto restarted = [](const ModelTerminal& t) {
    return first_byte_shown(t) == "61" && t.at(10, 3).ch == '0' && t.at(9, 3).ch == '0' &&
           t.line() == 3 && t.col() == 13;
  };
  EXPECT_TRUE(show_until_shown(pty, term, restarted))
      << "after Ctrl+C the page shows " << first_byte_shown(term) << ", the cursor at "
      << term.col() << "," << term.line();
  pty.type("\x1b");
  const int status = editor.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// A terminal that takes no output (an ssh session that stopped reading):
// SIGTERM still ends the editor by SIGTERM, within a second.
TEST(RealBinary, SigtermEndsAtOnceOnATerminalThatTakesNoOutput) {
  TempDir dir;
  const std::string path = dir.file("f.bin", std::string(300, 'x'));
  Pty pty;
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    exec_editor(pty, path);
  }
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  ASSERT_EQ(tcflow(pty.slave, TCOOFF), 0);  // every write to the terminal now waits
  kill(editor.pid(), SIGTERM);
  const int status = editor.wait(milliseconds(1000));
  tcflow(pty.slave, TCOON);
  EXPECT_NE(status, -1) << "still running a second after SIGTERM";
  if (status != -1) {
    EXPECT_TRUE(ended_by(status, SIGTERM)) << "wait status " << status;
  }
}

// The ending signal's restore waits for no output, on any line: a serial
// line stopped by flow control would never drain, and the editor would
// never end. The terminal's settings go back at once (TCSANOW), neither
// after the output (TCSADRAIN) nor with the input thrown away (TCSAFLUSH).
TEST(RealBinary, TheEndingSignalsRestoreWaitsForNoOutput) {
  TempDir dir;
  const std::string path = dir.file("f.bin", std::string(300, 'x'));
  const std::string log = (dir.path() / "tcsetattr.log").string();
  Pty pty;
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    setenv("LD_PRELOAD", TCSETATTR_SPY, 1);
    setenv("TAVISK_TCSETATTR_LOG", log.c_str(), 1);
    // A sanitizer's runtime would refuse to come after the spy.
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0").c_str(),
           1);
    exec_editor(pty, path);
  }
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  const std::string before = read_all(log);
  kill(editor.pid(), SIGTERM);
  EXPECT_TRUE(ended_by(editor.wait(), SIGTERM));
  const std::string calls = read_all(log);
  if (before.empty()) GTEST_SKIP() << "the spy could not be preloaded here";
  ASSERT_GT(calls.size(), before.size()) << "the terminal's settings were not put back";
  EXPECT_EQ(calls.substr(before.size()), "N")
      << "N: TCSANOW, D: TCSADRAIN, F: TCSAFLUSH; all calls: " << calls;
}

// Ctrl+Z when a script started the editor: the script's shell stops at
// once, and the shell of job control takes the terminal back and continues
// the job (fg typed ahead) while the editor may still be leaving raw mode.
// However the two raced, the editor runs on raw with the whole screen
// painted; five stops, to see the race.
TEST(RealBinary, CtrlZUnderAScriptRunsRawAfterEveryContinue) {
  TempDir dir;
  const std::string path = dir.file("f.bin", std::string(300, 'x'));
  Pty pty;
  Channel said, to_shell;
  const termios settings = pty.settings();
  Child shell(pty, fork());
  if (shell.pid() == 0) {
    job_shell(pty, said, to_shell, settings, [&] {
      for (int fd = 0; fd <= 2; ++fd) dup2(pty.slave, fd);
      execl("/bin/sh", "sh", "-c", "\"$0\" \"$1\"; echo done $?", TAVISK_BINARY, path.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    });
  }
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  for (int stop = 1; stop <= 5; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    drain(pty.master);
    pty.type("\x1a");
    to_shell.send('c');  // ahead of the stop: the continue comes as soon as the shell can
    ASSERT_EQ(said.next(), 's') << "the script's shell did not stop";
    ASSERT_NE(read_until(pty.master, "\x1b[2J").find("\x1b[2J"), std::string::npos)
        << "no repaint after the continue";
    EXPECT_TRUE(raw_settings(pty.settings()));
  }
  pty.type("41\x1b");
  ASSERT_NE(read_until(pty.master, QUESTION).find(QUESTION), std::string::npos);
  pty.type("y");
  EXPECT_NE(read_until(pty.master, "done 0").find("done 0"), std::string::npos);
  const int status = shell.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_TRUE(same_bytes(read_all(path), "A" + std::string(299, 'x')));
}

// Ctrl+Z, bg, then fg: the shell continues the editor in the background,
// where it leaves the shell's terminal alone, and fg gives it the terminal
// with no second continue. The editor notices, and takes the terminal with
// the whole screen painted; editing goes on.
TEST(RealBinary, CtrlZBgThenFgTakesTheTerminalBack) {
  TempDir dir;
  const std::string path = dir.file("f.bin", std::string(300, 'x'));
  Pty pty;
  Channel said, to_shell;
  const termios settings = pty.settings();
  Child shell(pty, fork());
  if (shell.pid() == 0) job_shell(pty, said, to_shell, settings, [&] { exec_editor(pty, path); });
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  pty.type("\x1a");
  ASSERT_EQ(said.next(), 's');
  drain(pty.master);
  to_shell.send('b');
  EXPECT_EQ(drain(pty.master).find("\x1b[2J"), std::string::npos) << "painted from the background";
  EXPECT_TRUE(same_settings(pty.settings(), settings)) << "the shell's settings changed by bg";
  to_shell.send('f');
  const std::string repaint = read_until(pty.master, FRAME_END);
  ASSERT_NE(repaint.find("\x1b[2J"), std::string::npos) << "the terminal not taken back after fg";
  EXPECT_NE(repaint.find(FRAME_END), std::string::npos);
  EXPECT_TRUE(raw_settings(pty.settings()));
  pty.type("41\x1b");
  ASSERT_NE(read_until(pty.master, QUESTION).find(QUESTION), std::string::npos);
  pty.type("y");
  const int status = shell.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_TRUE(same_bytes(read_all(path), "A" + std::string(299, 'x')));
}

// Ctrl+Z in the middle of a search through a 4 GiB file stops the editor
// within one read window, not at the next progress report: before the first
// one (half a second into the scan) shows a percentage.
TEST(RealBinary, CtrlZStopsAScanAtOnce) {
  TempDir dir;
  const std::string path = (dir.path() / "big.bin").string();
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 0xFFFFFFFF), 0);  // sparse: zeros, without the disk space
  close(fd);
  Pty pty;
  Channel said, to_shell;
  const termios settings = pty.settings();
  Child shell(pty, fork());
  if (shell.pid() == 0) job_shell(pty, said, to_shell, settings, [&] { exec_editor(pty, path); });
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  pty.type("\x1bOQ");  // F2
  ASSERT_NE(read_until(pty.master, "Find:").find("Find:"), std::string::npos);
  pty.type("\"MZ\"\r");
  ASSERT_NE(read_until(pty.master, "Searching...").find("Searching..."), std::string::npos);
  const auto typed = Clock::now();
  pty.type("\x1a");
  const char stopped = said.next();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - typed);
  ASSERT_EQ(stopped, 's') << "the editor did not stop";
  EXPECT_EQ(drain(pty.master).find('%'), std::string::npos)
      << "stopped at a progress report, " << took.count() << " ms after Ctrl+Z";
  to_shell.send('k');  // the shell kills it
  shell.wait();
}

// The prompt of the interactive shell below.
const std::string PROMPT = "ready> ";

// Reads the master side into `got` until `done(got)` holds, for at most ten
// seconds; whether it came to hold.
template <class Done>
bool read_into(const Pty& pty, std::string& got, Done done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done(std::as_const(got))) {
    if (Clock::now() >= deadline) return false;
    pollfd ready{pty.master, POLLIN, 0};
    if (poll(&ready, 1, 50) != 1) continue;
    char bytes[4096];
    const ssize_t n = read(pty.master, bytes, sizeof bytes);
    if (n <= 0) return false;
    got.append(bytes, static_cast<size_t>(n));
  }
  return true;
}

// The processes of the session that `leader` leads, but the leader and those
// that have ended.
std::vector<pid_t> session_members(pid_t leader) {
  std::vector<pid_t> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry->path() / "stat");
    std::string text;
    std::getline(stat, text);
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(text.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0, group = 0, session = 0;
    if (!(fields >> state >> parent >> group >> session)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (session == leader && pid != leader && state != 'Z') found.push_back(pid);
  }
  return found;
}

// However a test ends, kills what the shell of session `leader` started,
// running or stopped, for the shell to reap; the shell's own Child guard,
// made before this one, then ends the shell.
class SessionGuard {
 public:
  explicit SessionGuard(pid_t leader) : leader_(leader) {}
  ~SessionGuard() {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (auto left = session_members(leader_); !left.empty() && Clock::now() < deadline;
         left = session_members(leader_)) {
      for (const pid_t pid : left) kill(pid, SIGKILL);
      usleep(1000);
    }
  }
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;

 private:
  pid_t leader_;
};

// In a child: an interactive bash of job control on the pty, as a user's
// login has it, in `dir`, with the prompt PROMPT and the editor's path in
// $TAVISK_UNDER_TEST; no start-up files read, no history written.
[[noreturn]] void exec_shell(const Pty& pty, const std::string& dir) {
  take_terminal(pty);
  for (int fd = 0; fd <= 2; ++fd) dup2(pty.slave, fd);
  close(pty.master);
  if (chdir(dir.c_str()) != 0) _exit(126);
  setenv("PS1", PROMPT.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("HISTFILE", "", 1);
  setenv("TERM", "dumb", 1);
  setenv("LC_ALL", "C", 1);
  setenv("TAVISK_UNDER_TEST", TAVISK_BINARY, 1);
  unsetenv("PROMPT_COMMAND");
  execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
  _exit(127);
}

// Raw mode keeps the keys typed ahead when Ctrl+Z or Ctrl+\ comes (NOFLSH),
// so a command typed into a long search would reach the shell: none ever
// runs there. At a stop the editor keeps them (Ctrl+C after fg drops them,
// then Esc ends it with the file as it was); at the quit they are dropped,
// and the shell sees the editor end by SIGQUIT.
TEST(RealBinary, KeysTypedAheadOfCtrlZOrCtrlBackslashNeverRunInTheShell) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
  struct Case {
    const char* what;
    const char* key;
    bool stops;  // else it ends the editor
    int status;  // the editor's, as the shell says it
  } cases[] = {
      {"Ctrl+Z", "\x1a", true, 0},
      {"Ctrl+\\", "\x1c", false, 128 + SIGQUIT},
  };
  // Long enough that a search for a pattern it lacks runs for minutes.
  constexpr uint64_t SIZE = 0xF00'0000'0000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.sparse("big.bin", SIZE);
    if (path.empty()) GTEST_SKIP() << "this file system holds no file of " << SIZE << " bytes";
    const auto exists = [&](const char* name) {
      return access((dir.path() / name).c_str(), F_OK) == 0;
    };
    Pty pty;
    Child shell(pty, fork());
    if (shell.pid() == 0) exec_shell(pty, dir.path().string());
    const SessionGuard guard(shell.pid());
    std::string got;
    const auto until = [&](const std::string& text) {
      got.clear();
      return read_into(pty, got,
                       [&](const std::string& g) { return g.find(text) != std::string::npos; });
    };
    ASSERT_TRUE(until(PROMPT)) << "no prompt from the shell; got: " << got;
    pty.type("ulimit -c 0; \"$TAVISK_UNDER_TEST\" big.bin\r");
    ASSERT_TRUE(until(FRAME_END)) << "the editor did not start; got: " << got;
    pty.type("\x1bOQ");  // F2
    ASSERT_TRUE(until("Find:"));
    pty.type("\"MZ\"\r");
    ASSERT_TRUE(until("Searching..."));
    // The editor's exit status, as the shell says it.
    const auto status_said = [&] {
      pty.type("echo status=$?\r");
      const std::string said = "\nstatus=";
      got.clear();
      EXPECT_TRUE(read_into(pty, got,
                            [&](const std::string& g) {
                              const size_t at = g.find(said);
                              return at != std::string::npos &&
                                     g.find(PROMPT, at) != std::string::npos;
                            }))
          << "the shell did not say the status; got: " << got;
      const size_t at = got.find(said);
      return at == std::string::npos ? -1 : std::atoi(got.c_str() + at + said.size());
    };
    pty.type("echo LEAK > leak.txt\r");
    pty.type(c.key);
    ASSERT_TRUE(until(PROMPT)) << "the shell did not get the terminal back; got: " << got;
    if (!c.stops) {
      EXPECT_EQ(status_said(), c.status);
    }
    pty.type("touch marker.txt\r");
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         !exists("marker.txt") && Clock::now() < deadline;)
      usleep(1000);
    ASSERT_TRUE(exists("marker.txt")) << "the shell ran no command";
    EXPECT_FALSE(exists("leak.txt")) << "the shell ran the keys typed for the editor";
    if (c.stops) {
      pty.type("fg\r");
      ASSERT_TRUE(until(FRAME_END)) << "no picture after fg; got: " << got;
      const size_t taken = got.find(MODES_ENTER);
      ASSERT_NE(taken, std::string::npos) << "the terminal not taken back; got: " << got;
      ModelTerminal term(80, 24, /*margins=*/true);
      ASSERT_EQ(term.feed(std::string_view(got).substr(taken)), "");
      const auto searching = [](const ModelTerminal& t) {
        return screen_text(t).find("Searching...") != std::string::npos;
      };
      ASSERT_TRUE(show_until_shown(pty, term, searching)) << "the search is not on after fg";
      pty.type("\x03");
      ASSERT_TRUE(show_until_shown(pty, term, [&](const ModelTerminal& t) {
        return !searching(t);
      })) << "Ctrl+C did not break the search";
      pty.type("\x1b");  // nothing changed: no question
      ASSERT_TRUE(until(PROMPT)) << "Esc did not end the editor; got: " << got;
      EXPECT_EQ(status_said(), c.status);
    }
    struct stat file {};
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    EXPECT_EQ(static_cast<uint64_t>(file.st_size), SIZE);
    pty.type("exit\r");
    const int status = shell.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "shell's wait status " << status;
  }
}

// A paste that runs past the page's end and then stalls longer than a
// pasted paste's idle end (an ssh link that stops for a moment): its rest,
// with a "yes" in it, never answers the question; the user's own key does.
TEST(RealBinary, AStalledPasteNeverAnswersTheQuestion) {
  TempDir dir;
  const std::string bytes(512, '\0');
  const std::string path = dir.file("p.bin", bytes);
  Pty pty;
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    exec_editor(pty, path);
  }
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  pty.type("\t\x1bOP");  // character mode; F1
  ASSERT_NE(read_until(pty.master, "New Offset:").find("New Offset:"), std::string::npos);
  pty.type("FC\r\x1b[200~abcdefgh, ");
  ASSERT_NE(read_until(pty.master, QUESTION).find(QUESTION), std::string::npos);
  // The stall: longer than the idle end of a paste that was not cut.
  read_until(pty.master, "\x01", milliseconds(KEY_PASTE_IDLE_MS + 500));
  pty.type("yes or no?\x1b[201~");
  pty.type("n");
  const std::string said = "Paste stopped at the page's end";
  EXPECT_NE(read_until(pty.master, said).find(said), std::string::npos);
  pty.type("\x1b");
  const int status = editor.wait(milliseconds(3000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << ": the paste's rest typed into the next page";
  EXPECT_TRUE(same_bytes(read_all(path), bytes)) << "the paste's rest answered the question";
}

// The window made too small while the question stands: a `y` typed at the
// notice, which hides the question, is dropped, then and once the window is
// large again; the question waits for a key typed where it shows.
TEST(RealBinary, KeysAtTheTooSmallNoticeDoNothing) {
  TempDir dir;
  const std::string bytes(300, 'x');
  const std::string path = dir.file("f.bin", bytes);
  Pty pty;
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    exec_editor(pty, path);
  }
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  pty.type("41\x1b");
  ASSERT_NE(read_until(pty.master, QUESTION).find(QUESTION), std::string::npos);
  const auto resize = [&](unsigned short rows) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = rows;
    ASSERT_EQ(ioctl(pty.master, TIOCSWINSZ, &size), 0);  // SIGWINCH to the editor
  };
  resize(15);
  const std::string notice = "Tavisk needs 80x21";
  ASSERT_NE(read_until(pty.master, notice).find(notice), std::string::npos);
  const long reads = read_calls(editor.pid());
  pty.type("y");
  // Until the editor has read it, which a console that holds keys back
  // never does; its only read at the notice is of the terminal.
  for (const auto deadline = Clock::now() + milliseconds(2000);
       read_calls(editor.pid()) == reads && Clock::now() < deadline;)
    usleep(1000);
  resize(24);
  ASSERT_NE(read_until(pty.master, QUESTION).find(QUESTION), std::string::npos)
      << "the question is not back";
  pty.type("n");
  const int status = editor.wait(milliseconds(3000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_TRUE(same_bytes(read_all(path), bytes)) << "the key typed at the notice answered";
}

// A paste's closing bracket that a stalled link splits: none of it is text,
// the paste ends there, its rest is dropped when it comes, and the user's
// Esc after it is the user's.
TEST(RealBinary, AClosingBracketSplitByAStallTypesNothing) {
  TempDir dir;
  const std::string path = dir.file("f.bin", std::string(300, 'x'));
  Pty pty;
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    exec_editor(pty, path);
  }
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  pty.type("\x1b[200~41\x1b[20");
  read_until(pty.master, "\x01", milliseconds(KEY_PASTE_IDLE_MS + 500));  // the stall
  pty.type("1~");
  pty.type("\x1b");
  ASSERT_NE(read_until(pty.master, QUESTION).find(QUESTION), std::string::npos)
      << "the user's Esc was pasted";
  pty.type("y");
  const int status = editor.wait(milliseconds(3000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_TRUE(same_bytes(read_all(path), "A" + std::string(299, 'x')))
      << "the bracket's pieces typed into the page";
}

// A mouse report in UTF-8 coordinates (mode 1005, left on by another
// program), a column past 95 in two bytes: nothing of it types.
TEST(RealBinary, AMouseReportInUtf8CoordinatesTypesNothing) {
  TempDir dir;
  const std::string bytes(300, 'x');
  const std::string path = dir.file("f.bin", bytes);
  Pty pty;
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    exec_editor(pty, path);
  }
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  pty.type(
      "\x1b[M#\xc2\x84"
      "5\x1b");
  const int status = editor.wait(milliseconds(3000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << ": the report typed a digit, and Esc asked the question";
  EXPECT_TRUE(same_bytes(read_all(path), bytes));
}

// At the question, Esc joined with a digit (as a relay joins them) is Esc,
// the "no", then the digit: not F1, which the question has no use for.
TEST(RealBinary, EscJoinedWithADigitAtTheQuestionIsNo) {
  TempDir dir;
  const std::string bytes(300, 'x');
  const std::string path = dir.file("f.bin", bytes);
  Pty pty;
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    exec_editor(pty, path);
  }
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  pty.type("41\x1b");
  ASSERT_NE(read_until(pty.master, QUESTION).find(QUESTION), std::string::npos);
  pty.type(
      "\x1b"
      "1");
  const int status = editor.wait(milliseconds(3000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << ": the Esc was lost";
  EXPECT_TRUE(same_bytes(read_all(path), bytes)) << "the Esc answered yes";
}

// A paste cut at the question whose end never comes (flushed, or its
// terminal gone): the user's own keys, at a human's pace, answer it after a
// few, each one refused before with a bell; line 21 then says why.
TEST(RealBinary, KeysAtAHumansPaceAnswerTheQuestionOfAPasteThatNeverEnds) {
  TempDir dir;
  const std::string path = dir.file("p.bin", std::string(512, '\0'));
  Pty pty;
  Child editor(pty, fork());
  if (editor.pid() == 0) {
    take_terminal(pty);
    exec_editor(pty, path);
  }
  ASSERT_NE(read_until(pty.master, FRAME_END).find(FRAME_END), std::string::npos);
  pty.type("\x1bOP");  // F1
  ASSERT_NE(read_until(pty.master, "New Offset:").find("New Offset:"), std::string::npos);
  pty.type("FF\r\x1b[200~4142");  // the last byte, then past the page's end
  ASSERT_NE(read_until(pty.master, QUESTION).find(QUESTION), std::string::npos);
  const std::string said = "Paste stopped at the page's end";
  std::string shown;
  for (int key = 0; key < 20 && shown.find(said) == std::string::npos; ++key) {
    pty.type("y");
    shown += read_until(pty.master, said, milliseconds(3 * KEY_HUMAN_PAUSE_MS));
  }
  ASSERT_NE(shown.find(said), std::string::npos) << "the user's keys never answered";
  EXPECT_NE(shown.find('\a'), std::string::npos) << "no bell for a key refused";
  pty.type("\x1b");
  const int status = editor.wait(milliseconds(3000));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  std::string want(512, '\0');
  want[0xFF] = 'A';
  EXPECT_TRUE(same_bytes(read_all(path), want)) << "the user's yes wrote nothing";
}

// Keys typed for a long search that Ctrl+C breaks off, while it runs or
// read with the Enter that started it, were typed for what the break ended:
// after the restart none of them changes the page, and Esc ends the editor
// without a question.
TEST(RealBinary, CtrlCDuringASearchDropsTheKeysTypedForIt) {
  struct Case {
    const char* what;
    const char* with_enter;  // typed with the answer, in the same write
    const char* during;      // typed once "Searching..." shows
  } cases[] = {
      {"typed during the search", "", "41"},
      {"typed with the Enter that started it", "41", ""},
  };
  // Long enough that a search for a pattern it lacks runs for minutes.
  constexpr uint64_t SIZE = 0xF00'0000'0000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.sparse("big.bin", SIZE);
    if (path.empty()) GTEST_SKIP() << "this file system holds no file of " << SIZE << " bytes";
    Pty pty;
    ModelTerminal term(80, 24, /*margins=*/true);
    Child editor(pty, fork());
    if (editor.pid() == 0) {
      take_terminal(pty);
      exec_editor(pty, path);
    }
    ASSERT_TRUE(show_until(pty, term, FRAME_END));
    pty.type("\x1bOQ");  // F2
    ASSERT_TRUE(show_until(pty, term, "Find:"));
    pty.type(std::string("\"MZ\"\r") + c.with_enter);
    ASSERT_TRUE(show_until(pty, term, "Searching..."));
    pty.type(c.during);
    pty.type("\x03");
    ASSERT_TRUE(show_until_shown(pty, term, [](const ModelTerminal& t) {
      return screen_text(t).find("Searching...") == std::string::npos;
    })) << "Ctrl+C did not break the search";
    // Restarted, with every key it was going to act on acted on.
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         !waits_with_input_read(pty, editor.pid()) && Clock::now() < deadline;)
      usleep(1000);
    ASSERT_EQ(term.feed(drain(pty.master)), "");
    EXPECT_EQ(first_byte_shown(term), "00") << "a key typed for the search changed the page";
    EXPECT_EQ(term.line(), 3);
    EXPECT_EQ(term.col(), 13);
    pty.type("\x1b");
    const int status = editor.wait(milliseconds(3000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status << ": Esc asked the question";
    struct stat file {};
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    EXPECT_EQ(static_cast<uint64_t>(file.st_size), SIZE);
  }
}

}  // namespace
