// SPDX-License-Identifier: GPL-3.0-or-later
// One running copy per executable path and user.
//
// The block is a per-user POSIX shared-memory object of 524 bytes:
//   offset 0, 4 bytes:   a non-zero token once the running copy listens for
//                        requests (its "window"); zero before that
//   offset 4, 520 bytes: the running copy's executable path, UTF-16LE,
//                        zero-terminated (at most 259 code units)
// Its owner holds an flock on it for its whole life, so a block left by a
// crashed copy is recognised (the lock is free) and replaced. A short-lived
// guard lock file serialises claimers so that creating, inspecting and
// removing the block never race.
//
// Requests reach the running copy over a unix socket in the private runtime
// folder, named after the token; the listener accepts only peers of our own
// user. Nothing is ever signalled by a stored process id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace platform {

enum class ClaimResult { Proceed = 0, Retry = 1, Exit = 2 };

enum class InstanceRequest { Activate, Quit };

constexpr std::size_t kInstanceBlockSize = 524;
constexpr std::size_t kMaxExecutablePath = 259;  // code units, without the terminator

// Where the block, its guard and the sockets live. The defaults derive from
// the user; VODUDE2R_INSTANCE (letters, digits, '-' and '_') separates
// independent groups of copies, which tests use.
struct InstanceNames {
  std::string shmName;                 // "/vodude2r_window_handle-<uid>[-<instance>]"
  std::filesystem::path runtimeDir;    // platform::runtimeDirectory()
  std::string tag;                     // "<uid>[-<instance>]", used in file names

  static InstanceNames fromEnvironment();
  std::filesystem::path guardPath() const;
  std::filesystem::path socketPath(std::uint32_t token) const;
};

// The block owned by this process. Destroying it removes the block.
class InstanceBlock {
 public:
  ~InstanceBlock();
  InstanceBlock(const InstanceBlock&) = delete;
  InstanceBlock& operator=(const InstanceBlock&) = delete;

  // Stores the token of the listener at offset 0 (the "window handle").
  void publishWindow(std::uint32_t token);

 private:
  friend ClaimResult claimInstance(std::unique_ptr<InstanceBlock>& slot, const InstanceNames& names,
                                   const std::u16string& exePath);
  InstanceBlock(int fd, InstanceNames names);
  int fd_;
  InstanceNames names_;
};

// The single-instance protocol. Proceed: slot now owns a new block. Retry:
// another copy from a different path runs (it was asked to quit if it
// listens); try again in 100 ms. Exit: a copy from the same path runs (it was
// asked to show itself if it listens), or the block cannot be had.
ClaimResult claimInstance(std::unique_ptr<InstanceBlock>& slot, const InstanceNames& names,
                          const std::u16string& exePath);

// The running copy's end of the request socket.
class InstanceListener {
 public:
  // Binds a socket for a fresh random token; throws base::Win32Exception.
  explicit InstanceListener(const InstanceNames& names);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  std::uint32_t token() const { return token_; }
  int fd() const { return fd_; }  // readable when a request may be waiting

  // Waits up to timeoutMs (negative: forever) for one request. Requests from
  // other users and malformed requests are dropped.
  std::optional<InstanceRequest> next(int timeoutMs);

 private:
  int fd_ = -1;
  std::uint32_t token_ = 0;
  std::filesystem::path path_;
};

// Sends a request to the copy that published `token`; false if none listens.
bool sendInstanceRequest(const InstanceNames& names, std::uint32_t token, InstanceRequest request);

}  // namespace platform
