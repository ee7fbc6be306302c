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
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers.h"
#include "model_terminal.h"
#include "pseudo_terminal.h"
#include "pty_editor.h"
#include "screen/key_input.h"
#include "screen/terminal_modes.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How many read calls a process has made.
long read_calls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long count = -1;
  while (io >> name >> count)
    if (name == "syscr:") return count;
  return -1;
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
  PtyEditor editor;
  ModelTerminal term(80, 24, /*margins=*/true);
  const ModelTerminal& shown = term;
  ASSERT_EQ(term.feed(LEFT_OVER), "");
  ASSERT_NE(term.picture_modes_wrong(), "");
  editor.show_on(&term);
  editor.start(Start::job_shell);
  for (const char* when : {"at start", "after a stop"}) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(editor.shows(FRAME_END));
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
    editor.type("\x1a");
    ASSERT_TRUE(editor.stopped());
    editor.drain();
    ASSERT_EQ(term.feed(LEFT_OVER), "");  // another program ran meanwhile
    editor.fg();
  }
  editor.type("\x1b");
  EXPECT_TRUE(editor.ends_with(0));
}

// The first byte's two hexadecimal digits on the page.
std::string first_byte_shown(const ModelTerminal& term) {
  return {static_cast<char>(term.at(13, 3).ch), static_cast<char>(term.at(14, 3).ch)};
}

// The page shows its first byte as `digits`.
auto first_byte_is(std::string digits) {
  return [digits = std::move(digits)](const ModelTerminal& t) {
    return first_byte_shown(t) == digits;
  };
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
    PtyEditor editor;
    ModelTerminal term(80, 24, /*margins=*/true);
    ASSERT_EQ(term.feed(c.left), "");
    ASSERT_NE(term.picture_modes_wrong(), "");
    editor.show_on(&term);
    editor.start();
    ASSERT_TRUE(editor.shows(FRAME_END));
    EXPECT_EQ(term.keyboard_flags(), 0);
    EXPECT_EQ(term.modify_other_keys(), 0);
    EXPECT_EQ(term.picture_modes_wrong(), "");
    editor.type("41");
    ASSERT_TRUE(editor.screen_shows(first_byte_is("41"))) << "the typed byte never showed";
    editor.type(c.ctrl_c);
    EXPECT_TRUE(editor.screen_shows(first_byte_is("78")))
        << "Ctrl+C's sequence did not break the edit off";
    editor.type(c.esc);  // nothing changed now: Esc ends the editor without a question
    EXPECT_TRUE(editor.ends_with(0));
    EXPECT_TRUE(editor.file_unchanged());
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
  PtyEditor editor;
  editor.start();
  ASSERT_TRUE(editor.shows(FRAME_END));
  const std::string entry = editor.output().substr(0, editor.output().find("\x1b[2J"));
  std::map<std::string, int> kinds;  // how many sequences of each kind
  for (const ModeSwitch& m : mode_switches(entry)) ++kinds[m.kind];
  for (const auto& [kind, count] : kinds) EXPECT_EQ(count, 1) << "sequences of kind " << kind;
  EXPECT_EQ(kinds.count("?l"), 1u);
  EXPECT_EQ(kinds.count("l"), 1u);
  editor.drain();  // the rest of the first paint
  editor.type("\x1b");
  EXPECT_TRUE(editor.ends_with(0));
  std::set<std::string> undone;
  for (const ModeSwitch& m : mode_switches(editor.drain())) {
    EXPECT_EQ(m.numbers.find(';'), std::string::npos) << "modes said together: " << m.said();
    undone.insert(m.said());
  }
  for (const char* mode : {"?7h", "?25h", "?2004l"})
    EXPECT_EQ(undone.count(mode), 1u) << mode << " not said alone when leaving";
}

// A terminal that reads only the first parameter of a private-mode sequence
// and shows the rest as text, as minicom does, gets its modes back whichever
// way the editor gives it up: automatic margins on, the cursor shown,
// bracketed paste off, and nothing of the modes written on its screen.
TEST(RealBinary, ATerminalThatReadsOneParameterGetsEveryModeBack) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "Ctrl+Z" : "Esc");
    PtyEditor editor;
    ModelTerminal term(80, 24, /*margins=*/true);
    term.read_one_private_parameter();
    editor.show_on(&term);
    editor.start(Start::job_shell);
    ASSERT_TRUE(editor.shows(FRAME_END));
    ASSERT_TRUE(term.paste_brackets());
    // Margins off and the cursor hidden, as a terminal that took them from
    // the editor would have them: whatever this one made of the entry text,
    // the leaving text must turn both back.
    ASSERT_EQ(term.feed("\x1b[?7l\x1b[?25l"), "");
    if (stop) {
      editor.type("\x1a");
      ASSERT_TRUE(editor.stopped()) << "the editor did not stop";
    } else {
      editor.type("\x1b");  // nothing changed: no question
      EXPECT_TRUE(editor.ends_with(0));
    }
    editor.drain();
    EXPECT_TRUE(term.autowrap()) << "automatic margins left off";
    EXPECT_TRUE(term.cursor_visible()) << "the cursor left hidden";
    EXPECT_FALSE(term.paste_brackets()) << "bracketed paste left on";
    const std::string shown = screen_text(term);
    for (const char* stray : {"7h", "25h", "2004l"})
      EXPECT_EQ(shown.find(stray), std::string::npos) << stray << " shown:\n" << shown;
    // The leaving text moved the cursor to the start of a line and wrote nothing.
    EXPECT_EQ(term.col(), 1) << "on line " << term.line() << ":\n" << shown;
    if (stop) {
      editor.fg();
      ASSERT_TRUE(editor.shows(FRAME_END)) << "no picture after the continue";
      editor.type("\x1b");
      EXPECT_TRUE(editor.ends_with(0));
    }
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
    PtyEditor editor(std::string(300, 'x'), 0, 0);
    editor.start();
    ASSERT_TRUE(editor.shows("\x1b[6n")) << "no question";
    if (c.answer) editor.type(c.answer);
    if (c.then == Case::refused) {
      ASSERT_TRUE(editor.shows(c.expected));
      EXPECT_TRUE(editor.ends_with(1));
      // Raw while it was asked, the terminal is given back as it was.
      EXPECT_TRUE(same_settings(editor.pty.settings(), editor.settings_at_start));
      continue;
    }
    ASSERT_TRUE(editor.shows(FRAME_END)) << "no first frame";
    if (c.then == Case::sigterm) {
      kill(editor.pid(), SIGTERM);
      EXPECT_TRUE(editor.shows(c.expected + std::string(MODES_LEAVE)))
          << "not left below a picture of this size";
      EXPECT_TRUE(editor.ends_by(SIGTERM));
      continue;
    }
    // The keys that came with the answer changed the first byte; nothing
    // of the answer did.
    EXPECT_TRUE(editor.quits_writing("A" + std::string(299, 'x')));
  }
}

// An answer to the size question that comes after the editor took 80x24,
// split over a pause longer than a lone Esc's wait, types nothing.
TEST(RealBinary, ALateSplitSizeAnswerTypesNothing) {
  PtyEditor editor(std::string(300, 'x'), 0, 0);
  editor.start();
  ASSERT_TRUE(editor.shows(FRAME_END));
  editor.type("\x1b[30;1");
  editor.pause(milliseconds(KEY_ESC_DELAY_MS * 4));
  editor.type("00R");
  editor.type("\x1b");  // unchanged, so Esc ends it without a question
  EXPECT_TRUE(editor.ends_with(0, milliseconds(3000))) << "the answer's digits typed";
  EXPECT_TRUE(editor.file_unchanged());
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
    PtyEditor editor;
    editor.start();
    ASSERT_TRUE(editor.shows(FRAME_END));
    kill(editor.pid(), c.sig);
    EXPECT_TRUE(editor.shows(MODES_LEAVE)) << "the modes were not undone";
    EXPECT_TRUE(editor.ends_by(c.sig));
    EXPECT_TRUE(same_settings(editor.pty.settings(), editor.settings_at_start));
  }
}

// Whether `pid` sleeps with its terminal's input all read: after a key,
// it has painted and waits for the next one.
bool waits_with_input_read(const PtyEnds& pty, pid_t pid) {
  if (pty.unread() != 0) return false;
  const auto p = process_entry(pid);
  return p && p->state == 'S';
}

// Ctrl+C while the terminal has not yet shown what the editor sent (a slow
// link, a busy emulator): the kernel would throw that output away with the
// typed-ahead keys, and the editor, which knows only what it sent, would
// leave the picture wrong. Page Up and Down in turn, unread, fill what the
// terminal holds; the last Page Up's output waits behind it when Ctrl+C
// comes, and the restart shows that same page 0 again.
TEST(RealBinary, CtrlCKeepsTheOutputTheTerminalHasNotShown) {
  std::string bytes(1024, 'a');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i / 256);
  PtyEditor editor(bytes);
  ModelTerminal term(80, 24, /*margins=*/true);
  editor.show_on(&term);
  editor.start();
  ASSERT_TRUE(editor.shows(FRAME_END));
  const auto waits = [&] {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!waits_with_input_read(editor.pty, editor.pid())) {
      if (Clock::now() >= deadline) return false;
      usleep(1000);
    }
    return true;
  };
  editor.type("\x1b[6~");  // page 1, shown
  ASSERT_TRUE(editor.screen_shows(first_byte_is("62")));
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(waits()) << "key " << i;
    editor.type(i % 2 == 0 ? "\x1b[5~" : "\x1b[6~");  // ending on Page Up: page 0
  }
  ASSERT_TRUE(waits());
  editor.type("\x1b[C");  // off the first byte, to which the restart brings the cursor back
  ASSERT_TRUE(waits());
  editor.type("\x03");
  // Page 0 with the cursor on its first byte, as the restart shows it.
  const auto restarted = [](const ModelTerminal& t) {
    return first_byte_shown(t) == "61" && t.at(10, 3).ch == '0' && t.at(9, 3).ch == '0' &&
           t.line() == 3 && t.col() == 13;
  };
  EXPECT_TRUE(editor.screen_shows(restarted))
      << "after Ctrl+C the page shows " << first_byte_shown(term) << ", the cursor at "
      << term.col() << "," << term.line();
  // The last Page Up's picture, not yet shown when Ctrl+C came, looks the
  // same: an Esc typed on seeing it may come before the break drops what was
  // typed ahead of it, and go with it. So the picture is looked at again once
  // nothing more comes, and Esc is typed until one ends the editor.
  editor.drain();
  EXPECT_TRUE(restarted(term)) << "after Ctrl+C the page shows " << first_byte_shown(term)
                               << ", the cursor at " << term.col() << "," << term.line();
  for (const auto deadline = Clock::now() + std::chrono::seconds(10);
       Clock::now() < deadline && editor.wait_status(milliseconds(0)) == -1;) {
    editor.type("\x1b");
    editor.wait_status(milliseconds(500));
  }
  EXPECT_TRUE(editor.ends_with(0, milliseconds(0)));
}

// A terminal that takes no output (an ssh session that stopped reading):
// SIGTERM still ends the editor by SIGTERM, within a second.
TEST(RealBinary, SigtermEndsAtOnceOnATerminalThatTakesNoOutput) {
  PtyEditor editor;
  editor.start();
  ASSERT_TRUE(editor.shows(FRAME_END));
  ASSERT_EQ(tcflow(editor.pty.slave, TCOOFF), 0);  // every write to the terminal now waits
  kill(editor.pid(), SIGTERM);
  const auto ended = editor.ends_by(SIGTERM, milliseconds(1000));
  tcflow(editor.pty.slave, TCOON);
  EXPECT_TRUE(ended) << "a second after SIGTERM";
}

// The ending signal's restore waits for no output, on any line: a serial
// line stopped by flow control would never drain, and the editor would
// never end. The terminal's settings go back at once (TCSANOW), neither
// after the output (TCSADRAIN) nor with the input thrown away (TCSAFLUSH).
TEST(RealBinary, TheEndingSignalsRestoreWaitsForNoOutput) {
  PtyEditor editor;
  const std::string log = (editor.dir.path() / "tcsetattr.log").string();
  editor.start(Start::controlling, [&] {
    setenv("LD_PRELOAD", TCSETATTR_SPY, 1);
    setenv("TAVISK_TCSETATTR_LOG", log.c_str(), 1);
    // A sanitizer's runtime would refuse to come after the spy.
    const char* asan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0").c_str(),
           1);
    editor.exec_tavisk();
  });
  ASSERT_TRUE(editor.shows(FRAME_END));
  const std::string before = read_all(log);
  kill(editor.pid(), SIGTERM);
  EXPECT_TRUE(editor.ends_by(SIGTERM));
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
  PtyEditor editor;
  editor.start(Start::job_shell, [&] {
    editor.exec({"/bin/sh", "-c", "\"$0\" \"$1\"; echo done $?", TAVISK_BINARY, editor.path});
  });
  ASSERT_TRUE(editor.shows(FRAME_END));
  for (int stop = 1; stop <= 5; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    editor.drain();
    editor.type("\x1a");
    editor.fg();  // ahead of the stop: the continue comes as soon as the shell can
    ASSERT_TRUE(editor.stopped()) << "the script's shell did not stop";
    ASSERT_TRUE(editor.shows("\x1b[2J")) << "no repaint after the continue";
    EXPECT_TRUE(raw_settings(editor.pty.settings()));
  }
  EXPECT_TRUE(editor.quits_writing("A" + std::string(299, 'x'), "41\x1b"));
  EXPECT_TRUE(editor.shows("done 0"));  // the editor's status, as the script says it
}

// Ctrl+Z, bg, then fg: the shell continues the editor in the background,
// where it leaves the shell's terminal alone, and fg gives it the terminal
// with no second continue. The editor notices, and takes the terminal with
// the whole screen painted; editing goes on.
TEST(RealBinary, CtrlZBgThenFgTakesTheTerminalBack) {
  PtyEditor editor;
  editor.start(Start::job_shell);
  ASSERT_TRUE(editor.shows(FRAME_END));
  editor.type("\x1a");
  ASSERT_TRUE(editor.stopped());
  editor.drain();
  editor.bg();
  EXPECT_EQ(editor.drain().find("\x1b[2J"), std::string::npos) << "painted from the background";
  EXPECT_TRUE(same_settings(editor.pty.settings(), editor.settings_at_start))
      << "the shell's settings changed by bg";
  editor.fg();
  ASSERT_TRUE(editor.shows(FRAME_END));
  ASSERT_NE(editor.output().find("\x1b[2J"), std::string::npos)
      << "the terminal not taken back after fg";
  EXPECT_TRUE(raw_settings(editor.pty.settings()));
  EXPECT_TRUE(editor.quits_writing("A" + std::string(299, 'x'), "41\x1b"));
}

// Ctrl+Z in the middle of a search through a 4 GiB file stops the editor
// within one read window, not at the next progress report: before the first
// one (half a second into the scan) shows a percentage.
TEST(RealBinary, CtrlZStopsAScanAtOnce) {
  PtyEditor editor;
  editor.path = editor.dir.sparse("big.bin", 0xFFFFFFFF);  // zeros, without the disk space
  ASSERT_FALSE(editor.path.empty());
  editor.start(Start::job_shell);
  ASSERT_TRUE(editor.shows(FRAME_END));
  editor.type("\x1bOQ");  // F2
  ASSERT_TRUE(editor.shows("Find:"));
  editor.type("\"MZ\"\r");
  ASSERT_TRUE(editor.shows("Searching..."));
  const auto typed = Clock::now();
  editor.type("\x1a");
  const auto stopped = editor.stopped();
  const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - typed);
  ASSERT_TRUE(stopped) << "the editor did not stop";
  EXPECT_EQ(editor.drain().find('%'), std::string::npos)
      << "stopped at a progress report, " << took.count() << " ms after Ctrl+Z";
}

// The prompt of the interactive shell below.
const std::string PROMPT = "ready> ";

// In the child: an interactive bash of job control on the pty, as a user's
// login has it, in the editor's scratch directory, with the prompt PROMPT and
// the editor's path in $TAVISK_UNDER_TEST; no start-up files read, no history
// written.
[[noreturn]] void exec_shell(const PtyEditor& editor) {
  const std::string dir = editor.dir.path().string();
  if (chdir(dir.c_str()) != 0) _exit(126);
  setenv("PS1", PROMPT.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  setenv("HISTFILE", "", 1);
  setenv("TERM", "dumb", 1);
  setenv("LC_ALL", "C", 1);
  setenv("TAVISK_UNDER_TEST", TAVISK_BINARY, 1);
  unsetenv("PROMPT_COMMAND");
  editor.exec({"/bin/bash", "--norc", "--noprofile", "-i"});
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
    PtyEditor editor;
    editor.path = editor.dir.sparse("big.bin", SIZE);
    if (editor.path.empty())
      GTEST_SKIP() << "this file system holds no file of " << SIZE << " bytes";
    const auto exists = [&](const char* name) {
      return access((editor.dir.path() / name).c_str(), F_OK) == 0;
    };
    editor.start(Start::controlling, [&] { exec_shell(editor); });
    ASSERT_TRUE(editor.shows(PROMPT)) << "no prompt from the shell";
    editor.type("ulimit -c 0; \"$TAVISK_UNDER_TEST\" big.bin\r");
    ASSERT_TRUE(editor.shows(FRAME_END)) << "the editor did not start";
    editor.type("\x1bOQ");  // F2
    ASSERT_TRUE(editor.shows("Find:"));
    editor.type("\"MZ\"\r");
    ASSERT_TRUE(editor.shows("Searching..."));
    // The editor's exit status, as the shell says it.
    const auto status_said = [&] {
      editor.type("echo status=$?\r");
      const auto said = editor.shows("\nstatus=");
      EXPECT_TRUE(said) << "the shell did not say the status";
      if (!said) return -1;
      EXPECT_TRUE(editor.shows(PROMPT)) << "no prompt after the status";
      return std::atoi(editor.output().c_str());
    };
    editor.type("echo LEAK > leak.txt\r");
    editor.type(c.key);
    ASSERT_TRUE(editor.shows(PROMPT)) << "the shell did not get the terminal back";
    if (!c.stops) {
      EXPECT_EQ(status_said(), c.status);
    }
    editor.type("touch marker.txt\r");
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         !exists("marker.txt") && Clock::now() < deadline;)
      usleep(1000);
    ASSERT_TRUE(exists("marker.txt")) << "the shell ran no command";
    EXPECT_FALSE(exists("leak.txt")) << "the shell ran the keys typed for the editor";
    if (c.stops) {
      editor.type("fg\r");
      ASSERT_TRUE(editor.shows(FRAME_END)) << "no picture after fg";
      const size_t taken = editor.output().find(MODES_ENTER);
      ASSERT_NE(taken, std::string::npos)
          << "the terminal not taken back; got: " << readable(editor.output());
      ModelTerminal term(80, 24, /*margins=*/true);
      ASSERT_EQ(term.feed(std::string_view(editor.output()).substr(taken)), "");
      editor.show_on(&term);
      const auto searching = [](const ModelTerminal& t) {
        return screen_text(t).find("Searching...") != std::string::npos;
      };
      ASSERT_TRUE(editor.screen_shows(searching)) << "the search is not on after fg";
      editor.type("\x03");
      ASSERT_TRUE(editor.screen_shows([&](const ModelTerminal& t) { return !searching(t); }))
          << "Ctrl+C did not break the search";
      editor.show_on(nullptr);  // the shell's lines are no picture
      editor.type("\x1b");      // nothing changed: no question
      ASSERT_TRUE(editor.shows(PROMPT)) << "Esc did not end the editor";
      EXPECT_EQ(status_said(), c.status);
    }
    struct stat file {};
    ASSERT_EQ(stat(editor.path.c_str(), &file), 0);
    EXPECT_EQ(static_cast<uint64_t>(file.st_size), SIZE);
    editor.type("exit\r");
    EXPECT_TRUE(editor.ends_with(0)) << "the shell's";
  }
}

// A paste that runs past the page's end and then stalls longer than a
// pasted paste's idle end (an ssh link that stops for a moment): its rest,
// with a "yes" in it, never answers the question; the user's own key does.
TEST(RealBinary, AStalledPasteNeverAnswersTheQuestion) {
  PtyEditor editor(std::string(512, '\0'));
  editor.start();
  ASSERT_TRUE(editor.shows(FRAME_END));
  editor.type("\t\x1bOP");  // character mode; F1
  ASSERT_TRUE(editor.shows("New Offset:"));
  editor.type("FC\r\x1b[200~abcdefgh, ");
  ASSERT_TRUE(editor.shows(QUESTION));
  // The stall: longer than the idle end of a paste that was not cut.
  editor.pause(milliseconds(KEY_PASTE_IDLE_MS + 500));
  editor.type("yes or no?\x1b[201~");
  editor.type("n");
  EXPECT_TRUE(editor.shows("Paste stopped at the page's end"));
  editor.type("\x1b");
  EXPECT_TRUE(editor.ends_with(0, milliseconds(3000)))
      << "the paste's rest typed into the next page";
  EXPECT_TRUE(editor.file_unchanged()) << "the paste's rest answered the question";
}

// The window made too small while the question stands: a `y` typed at the
// notice, which hides the question, is dropped, then and once the window is
// large again; the question waits for a key typed where it shows.
TEST(RealBinary, KeysAtTheTooSmallNoticeDoNothing) {
  PtyEditor editor;
  editor.start();
  ASSERT_TRUE(editor.shows(FRAME_END));
  editor.type("41\x1b");
  ASSERT_TRUE(editor.shows(QUESTION));
  const auto resize = [&](unsigned short rows) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = rows;
    ASSERT_EQ(ioctl(editor.pty.master, TIOCSWINSZ, &size), 0);  // SIGWINCH to the editor
  };
  resize(15);
  ASSERT_TRUE(editor.shows("Tavisk needs 80x21"));
  const long reads = read_calls(editor.pid());
  editor.type("y");
  // Until the editor has read it, which a console that holds keys back
  // never does; its only read at the notice is of the terminal.
  for (const auto deadline = Clock::now() + milliseconds(2000);
       read_calls(editor.pid()) == reads && Clock::now() < deadline;)
    usleep(1000);
  resize(24);
  ASSERT_TRUE(editor.answer('n')) << "the question is not back";
  EXPECT_TRUE(editor.ends_with(0, milliseconds(3000)));
  EXPECT_TRUE(editor.file_unchanged()) << "the key typed at the notice answered";
}

// A paste's closing bracket that a stalled link splits: none of it is text,
// the paste ends there, its rest is dropped when it comes, and the user's
// Esc after it is the user's.
TEST(RealBinary, AClosingBracketSplitByAStallTypesNothing) {
  PtyEditor editor;
  editor.start();
  ASSERT_TRUE(editor.shows(FRAME_END));
  editor.type("\x1b[200~41\x1b[20");
  editor.pause(milliseconds(KEY_PASTE_IDLE_MS + 500));  // the stall
  editor.type("1~");
  editor.type("\x1b");
  ASSERT_TRUE(editor.answer('y')) << "the user's Esc was pasted";
  EXPECT_TRUE(editor.ends_with(0, milliseconds(3000)));
  EXPECT_TRUE(editor.file_holds("A" + std::string(299, 'x')))
      << "the bracket's pieces typed into the page";
}

// A mouse report in UTF-8 coordinates (mode 1005, left on by another
// program), a column past 95 in two bytes: nothing of it types.
TEST(RealBinary, AMouseReportInUtf8CoordinatesTypesNothing) {
  PtyEditor editor;
  editor.start();
  ASSERT_TRUE(editor.shows(FRAME_END));
  editor.type(
      "\x1b[M#\xc2\x84"
      "5\x1b");
  EXPECT_TRUE(editor.ends_with(0, milliseconds(3000)))
      << "the report typed a digit, and Esc asked the question";
  EXPECT_TRUE(editor.file_unchanged());
}

// At the question, Esc joined with a digit (as a relay joins them) is Esc,
// the "no", then the digit: not F1, which the question has no use for.
TEST(RealBinary, EscJoinedWithADigitAtTheQuestionIsNo) {
  PtyEditor editor;
  editor.start();
  ASSERT_TRUE(editor.shows(FRAME_END));
  editor.type("41\x1b");
  ASSERT_TRUE(editor.shows(QUESTION));
  editor.type(
      "\x1b"
      "1");
  EXPECT_TRUE(editor.ends_with(0, milliseconds(3000))) << "the Esc was lost";
  EXPECT_TRUE(editor.file_unchanged()) << "the Esc answered yes";
}

// A paste cut at the question whose end never comes (flushed, or its
// terminal gone): the user's own keys, at a human's pace, answer it after a
// few, each one refused before with a bell; line 21 then says why.
TEST(RealBinary, KeysAtAHumansPaceAnswerTheQuestionOfAPasteThatNeverEnds) {
  PtyEditor editor(std::string(512, '\0'));
  editor.start();
  ASSERT_TRUE(editor.shows(FRAME_END));
  editor.type("\x1bOP");  // F1
  ASSERT_TRUE(editor.shows("New Offset:"));
  editor.type("FF\r\x1b[200~4142");  // the last byte, then past the page's end
  ASSERT_TRUE(editor.shows(QUESTION));
  std::string shown;
  bool answered = false;
  for (int key = 0; key < 20 && !answered; ++key) {
    editor.type("y");
    answered =
        bool(editor.shows("Paste stopped at the page's end", milliseconds(3 * KEY_HUMAN_PAUSE_MS)));
    shown += editor.output();
  }
  ASSERT_TRUE(answered) << "the user's keys never answered";
  EXPECT_NE(shown.find('\a'), std::string::npos) << "no bell for a key refused";
  editor.type("\x1b");
  EXPECT_TRUE(editor.ends_with(0, milliseconds(3000)));
  std::string want(512, '\0');
  want[0xFF] = 'A';
  EXPECT_TRUE(editor.file_holds(want)) << "the user's yes wrote nothing";
}

// Keys typed for a long search that Ctrl+C breaks off, while it runs or
// read with the Enter that started it, were typed for what the break ended:
// after the restart none of them changes the page, and Esc ends the editor
// without a question. Ctrl+C as the sequence of a keyboard mode breaks the
// search as soon as the terminal's own does, though the search reads no keys.
TEST(RealBinary, CtrlCDuringASearchDropsTheKeysTypedForIt) {
  struct Case {
    const char* what;
    const char* with_enter;  // typed with the answer, in the same write
    const char* during;      // typed once "Searching..." shows
    const char* ctrl_c;
  } cases[] = {
      {"typed during the search", "", "41", "\x03"},
      {"typed with the Enter that started it", "41", "", "\x03"},
      {"the progressive keyboard protocol's Ctrl+C", "", "41", "\x1b[99;5u"},
      {"modifyOtherKeys' Ctrl+C", "41", "", "\x1b[27;5;99~"},
  };
  // Long enough that a search for a pattern it lacks runs for minutes.
  constexpr uint64_t SIZE = 0xF00'0000'0000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyEditor editor;
    editor.path = editor.dir.sparse("big.bin", SIZE);
    if (editor.path.empty())
      GTEST_SKIP() << "this file system holds no file of " << SIZE << " bytes";
    ModelTerminal term(80, 24, /*margins=*/true);
    editor.show_on(&term);
    editor.start();
    ASSERT_TRUE(editor.shows(FRAME_END));
    editor.type("\x1bOQ");  // F2
    ASSERT_TRUE(editor.shows("Find:"));
    editor.type(std::string("\"MZ\"\r") + c.with_enter);
    ASSERT_TRUE(editor.shows("Searching..."));
    editor.type(c.during);
    editor.type(c.ctrl_c);
    ASSERT_TRUE(editor.screen_shows([](const ModelTerminal& t) {
      return screen_text(t).find("Searching...") == std::string::npos;
    })) << "Ctrl+C did not break the search";
    // Restarted, with every key it was going to act on acted on.
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         !waits_with_input_read(editor.pty, editor.pid()) && Clock::now() < deadline;)
      usleep(1000);
    editor.drain();
    EXPECT_EQ(first_byte_shown(term), "00") << "a key typed for the search changed the page";
    EXPECT_EQ(term.line(), 3);
    EXPECT_EQ(term.col(), 13);
    editor.type("\x1b");
    EXPECT_TRUE(editor.ends_with(0, milliseconds(3000))) << "Esc asked the question";
    struct stat file {};
    ASSERT_EQ(stat(editor.path.c_str(), &file), 0);
    EXPECT_EQ(static_cast<uint64_t>(file.st_size), SIZE);
  }
}

}  // namespace
