// SPDX-License-Identifier: GPL-3.0-or-later
// What the reliable-UDP layer needs from the I/O service that owns the event
// loop: the loop to create its socket on, and the wake signal to give after
// starting asynchronous work from outside a completion handler.
#pragma once

namespace boost::asio {
class io_context;
}

namespace Rudp {

class IoHost {
 public:
  virtual ~IoHost() = default;
  virtual boost::asio::io_context& eventLoop() = 0;
  virtual void wake() = 0;
};

}  // namespace Rudp
