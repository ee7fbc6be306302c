// The process's signals while the editor runs: a user break (SIGINT) as a
// flag, suspend, continue and resize recorded for the terminal console to act
// on, and the signals that end the process, which restore the terminal first.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>

// The most that the ending-signal handler writes to give the terminal back.
inline constexpr size_t SIGNALS_LEAVE_MAX = 256;

// SIGINT sets the break flag from now on, unless the process was started with
// SIGINT ignored.
void signals_catch_break();
// Whether a SIGINT came since the flag was last cleared.
bool signals_break_pending();
// Clears the break flag.
void signals_break_clear();

// Until signals_disarm(): SIGTSTP (unless it was ignored), SIGCONT and
// SIGWINCH are recorded, and each signal that ends the process, unless
// ignored, first writes `leave` (at most SIGNALS_LEAVE_MAX bytes) to `tty`,
// drops the input it holds and sets `saved` back on it, when the process is
// in the foreground. That write never blocks: what the terminal does not take
// at once is dropped.
void signals_arm(int tty, const termios& saved, std::string_view leave);
// Replaces the `leave` text of signals_arm(), as when the window changed size.
void signals_set_leave(std::string_view leave);
// Gives the signals that signals_arm() took their default action back.
void signals_disarm();
// Holds the ending and recorded signals back (true) until released (false),
// for terminal work before signals_arm(): they then act once armed.
void signals_hold(bool hold);
// Whether `sig` (SIGTSTP, SIGCONT or SIGWINCH) came since it was last taken;
// forgets it.
bool signals_take(int sig);
// Stops the process as a plain SIGTSTP would, and returns once it is continued,
// with the SIGCONT of that forgotten; returns at once when a SIGCONT came
// after the last SIGTSTP. Only while armed.
void signals_stop_process();
// Ends the process by SIGHUP, as a hang-up would have.
[[noreturn]] void signals_end_by_hangup();

// Readable when a handler recorded something: for the key wait's poll; -1
// when there is no pipe.
int signals_wake_fd();
// Reads away what the handlers wrote to the wake descriptor.
void signals_drain_wake();

// Sets terminal modes, again when a signal interrupted the call: modes left
// half set would leave the shell's terminal raw. Safe in a signal handler.
void set_modes(int fd, int when, const termios& modes);
