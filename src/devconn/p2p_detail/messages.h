// SPDX-License-Identifier: GPL-3.0-or-later
// The binary messages exchanged with the P2P server.
//
// Every message is a 32-bit little-endian type followed by a body whose size
// depends on the type alone (messageSize()); there is no length field. A type
// above 16 cannot be framed and means the link is broken. Builders produce the
// messages the manager sends; readers take a whole framed message (type
// included) and return nothing when it does not have the size of its type or
// carries an address that does not parse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace devconn::p2p_detail {

enum MessageType : std::uint32_t {
  kHeartbeat = 0,
  kLogin = 1,
  kLoginReply = 2,
  kConnectRequest = 3,
  kPeerFound = 4,
  kTcpRendezvous = 5,
  kTcpPeerAddress = 8,
  kRelayBind = 10,
  kLookup = 11,
  kUdpAnnounce = 12,
  kUdpPeerAddress = 15,
  kRelayReady = 16,
};

inline constexpr std::uint32_t kMaxMessageType = 16;
inline constexpr std::size_t kMessageHeaderSize = 4;

// Total size in bytes (type included) of a message of `type`; 0 for a type
// above 16.
std::size_t messageSize(std::uint32_t type);


// --- Built by the manager -------------------------------------------------

std::array<std::uint8_t, 4> buildHeartbeat();
// `localAddress`: dotted-decimal text of the main link's local address
// (longer text is cut to 31 characters so that the field keeps its NUL).
std::array<std::uint8_t, 112> buildLogin(std::string_view localAddress, std::uint32_t localPort);
std::array<std::uint8_t, 12> buildConnectRequest(std::uint64_t uniqueId);
std::array<std::uint8_t, 12> buildLookup(std::uint64_t uniqueId);
std::array<std::uint8_t, 12> buildTcpRendezvous(std::uint32_t clientId, std::uint32_t pairingId);
std::array<std::uint8_t, 12> buildRelayBind(std::uint32_t clientId, std::uint32_t pairingId);
std::array<std::uint8_t, 12> buildUdpAnnounce(std::uint32_t clientId, std::uint32_t pairingId);

// --- Read by the manager ----------------------------------------------------

struct LoginReply {
  std::uint32_t secondaryPort;  // decimal service name of the secondary links
  std::uint32_t clientId;
};
struct PeerFound {
  std::uint32_t pairingId;  // 0: the server has nothing for the clock
  std::uint64_t uniqueId;
};
// An IPv4 endpoint, address in host byte order.
struct PeerAddress {
  std::uint32_t address;
  std::uint16_t port;
};
struct UdpPeerAddress {
  std::uint32_t pairingId;
  std::string addressText;  // scan with scanLenientAddress()
  std::uint16_t port;
};

std::optional<LoginReply> readLoginReply(std::span<const std::uint8_t> message);
std::optional<PeerFound> readPeerFound(std::span<const std::uint8_t> message);
// Read as exactly 44 bytes; the type field is not looked at.
std::optional<PeerAddress> readTcpPeerAddress(std::span<const std::uint8_t> message);
std::optional<UdpPeerAddress> readUdpPeerAddress(std::span<const std::uint8_t> message);

// The standard dotted-decimal form: exactly four numbers 0-255 without
// leading zeros, separated by dots, nothing else.
std::optional<std::uint32_t> parseDottedAddress(std::string_view text);
// Up to four decimal numbers separated by dots; missing numbers count as 0
// ("10.1.2" is 10.1.2.0). Fails only for a number above 255.
std::optional<std::uint32_t> scanLenientAddress(std::string_view text);

// --- Framing over a byte stream ----------------------------------------------

// Cuts a byte stream into whole messages: reads the type, then the rest of
// the message by the type's size. Fed with whatever the link delivers.
class MessageReader {
 public:
  using Handler = std::function<void(std::span<const std::uint8_t> message)>;

  // Consumes `data`, calling `handler` for each completed message. Returns
  // false, and stays broken, once a type above 16 was read.
  bool feed(std::span<const std::uint8_t> data, const Handler& handler);
  bool broken() const { return broken_; }
  // Bytes still missing from the message being read (4 while awaiting a type).
  std::size_t wanted() const;

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t total_ = 0;  // size of the current message once its type is known
  bool broken_ = false;
};

}  // namespace devconn::p2p_detail
