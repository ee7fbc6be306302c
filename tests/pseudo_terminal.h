// A pseudo-terminal for the terminal console's tests: the console works on
// the slave side, the test types and reads on the master side.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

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

struct Pty {
  int master = -1, slave = -1;
  explicit Pty(unsigned short cols = 80, unsigned short rows = 24) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    openpty(&master, &slave, nullptr, nullptr, &size);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  void type(const std::string& bytes) const { ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
};

inline bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
