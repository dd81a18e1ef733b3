// SPDX-License-Identifier: GPL-3.0-or-later
// The byte pipe to one clock that the clock protocol sends and receives
// through. A provider counts its opens: open() from 0 reopens the connection,
// close() back to 0 drops it. Providers are shared (std::shared_ptr).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "devconn/p2p.h"

namespace Rudp {
class Clock;
}

namespace devconn {

class Provider {
 public:
  virtual ~Provider() = default;
  Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  virtual void noOperation() {}
  virtual bool ready() { return true; }
  virtual int send(const void* bytes, int length) = 0;
  virtual int receive(void* buffer, int length) = 0;
  virtual void abort() = 0;
  virtual bool reopen() = 0;
  virtual void drop() = 0;
  virtual void afterOpen() {}
  virtual int kind() { return 1; }

  // From an open count of 0 reopens, throwing devconn::DeviceException
  // "[DEVCONN ] Error opening device." when that fails; then counts the open.
  void open();
  // Counts a close; the last one drops the connection.
  void close();
  int openCount() const { return openCount_; }

 protected:
  std::atomic<int> openCount_{0};
};

class Provider_P2p final : public Provider {
 public:
  static constexpr std::uint32_t kTimeoutMs = 30000;

  // Takes over `connection` (already open: the open count starts at 1).
  // `clock` times reopen (tests pass a scaled one).
  Provider_P2p(P2pManager client, std::uint32_t uniqueIdLow, std::uint32_t uniqueIdHigh, P2pConnection connection,
               std::shared_ptr<Rudp::Clock> clock = nullptr);
  ~Provider_P2p() override;

  int send(const void* bytes, int length) override;
  int receive(void* buffer, int length) override;
  void abort() override;
  // A direct UDP attempt for half the time-out, then a relay attempt until
  // the whole time-out has passed since the start.
  bool reopen() override;
  void drop() override;

  std::uint32_t timeoutMs() const { return timeoutMs_; }
  std::uint64_t uniqueId() const { return uniqueId_; }

 private:
  // Shared with the callbacks of reopen's attempts, which may run after the
  // provider is gone.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    P2pConnection connection;
    int status = 0;
    std::uint32_t generation = 0;
  };
  P2pConnectionAttempt startAttempt(bool relay);
  P2pConnection current() const;

  const std::uint32_t timeoutMs_ = kTimeoutMs;
  P2pManager client_;
  const std::uint64_t uniqueId_;
  std::shared_ptr<Rudp::Clock> clock_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace devconn
