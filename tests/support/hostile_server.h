// SPDX-License-Identifier: GPL-3.0-or-later
// A P2P server that misbehaves on purpose, on loopback with an ephemeral
// port: it lets the manager log in and then answers in one hostile way.
// One thread serves every link; destroying the server closes them all.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "devconn/p2p_detail/messages.h"

namespace testing_support {

class HostileServer {
 public:
  enum class Mode {
    kUnknownType,     // LoginReply, then a type no framing knows
    kEndlessMessage,  // LoginReply, then the first bytes of a PeerFound and nothing more
    kFlood,           // LoginReply, then valid messages as fast as the link takes them
    kLimits,          // every field at its limit: ports and IDs of all ones, texts without NUL
    kMute,            // accepts and never says anything
  };

  explicit HostileServer(Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("hostile server: cannot listen");
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("hostile server: no pipe");
    thread_ = std::thread([this] { loop(); });
  }
  ~HostileServer() {
    stop_ = true;
    const char c = 0;
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    thread_.join();
    for (const Link& l : links_) ::close(l.fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::uint16_t port() const { return port_; }
  int logins() const { return logins_; }
  std::uint64_t bytesSent() const { return sent_; }

 private:
  struct Link {
    int fd;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    bool loggedIn = false;
  };

  static std::vector<std::uint8_t> message(std::uint32_t type, std::size_t size, std::uint8_t fill = 0) {
    std::vector<std::uint8_t> m(size, fill);
    base::putU32(m.data(), type);
    return m;
  }
  static void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& m) {
    out.insert(out.end(), m.begin(), m.end());
  }

  void afterLogin(Link& l) {
    namespace p2p = devconn::p2p_detail;
    auto reply = message(p2p::kLoginReply, 48);
    base::putU32(reply.data() + 4, 1);  // a secondary port nothing listens on
    base::putU32(reply.data() + 44, 77);
    switch (mode_) {
      case Mode::kUnknownType:
        append(l.out, reply);
        append(l.out, message(0xFFFFFFFF, 4));
        break;
      case Mode::kEndlessMessage: {
        append(l.out, reply);
        auto partial = message(p2p::kPeerFound, 116);
        partial.resize(20);
        append(l.out, partial);
        break;
      }
      case Mode::kLimits: {
        auto limits = message(p2p::kLoginReply, 48, 0xFF);
        base::putU32(limits.data(), p2p::kLoginReply);
        append(l.out, limits);
        break;
      }
      case Mode::kFlood:
        append(l.out, reply);
        break;
      case Mode::kMute:
        break;
    }
  }

  // What a request (ConnectRequest or Lookup, 12 bytes) gets in kLimits.
  void answerAtLimits(Link& l, const std::uint8_t* request) {
    namespace p2p = devconn::p2p_detail;
    auto found = message(p2p::kPeerFound, 116, 0xFF);
    base::putU32(found.data(), p2p::kPeerFound);
    std::memcpy(found.data() + 44, request + 4, 8);  // the clock asked for
    append(l.out, found);
    for (std::uint32_t type : {std::uint32_t{p2p::kUdpPeerAddress}, std::uint32_t{p2p::kTcpPeerAddress}}) {
      auto peer = message(type, 44, '9');
      base::putU32(peer.data(), type);
      base::putU32(peer.data() + 4, 0xFFFFFFFF);
      base::putU32(peer.data() + 40, 0xFFFFFFFF);
      append(l.out, peer);
    }
    append(l.out, message(p2p::kRelayReady, 12, 0xFF));
  }

  void received(Link& l) {
    namespace p2p = devconn::p2p_detail;
    if (!l.loggedIn) {
      if (l.in.size() < 112) return;
      l.in.erase(l.in.begin(), l.in.begin() + 112);
      l.loggedIn = true;
      ++logins_;
      afterLogin(l);
    }
    // The manager's own messages: a type, then the type's size.
    while (l.in.size() >= 4) {
      const std::size_t size = p2p::messageSize(base::getU32(l.in.data()));
      if (size == 0 || l.in.size() < size) break;
      if (mode_ == Mode::kLimits && size == 12) answerAtLimits(l, l.in.data());
      l.in.erase(l.in.begin(), l.in.begin() + static_cast<std::ptrdiff_t>(size));
    }
  }

  void loop() {
    namespace p2p = devconn::p2p_detail;
    std::vector<pollfd> fds;
    while (!stop_) {
      fds.assign({{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}});
      for (const Link& l : links_) {
        const bool flood = mode_ == Mode::kFlood && l.loggedIn;
        fds.push_back({l.fd, static_cast<short>(POLLIN | (l.out.empty() && !flood ? 0 : POLLOUT)), 0});
      }
      if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
      for (std::size_t i = 0; i < links_.size(); ++i) {
        Link& l = links_[i];
        const short ev = fds[i + 2].revents;
        bool gone = (ev & (POLLERR | POLLHUP)) != 0;
        if (ev & POLLIN) {
          std::uint8_t buf[4096];
          const ssize_t n = ::recv(l.fd, buf, sizeof buf, 0);
          if (n <= 0) gone = true;
          else {
            l.in.insert(l.in.end(), buf, buf + n);
            received(l);
          }
        }
        if (!gone && (ev & POLLOUT)) {
          if (l.out.empty() && mode_ == Mode::kFlood) {
            // Heartbeats and answers about clocks nobody asked for.
            for (int k = 0; k < 64; ++k) {
              append(l.out, message(p2p::kHeartbeat, 4));
              append(l.out, message(p2p::kPeerFound, 116));
            }
          }
          const ssize_t n = ::send(l.fd, l.out.data(), l.out.size(), MSG_NOSIGNAL);
          if (n < 0) gone = errno != EAGAIN;
          else {
            l.out.erase(l.out.begin(), l.out.begin() + n);
            sent_ += static_cast<std::uint64_t>(n);
          }
        }
        if (gone) {
          ::close(l.fd);
          links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i) + 2);
          --i;
        }
      }
      // New links join after the walk over those the poll covered.
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) links_.push_back({fd, {}, {}});
      }
    }
  }

  const Mode mode_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<Link> links_;
  std::atomic<bool> stop_{false};
  std::atomic<int> logins_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace testing_support
