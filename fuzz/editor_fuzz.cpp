// The whole editor over the in-memory console, on a small file, with the
// keys, answers and user breaks chosen by the input (see
// tests/models/session_model.h). Any violation of the session's rules, or a
// file after the run that is not the original with the confirmed pages
// written over it, aborts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "editor/editor.h"
#include "tests/models/session_model.h"

namespace {

std::string scratch;  // the per-process directory, in memory when there is one

void remove_scratch() { std::filesystem::remove_all(scratch); }

[[noreturn]] void violation(const std::string& what) {
  std::fprintf(stderr, "editor session: %s\n", what.c_str());
  if (!scratch.empty()) remove_scratch();  // abort() skips the atexit handlers
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern =
      std::filesystem::is_directory("/dev/shm")
          ? "/dev/shm/tavisk-fuzz-XXXXXX"
          : (std::filesystem::temp_directory_path() / "tavisk-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) violation("no scratch directory");
  scratch = pattern;
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteChoices source(data, size);
  // Sizes around the page boundaries, up to three pages.
  constexpr size_t SIZES[] = {0x300, 0x300, 0x2A5, 0x200, 0x101, 0x100, 0xFF, 0x10, 1, 0};
  const size_t length = SIZES[source.pick(sizeof SIZES / sizeof SIZES[0])];
  const unsigned seed = source.pick(256);
  std::string original(length, '\0');
  for (size_t i = 0; i < length; ++i) original[i] = static_cast<char>((i + seed) * (seed | 1) >> 1);
  const int lines = 21 + static_cast<int>(source.pick(5));

  const std::string path = scratch + "/file.bin";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, original.data(), length) != static_cast<ssize_t>(length))
    violation("cannot make the file");
  close(fd);

  MemoryConsole con(lines);
  session::Watch watch(session::FileImage(original), source, violation);
  watch.start(con);
  // The name is given, so nothing is read. What the editor says reaches the
  // violation's line: a line or two, which the pipe holds.
  static const int nothing = open("/dev/null", O_RDONLY);
  int said[2];
  if (pipe(said) != 0) violation("no pipe");
  const int status = run_editor({path}, nothing, said[1], con);
  close(said[1]);
  std::string out(4096, '\0');
  const ssize_t told = read(said[0], out.data(), out.size());
  close(said[0]);
  out.resize(told > 0 ? static_cast<size_t>(told) : 0);
  if (status != 0) violation("exit status " + std::to_string(status) + ": " + out);
  if (!con.unused().empty()) {
    violation("the editor ended with " + con.unused() + " of the session unused");
  }
  if (con.ran_out()) violation("the editor went on after the session's last key");

  const int check = open(path.c_str(), O_RDONLY);
  const session::FileImage after = session::contents(check);
  close(check);
  if (after.size() != length)
    violation("the file's length changed to " + std::to_string(after.size()));
  if (const std::string differs = difference(after, watch.expected()); !differs.empty())
    violation("the file differs from the confirmed pages: " + differs);
  return 0;
}
