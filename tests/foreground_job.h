// What a shell gives the job it starts in the foreground, for the children
// that the tests start as the editor: whatever the tests themselves were
// started with (a start in the background ignores SIGINT and SIGQUIT, nohup
// SIGHUP, a driver may ignore SIGPIPE or block signals), the editor then meets
// the signals as a user's shell hands them on.
#pragma once

#include <csignal>

// In a child: every signal of job control and of an ending by the terminal
// or the user at its default, and none blocked.
inline void as_foreground_job() {
  for (const int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGTERM, SIGPIPE})
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}
