// SPDX-License-Identifier: GPL-3.0-or-later
// Starting and waiting for child processes, the FIFO of the elevated apply,
// and the elevation command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Whether standard input is a terminal (questions may then be asked).
bool stdinIsTerminal();

// Starts argv[0] (a path) with the given arguments and the current
// environment; stdin is /dev/null. Raises base::Win32Exception.
int spawnProcess(const std::vector<std::string>& argv);

// The child's exit code once it has ended (128 + signal number when a
// signal ended it); nothing while it runs. Raises base::Win32Exception.
std::optional<int> pollProcess(int pid);
// This process's id.
int currentProcessId();
int waitProcess(int pid);

// Asks the desktop to open a file or folder with its handler (xdg-open,
// found on PATH). The handler's answer is awaited for a few seconds: a
// handler still running then has opened it.
enum class OpenResult {
  kOpened,
  kNoOpener,  // no xdg-open, or no program set for this kind of file
  kFailed,    // the opener ran and failed (missing file, program failed)
};
OpenResult openWithDesktop(const std::filesystem::path& path);

// The command that runs a program with administrator rights: VODUDE2R_ELEVATE
// split at spaces when set ("" runs the program directly, as tests do),
// else "pkexec". pkexec's exit code when the user dismissed its prompt is
// kElevationDeclined.
std::vector<std::string> elevationCommand();
constexpr int kElevationDeclined = 126;

// Creates a FIFO of mode 0600 that must not exist yet; returns 0 or the
// errno (EEXIST when the name is taken).
int createFifo(const std::filesystem::path& path);

// The writing end of a FIFO.
class FifoWriter {
 public:
  FifoWriter() = default;
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

  // Waits until a reader has opened the FIFO (true) or until giveUp returns
  // true, polled every few milliseconds (false). Raises base::Win32Exception
  // on other failures.
  template <class GiveUp>
  bool connect(const std::filesystem::path& path, GiveUp giveUp) {
    for (;;) {
      if (tryOpen(path)) return true;
      if (giveUp()) return false;
      pause();
    }
  }
  // Writes everything; false when the reader went away or a write failed.
  bool writeAll(const void* data, std::size_t size);
  void close();

 private:
  bool tryOpen(const std::filesystem::path& path);
  static void pause();
  int fd_ = -1;
};

// The reading side of the elevated apply: opens the FIFO (which must exist
// and be a FIFO), reads a 4-byte little-endian length N and then N bytes.
struct FifoMessage {
  int openError = 0;                         // errno of a failed open, else 0
  std::optional<std::vector<std::uint8_t>> payload;  // nothing on a short or failed read
};
FifoMessage readFifoMessage(const std::filesystem::path& path);

}  // namespace platform
