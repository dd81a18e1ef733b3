// SPDX-License-Identifier: GPL-3.0-or-later
// The clock's side of the stand-in P2P server: messages between a clock and
// the server. Same framing as the manager's messages (a 32-bit little-endian
// type, a body whose size the type fixes), with types from 0x100 on so that
// the two sets never mix. Documented in README.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "devconn/p2p_detail/messages.h"

namespace clock_net {

enum ClockMessage : std::uint32_t {
  kClockRegister = 0x101,       // clock -> server, clock port: unique ID
  kClockRegistered = 0x102,     // server -> clock: clock ID, UDP port, secondary port
  kUdpPunch = 0x103,            // server -> clock: punch ID, manager's UDP endpoint
  kClockUdpAnnounce = 0x104,    // clock -> server, UDP datagram: clock ID, punch ID
  kUdpPunchGo = 0x105,          // server -> clock: punch ID (the manager has the clock's address)
  kTcpPunch = 0x106,            // server -> clock: punch ID
  kClockTcpRendezvous = 0x107,  // clock -> server, secondary port: clock ID, punch ID
  kRelayOpen = 0x108,           // server -> clock: relay ID
  kClockRelayAccept = 0x109,    // clock -> server, new link on the clock port: clock ID, relay ID
};

// Total size (type included); 0 for a type that is not a clock message.
inline std::size_t clockMessageSize(std::uint32_t type) {
  switch (type) {
    case kClockRegister:
      return 16;
    case kClockRegistered:
      return 16;
    case kUdpPunch:
      return 16;
    case kClockUdpAnnounce:
    case kClockTcpRendezvous:
    case kClockRelayAccept:
      return 12;
    case kUdpPunchGo:
    case kTcpPunch:
    case kRelayOpen:
      return 8;
    default:
      return 0;
  }
}

template <std::size_t N>
std::array<std::uint8_t, N> buildClockMessage(std::uint32_t type, std::uint32_t a = 0, std::uint32_t b = 0,
                                              std::uint32_t c = 0) {
  std::array<std::uint8_t, N> m{};
  base::putU32(m.data(), type);
  if constexpr (N >= 8) base::putU32(m.data() + 4, a);
  if constexpr (N >= 12) base::putU32(m.data() + 8, b);
  if constexpr (N >= 16) base::putU32(m.data() + 12, c);
  return m;
}

}  // namespace clock_net
