// A pseudo-terminal for the GoogleTest tests of the terminal console and of
// the real binary: the master side plays the user and the terminal, the slave
// side is the console's terminal. What does not fail a test by itself, the
// soak's too, is in pty_child.h.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <string>

#include "pty_child.h"

// Bytes that arrive on the pty's master side within a short deadline.
inline std::string drain(int master) {
  std::string got;
  char buffer[4096];
  while (poll(std::array<pollfd, 1>{pollfd{master, POLLIN, 0}}.data(), 1, 100) > 0) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// A pty that the test types into, failing where a write falls short.
struct Pty : PtyEnds {
  using PtyEnds::PtyEnds;
  void type(const std::string& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

// Passes when two terminal settings agree in every flag and control
// character; else names each one that differs.
inline ::testing::AssertionResult same_settings(const termios& a, const termios& b) {
  const std::string diff = settings_differences(a, b);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff;
}

// Passes for the settings the terminal console runs in: no echo, no line
// editing, no CR to LF; else names what is still on.
inline ::testing::AssertionResult raw_settings(const termios& t) {
  const tcflag_t local = t.c_lflag & (ECHO | ICANON | IEXTEN), input = t.c_iflag & ICRNL;
  if (local == 0 && input == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "still on: " << flag_names(local, LOCAL_FLAGS) << (local && input ? " " : "")
         << flag_names(input, INPUT_FLAGS);
}
