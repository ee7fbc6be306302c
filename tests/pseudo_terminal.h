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
#include <cstdio>
#include <string>
#include <utility>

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

// The names of a termios field's flags, to say which differ.
struct FlagName {
  tcflag_t bits;
  const char* name;
};
inline constexpr FlagName INPUT_FLAGS[] = {
    {IGNBRK, "IGNBRK"},   {BRKINT, "BRKINT"}, {IGNPAR, "IGNPAR"}, {PARMRK, "PARMRK"},
    {INPCK, "INPCK"},     {ISTRIP, "ISTRIP"}, {INLCR, "INLCR"},   {IGNCR, "IGNCR"},
    {ICRNL, "ICRNL"},     {IXON, "IXON"},     {IXANY, "IXANY"},   {IXOFF, "IXOFF"},
#ifdef IMAXBEL
    {IMAXBEL, "IMAXBEL"},
#endif
#ifdef IUTF8
    {IUTF8, "IUTF8"},
#endif
};
inline constexpr FlagName OUTPUT_FLAGS[] = {
    {OPOST, "OPOST"},   {ONLCR, "ONLCR"},   {OCRNL, "OCRNL"},
    {ONOCR, "ONOCR"},   {ONLRET, "ONLRET"}, {OFILL, "OFILL"},
#ifdef TABDLY
    {TABDLY, "TABDLY"},
#endif
};
inline constexpr FlagName LOCAL_FLAGS[] = {
    {ISIG, "ISIG"},       {ICANON, "ICANON"}, {ECHO, "ECHO"},
    {ECHOE, "ECHOE"},     {ECHOK, "ECHOK"},   {ECHONL, "ECHONL"},
    {NOFLSH, "NOFLSH"},   {TOSTOP, "TOSTOP"}, {IEXTEN, "IEXTEN"},
#ifdef ECHOCTL
    {ECHOCTL, "ECHOCTL"}, {ECHOKE, "ECHOKE"},
#endif
};
inline constexpr FlagName CONTROL_FLAGS[] = {
    {CSIZE, "CSIZE"},   {CSTOPB, "CSTOPB"}, {CREAD, "CREAD"},   {PARENB, "PARENB"},
    {PARODD, "PARODD"}, {HUPCL, "HUPCL"},   {CLOCAL, "CLOCAL"},
};

// The flags of `bits` by name, and what no name covers in hex.
template <size_t N>
std::string flag_names(tcflag_t bits, const FlagName (&names)[N]) {
  std::string out;
  for (const FlagName& f : names) {
    if ((bits & f.bits) == 0) continue;
    out += std::string(out.empty() ? "" : " ") + f.name;
    bits &= ~f.bits;
  }
  if (bits != 0) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%s0x%lx", out.empty() ? "" : " ",
                  static_cast<unsigned long>(bits));
    out += hex;
  }
  return out;
}

// Passes when two terminal settings agree in every flag and control
// character; else names each one that differs.
inline ::testing::AssertionResult same_settings(const termios& a, const termios& b) {
  std::string diff;
  const auto flags = [&](const char* field, tcflag_t x, tcflag_t y, const auto& names) {
    if (x == y) return;
    diff += std::string(diff.empty() ? "" : "; ") + field + ":";
    if (x & ~y) diff += " " + flag_names(x & ~y, names) + " only in the first";
    if (y & ~x)
      diff +=
          std::string(x & ~y ? "," : "") + " " + flag_names(y & ~x, names) + " only in the second";
  };
  flags("c_iflag", a.c_iflag, b.c_iflag, INPUT_FLAGS);
  flags("c_oflag", a.c_oflag, b.c_oflag, OUTPUT_FLAGS);
  flags("c_lflag", a.c_lflag, b.c_lflag, LOCAL_FLAGS);
  flags("c_cflag", a.c_cflag, b.c_cflag, CONTROL_FLAGS);
  constexpr std::pair<int, const char*> CHARACTERS[] = {
      {VINTR, "VINTR"}, {VQUIT, "VQUIT"}, {VERASE, "VERASE"}, {VKILL, "VKILL"},
      {VEOF, "VEOF"},   {VTIME, "VTIME"}, {VMIN, "VMIN"},     {VSTART, "VSTART"},
      {VSTOP, "VSTOP"}, {VSUSP, "VSUSP"}, {VEOL, "VEOL"},
  };
  for (size_t i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] == b.c_cc[i]) continue;
    std::string name = "c_cc[" + std::to_string(i) + "]";
    for (const auto& [index, n] : CHARACTERS)
      if (static_cast<size_t>(index) == i) name = n;
    diff += std::string(diff.empty() ? "" : "; ") + name + ": " + std::to_string(a.c_cc[i]) +
            " against " + std::to_string(b.c_cc[i]);
  }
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
