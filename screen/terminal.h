// The console on a Unix terminal: raw keys in, the grid mirrored out.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "screen/console.h"
#include "screen/key_input.h"
#include "screen/render.h"

class TerminalConsole : public Console {
 public:
  // The controlling terminal, opened as /dev/tty by open().
  TerminalConsole();
  // A terminal already open on these descriptors, as a test's pseudo-terminal;
  // they stay open after close().
  TerminalConsole(int in_fd, int out_fd);
  ~TerminalConsole() override;

  // Raw mode, the modes of terminal_modes.h, handlers for suspend, resize and
  // the signals that end the process; fails without a terminal or on one
  // under 80x21. A terminal that reports a size of 0 (a serial line) is
  // asked where its cursor stops, and taken as 80x24 when it does not say
  // within half a second. Takes at most 32767 of the terminal's lines.
  bool open(std::string& error) override;
  // Shows the last picture and restores everything open() changed, in reverse.
  void close() override;
  // Refreshes, then blocks until a key, a user break or a hang-up. While
  // the window is under 80x21 it shows only a notice saying so, and drops
  // the keys typed until the window is large enough again.
  Key key_wait() override;
  // SIGINT sets the pending flag from now on, also before open().
  void break_install() override;
  bool break_pending() const override;
  // Also drops the keys read ahead of a break that came.
  void break_clear() override;
  // Drops the paste's bytes as they come, up to its closing bracket.
  void paste_cut() override;

  // Acts on a suspend or resize that came meanwhile, then sends what changed
  // in the grid since the last refresh, in one write.
  void refresh() override;
  // Acts on a suspend or resize that came meanwhile, and paints only then;
  // now and then reads what the terminal sent, for a keyboard mode's Ctrl+C,
  // which breaks the work as the terminal's own does.
  void poll_events() override;
  // Bytes sent to the terminal so far.
  size_t bytes_sent() const { return bytes_sent_; }
  // When the last bytes from the terminal were read.
  std::chrono::steady_clock::time_point last_input() const { return input_.last_byte(); }

 private:
  void send(std::string_view bytes);
  // Sends what changed in the grid, in one write; or the notice of a window
  // too small; nothing while the terminal is not the editor's.
  void paint();
  // Asks the terminal its size (a cursor position report), in raw mode;
  // keeps the other bytes that come as typed keys. An answer that comes
  // too late is consumed whole.
  bool ask_size(int& lines, int& columns);
  // One read of the terminal's input into input_, with a bell for a key that
  // a paste's rest takes with it; read()'s result.
  ssize_t read_input();
  // One read of what the terminal holds now, without waiting: whether bytes came.
  bool read_waiting();
  // Raw mode and the modes again, with the window's size, when the process
  // is in the terminal's foreground; else later.
  void take();
  void enter_raw();
  void leave_raw();
  // Whether the process may use the terminal: its foreground process group
  // is ours, or it has none for us (not our controlling terminal).
  bool foreground() const;
  // The window's size from the terminal; a size of 0 keeps the last one.
  void read_window();
  bool too_small() const;
  // Forgets what the terminal shows.
  void forget();
  // Acts on what the signal handlers recorded: suspend, resume, resize;
  // whether there was any.
  bool handle_signals();
  void suspend();

  int in_fd_ = -1;
  int out_fd_ = -1;
  bool own_fds_;        // opened /dev/tty itself, so closes it
  bool open_ = false;   // between a successful open() and close()
  bool taken_ = false;  // raw mode and the modes set: the terminal is the editor's
  int window_lines_ = 0;
  int window_columns_ = 0;
  bool notice_shown_ = false;  // the too-small notice is what the terminal shows
  termios saved_{};            // the settings found at open()
  termios raw_{};              // the settings while the editor runs
  std::unique_ptr<Renderer> renderer_;
  KeyInput input_;  // the bytes read, the open paste and their timing
  size_t bytes_sent_ = 0;
  std::chrono::steady_clock::time_point input_looked_;  // when poll_events() last read
};
