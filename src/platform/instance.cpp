// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/exceptions.h"
#include "platform/paths.h"

namespace platform {

namespace {

// The block's first four bytes hold the window token, low byte first; the path starts after them.
constexpr std::size_t kPathOffset = 4;

// Only 1 to 40 letters, digits, '-' or '_' pass, so the value can go into the shared-memory and
// file names without a slash; anything else is ignored.
bool isSafeName(const std::string& s) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Serialises claimers; held only for the few system calls of one claim or
// one removal.
class GuardLock {
 public:
  // flock here blocks until the guard is free; if open or flock fails, held() is false.
  explicit GuardLock(const std::filesystem::path& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~GuardLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The zero fill leaves the zero unit after the path that samePath compares; each UTF-16 unit takes
// two bytes, low byte first.
void storePath(unsigned char* block, const std::u16string& path) {
  std::memset(block, 0, kInstanceBlockSize);
  unsigned char* p = block + kPathOffset;
  for (char16_t c : path) {  // UTF-16LE
    *p++ = static_cast<unsigned char>(c & 0xFF);
    *p++ = static_cast<unsigned char>(c >> 8);
  }
}

bool samePath(const unsigned char* block, const std::u16string& path) {
  const unsigned char* p = block + kPathOffset;
  // Comparing the terminator as well stops a longer stored path from matching its prefix: ours
  // "/a" against stored "/ab" fails at i = 2, where 'b' meets '\0'.
  for (std::size_t i = 0; i <= path.size(); ++i, p += 2) {  // the terminator is compared too
    const char16_t stored = static_cast<char16_t>(p[0] | (p[1] << 8));
    const char16_t own = i < path.size() ? path[i] : u'\0';
    if (stored != own) return false;
  }
  return true;
}

std::uint32_t readToken(const unsigned char* block) {
  return static_cast<std::uint32_t>(block[0]) | (static_cast<std::uint32_t>(block[1]) << 8) |
         (static_cast<std::uint32_t>(block[2]) << 16) | (static_cast<std::uint32_t>(block[3]) << 24);
}

}  // namespace

InstanceNames InstanceNames::fromEnvironment() {
  InstanceNames names;
  // With effective user 1000 and the variable set to "test", tag is "1000-test" and the
  // shared-memory name "/vodude2r_window_handle-1000-test".
  names.tag = std::to_string(geteuid());
  if (const char* instance = std::getenv("VODUDE2R_INSTANCE"); instance != nullptr && isSafeName(instance)) {
    names.tag += "-";
    names.tag += instance;
  }
  names.shmName = "/vodude2r_window_handle-" + names.tag;
  names.runtimeDir = runtimeDirectory();
  return names;
}

std::filesystem::path InstanceNames::guardPath() const {
  return runtimeDir / ("vodude2r_window_handle-" + tag + ".lock");
}

// The token is written as eight lowercase hex digits, so 255 gives "000000ff".
std::filesystem::path InstanceNames::socketPath(std::uint32_t token) const {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", token);
  return runtimeDir / ("vodude2r_window-" + tag + "-" + hex + ".sock");
}

InstanceBlock::InstanceBlock(int fd, InstanceNames names) : fd_(fd), names_(std::move(names)) {}

InstanceBlock::~InstanceBlock() {
  // The guard keeps a claimer from creating a new block between the check below and the unlink.
  GuardLock guard(names_.guardPath());
  // Remove the name only if it still refers to our block.
  int current = shm_open(names_.shmName.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (current >= 0) {
    struct stat mine {}, theirs {};
    // Same inode and device means the name still refers to this block; a newer block made under
    // that name is left alone.
    if (fstat(fd_, &mine) == 0 && fstat(current, &theirs) == 0 && mine.st_ino == theirs.st_ino &&
        mine.st_dev == theirs.st_dev)
      shm_unlink(names_.shmName.c_str());
    close(current);
  }
  // Closing fd_ also drops the exclusive flock, which is how claimers tell a live owner from a
  // stale block.
  close(fd_);
}

void InstanceBlock::publishWindow(std::uint32_t token) {
  void* map = mmap(nullptr, kInstanceBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) throw base::Win32Exception(static_cast<std::uint32_t>(errno));
  auto* block = static_cast<unsigned char*>(map);
  // Writes the token low byte first into the shared mapping, where readToken in other processes
  // finds it.
  for (int i = 0; i < 4; ++i) block[i] = static_cast<unsigned char>(token >> (8 * i));
  munmap(map, kInstanceBlockSize);
}

ClaimResult claimInstance(std::unique_ptr<InstanceBlock>& slot, const InstanceNames& names,
                          const std::u16string& exePath) {
  // An empty path, or one longer than kMaxExecutablePath, is refused.
  if (exePath.empty() || exePath.size() > kMaxExecutablePath) return ClaimResult::Exit;
  GuardLock guard(names.guardPath());
  if (!guard.held()) return ClaimResult::Exit;

  // Two rounds: a stale block found in the first is removed and created anew.
  for (int round = 0; round < 2; ++round) {
    // O_EXCL lets only one process create the block; a block that already exists leads to the
    // checks further down.
    int fd = shm_open(names.shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      void* map = MAP_FAILED;
      // The exclusive lock marks the block as owned for as long as its descriptor stays open.
      if (ftruncate(fd, kInstanceBlockSize) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0)
        map = mmap(nullptr, kInstanceBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      // On failure the half-made name is removed, so it is not mistaken for a live block.
      if (map == MAP_FAILED) {
        shm_unlink(names.shmName.c_str());
        close(fd);
        return ClaimResult::Exit;
      }
      // The token stays 0 until publishWindow writes one; 0 tells claimers there is no window to
      // contact.
      storePath(static_cast<unsigned char*>(map), exePath);
      munmap(map, kInstanceBlockSize);
      slot.reset(new InstanceBlock(fd, names));
      return ClaimResult::Proceed;
    }
    if (errno != EEXIST) return ClaimResult::Exit;

    // ENOENT means the block vanished between the two opens, so the next round tries to create it.
    fd = shm_open(names.shmName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return ClaimResult::Exit;
    }
    // A shared lock succeeds only when no process holds the exclusive one, so the block's owner is
    // gone.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
      // Its owner is gone without removing it.
      close(fd);
      shm_unlink(names.shmName.c_str());
      continue;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      return ClaimResult::Retry;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = size == 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return ClaimResult::Retry;
    const auto* block = static_cast<const unsigned char*>(map);
    // A block shorter than four bytes yields token 0; one shorter than kInstanceBlockSize never
    // counts as the same program.
    const std::uint32_t token = size >= 4 ? readToken(block) : 0;
    const bool same = size >= kInstanceBlockSize && samePath(block, exePath);
    munmap(map, size);

    // The same executable path means this program already runs: it is asked to show its window and
    // this process exits.
    if (same) {
      if (token != 0) sendInstanceRequest(names, token, InstanceRequest::Activate);
      return ClaimResult::Exit;
    }
    // Another executable holds the name: it is asked to quit and the caller gets Retry.
    if (token != 0) sendInstanceRequest(names, token, InstanceRequest::Quit);
    return ClaimResult::Retry;
  }
  // Reached only when both rounds removed a stale block or saw it vanish.
  return ClaimResult::Exit;
}

InstanceListener::InstanceListener(const InstanceNames& names) {
  std::random_device random;
  do {
    // Zero is skipped because a token of 0 in the block means no window.
    token_ = random();
  } while (token_ == 0);
  path_ = names.socketPath(token_);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.native().size() >= sizeof addr.sun_path)
    throw base::Win32Exception(ENAMETOOLONG, u"[PLATFORM] Runtime folder path is too long");
  // The path length is checked above, so the copy with its terminator fits sun_path.
  std::memcpy(addr.sun_path, path_.c_str(), path_.native().size() + 1);
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw base::Win32Exception(static_cast<std::uint32_t>(errno));
  // A leftover socket file with this name would make bind fail.
  unlink(path_.c_str());
  // chmod 0600 keeps other users from connecting; on any failure errno is saved before close and
  // unlink can change it.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path_.c_str(), 0600) != 0 ||
      listen(fd_, 8) != 0) {
    const int error = errno;
    close(fd_);
    unlink(path_.c_str());
    throw base::Win32Exception(static_cast<std::uint32_t>(error));
  }
}

InstanceListener::~InstanceListener() {
  close(fd_);
  unlink(path_.c_str());
}

std::optional<InstanceRequest> InstanceListener::next(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so repeated polls do not extend the wait; a negative timeout waits
  // without limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      wait = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (wait < 0) wait = 0;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) throw base::Win32Exception(static_cast<std::uint32_t>(errno));
    if (ready <= 0) {
      if (timeoutMs >= 0 && Clock::now() >= deadline) return std::nullopt;
      // An interrupted poll returns at once, even before the deadline.
      if (ready < 0) return std::nullopt;  // interrupted: let the caller look at its signals
      continue;
    }
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and waiting goes on.
    if (client < 0) continue;
    std::optional<InstanceRequest> request;
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the peer's user; only the same effective user is heard, others are closed
    // unread.
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid()) {
      timeval tv{1, 0};  // a silent peer cannot hold the window
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buffer[16];
      std::size_t got = 0;
      // Reads at most 16 bytes, stopping at the first newline, so a longer message never matches.
      while (got < sizeof buffer) {
        const ssize_t n = read(client, buffer + got, sizeof buffer - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (std::memchr(buffer, '\n', got) != nullptr) break;
      }
      const std::string line(buffer, got);
      // Only an exact "activate\n" or "quit\n" is a request; anything else is closed and waiting
      // goes on.
      if (line == "activate\n") request = InstanceRequest::Activate;
      if (line == "quit\n") request = InstanceRequest::Quit;
    }
    close(client);
    if (request) return request;
  }
}

bool sendInstanceRequest(const InstanceNames& names, std::uint32_t token, InstanceRequest request) {
  const auto path = names.socketPath(token);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string line = request == InstanceRequest::Activate ? "activate\n" : "quit\n";
    // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; success means the whole
    // line went out in one send.
    sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  }
  close(fd);
  return sent;
}

}  // namespace platform
