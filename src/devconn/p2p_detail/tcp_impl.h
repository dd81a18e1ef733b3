// SPDX-License-Identifier: GPL-3.0-or-later
// The socket side of TcpConnection, for the code that opens, binds, accepts
// into or connects the socket itself. Every socket call is made under `mutex`
// so that caller threads and the I/O thread never use the socket at once.
#pragma once

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "devconn/p2p_detail/connection.h"

namespace devconn::p2p_detail {

struct TcpConnection::Impl {
  explicit Impl(boost::asio::io_context& loop) : socket(loop) {}

  struct Request {
    std::uint8_t* destination;
    std::size_t wanted;
    std::size_t delivered;
    ReadCompletion completion;
  };
  struct Write {
    std::vector<std::uint8_t> bytes;
    WriteCompletion completion;
  };

  std::mutex mutex;
  std::condition_variable cv;
  boost::asio::ip::tcp::socket socket;
  std::array<std::uint8_t, kBufferSize> buffer{};
  std::size_t filled = 0;
  std::size_t consumed = 0;
  std::optional<Request> pending;
  bool reading = false;
  std::deque<Write> writes;
  bool writing = false;
};

// SO_REUSEPORT: listening and connecting on one TCP port needs it on Linux
// besides address reuse.
using ReusePort = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

inline boost::asio::ip::tcp::endpoint toTcp(const Endpoint& e) {
  return {boost::asio::ip::address_v4(e.address), e.port};
}

inline std::optional<Endpoint> fromTcp(const boost::asio::ip::tcp::endpoint& e) {
  if (!e.address().is_v4()) return std::nullopt;
  return Endpoint{e.address().to_v4().to_uint(), e.port()};
}

}  // namespace devconn::p2p_detail
