// A pseudo-terminal for the terminal console's tests: the master side plays
// the user and the terminal, the slave side is the console's terminal.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>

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

// Reads the master side until what came holds `text`, for at most 10 s;
// returns what came.
inline std::string read_until(int master, const std::string& text) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[4096];
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (poll(std::array<pollfd, 1>{pollfd{master, POLLIN, 0}}.data(), 1, 50) <= 0) continue;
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
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  void type(const std::string& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  termios settings() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
};

inline bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The settings the terminal console runs in: no echo, no line editing.
inline bool raw_settings(const termios& t) {
  return !(t.c_lflag & (ECHO | ICANON | IEXTEN)) && !(t.c_iflag & ICRNL);
}
