// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "base/exceptions.h"

extern char** environ;

namespace platform {

bool stdinIsTerminal() { return ::isatty(0) == 1; }

int spawnProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) throw base::Win32Exception(EINVAL, u"[PROCESS] Nothing to start");
  // argv is copied because posix_spawn takes non-const char pointers; store owns the strings those
  // pointers refer to until the call returns, and the trailing nullptr ends the list.
  std::vector<std::string> store = argv;
  std::vector<char*> args;
  for (auto& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 0 is redirected; stdout and stderr stay shared with this process.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path, which is why openWithDesktop
  // resolves xdg-open with findOnPath first; failure is reported in rc, not errno.
  const int rc = ::posix_spawn(&pid, store[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw base::Win32Exception(static_cast<std::uint32_t>(rc), u"[PROCESS] Cannot start the program");
  return pid;
}

namespace {

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal-ended child maps to 128 plus the signal number, so one killed by SIGTERM (15) reports
  // 143; -1 covers any other status.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::optional<int> pollProcess(int pid) {
  int status = 0;
  for (;;) {
    // WNOHANG makes waitpid return 0 while the child runs; once it returns pid the child is
    // reaped, so a later call for the same pid fails instead of repeating the code.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return std::nullopt;
    if (r == pid) return exitCodeOf(status);
    if (errno != EINTR) throw base::Win32Exception(static_cast<std::uint32_t>(errno), u"Unexpected error");
  }
}

namespace {

std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Without PATH in the environment a fixed list of system directories is searched.
  std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty() || dir[0] != '/') continue;  // a relative PATH entry is never searched
    const std::string candidate = dir + "/" + name;
    // The first directory in PATH order whose entry passes the execute-permission check wins.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

OpenResult openWithDesktop(const std::filesystem::path& path) {
  const std::optional<std::string> opener = findOnPath("xdg-open");
  if (!opener) return OpenResult::kNoOpener;
  int pid = -1;
  try {
    // A spawn failure, such as the file vanishing between the lookup and the spawn, is reported as
    // no opener rather than thrown.
    pid = spawnProcess({*opener, path.string()});
  } catch (const base::Exception&) {
    return OpenResult::kNoOpener;
  }
  using Clock = std::chrono::steady_clock;
  // The opener gets three seconds, polled every 20 ms, to report an exit code.
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < end) {
    if (const std::optional<int> code = pollProcess(pid)) {
      // xdg-open: 0 done, 3 no program for the file, 1/2/4 failures.
      if (*code == 0) return OpenResult::kOpened;
      return *code == 3 ? OpenResult::kNoOpener : OpenResult::kFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The handler stays in the foreground: it opened the file. Reap it later.
  std::thread([pid] {
    try {
      // waitProcess blocks until the child ends, which is why it runs on a detached thread; any
      // exception is swallowed there since nothing could receive it.
      waitProcess(pid);
    } catch (...) {
    }
  }).detach();
  return OpenResult::kOpened;
}

int waitProcess(int pid) {
  int status = 0;
  // Without WNOHANG waitpid blocks; only EINTR restarts the wait, and any other error, such as
  // ECHILD for a pid already reaped, is thrown.
  while (::waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) throw base::Win32Exception(static_cast<std::uint32_t>(errno), u"Unexpected error");
  }
  return exitCodeOf(status);
}

std::vector<std::string> elevationCommand() {
  const char* setting = std::getenv("VODUDE2R_ELEVATE");
  // Unset gives pkexec; set but empty or only whitespace gives an empty vector, the direct-run
  // case. Words are split at any whitespace by operator>>.
  if (setting == nullptr) return {"pkexec"};
  std::vector<std::string> words;
  std::istringstream in(setting);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// mkfifo fails with EEXIST rather than reusing an existing entry, so the caller gets a fresh FIFO
// or an errno read right after the failing call.
int createFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0 ? 0 : errno; }

FifoWriter::~FifoWriter() { close(); }

void FifoWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FifoWriter::tryOpen(const std::filesystem::path& path) {
  // Non-blocking, so the wait can notice a child that ended without ever
  // opening its end: ENXIO means no reader yet.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Opening a FIFO for writing with O_NONBLOCK fails with ENXIO while no reader has it open;
    // EINTR is also treated as not yet, so connect polls again. O_NOFOLLOW refuses a symbolic link
    // as the final component.
    if (errno == ENXIO || errno == EINTR) return false;
    throw base::Win32Exception(static_cast<std::uint32_t>(errno), u"[PIPE] Cannot connect");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

void FifoWriter::pause() {
  // 5 ms between connection attempts.
  const timespec delay{0, 5'000'000};
  ::nanosleep(&delay, nullptr);
}

bool FifoWriter::writeAll(const void* data, std::size_t size) {
  if (fd_ < 0) return false;
  // A reader that went away must fail the write, not end this process.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  // SIGPIPE is blocked only on this thread and only while writing; the previous mask is restored
  // on every path out of the loop.
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  const auto* p = static_cast<const char*>(data);
  bool ok = true;
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {
        const timespec zero{0, 0};
        // A blocked SIGPIPE stays pending; sigtimedwait with a zero timeout consumes it so it is
        // not delivered when the old mask is restored.
        sigtimedwait(&pipeSet, nullptr, &zero);
      }
      ok = false;
      break;
    }
    p += n;
    // write may accept fewer bytes than asked; the loop resumes where it stopped.
    size -= static_cast<std::size_t>(n);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

namespace {

bool readExactly(int fd, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the writer closed early, which fails just like a read error.
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

FifoMessage readFifoMessage(const std::filesystem::path& path) {
  FifoMessage message;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    message.openError = errno;
    return message;
  }
  struct stat st {};
  std::uint8_t header[4];
  // fstat on the opened descriptor, not the path, so the FIFO check applies to the very file being
  // read.
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && readExactly(fd, header, 4)) {
    // Little-endian: bytes 10 00 00 00 give n = 16. header[3] is widened before the shift so a top
    // byte of 0x80 or more does not overflow int.
    const std::uint32_t n = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
    // Grow with what actually arrives, so a bogus length costs no memory.
    std::vector<std::uint8_t> payload;
    bool ok = true;
    while (ok && payload.size() < n) {
      // Chunks of at most 64 KiB: a header claiming 4 GiB from a writer that sends 10 bytes fails
      // on the first short read with at most 64 KiB allocated.
      const std::size_t chunk = std::min<std::size_t>(n - payload.size(), 1 << 16);
      const std::size_t at = payload.size();
      payload.resize(at + chunk);
      ok = readExactly(fd, payload.data() + at, chunk);
    }
    // On a short read payload stays empty while openError stays 0, which tells it apart from a
    // failed open.
    if (ok) message.payload = std::move(payload);
  }
  ::close(fd);
  return message;
}

int currentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace platform
