// SPDX-License-Identifier: GPL-3.0-or-later
#include "devconn/p2p_detail/messages.h"

#include <algorithm>
#include <cstring>

namespace devconn::p2p_detail {

namespace {

// Message sizes in bytes, indexed by message type from 0 to kMaxMessageType; the first four bytes
// of each message carry its type.
constexpr std::size_t kSizes[kMaxMessageType + 1] = {4, 112, 48, 12, 116, 12, 52, 16, 44, 16, 12, 12, 12, 44, 12, 44, 12};

std::array<std::uint8_t, 12> buildPair(std::uint32_t type, std::uint32_t first, std::uint32_t second) {
  // The array is zero-filled, so any bytes the builder does not write stay 0.
  std::array<std::uint8_t, 12> m{};
  // The type goes at offset 0, the first value at 4 and the second at 8, giving 12 bytes in all.
  base::putU32(m.data(), type);
  base::putU32(m.data() + 4, first);
  base::putU32(m.data() + 8, second);
  return m;
}

// A text field: up to its NUL, or the whole field when it has none.
std::string_view textField(std::span<const std::uint8_t> message, std::size_t offset, std::size_t width) {
  const char* p = reinterpret_cast<const char*>(message.data() + offset);
  // The search stops at `width`, so a field with no NUL yields all `width` bytes and the read
  // never leaves the field.
  return std::string_view(p, static_cast<std::size_t>(std::find(p, p + width, '\0') - p));
}

// A message must be exactly its table size; a short or long one makes the reader return nullopt.
bool hasSize(std::span<const std::uint8_t> message, std::uint32_t type) { return message.size() == kSizes[type]; }

}  // namespace

// Unknown types map to 0, which MessageReader treats as a broken stream.
std::size_t messageSize(std::uint32_t type) { return type > kMaxMessageType ? 0 : kSizes[type]; }

std::array<std::uint8_t, 4> buildHeartbeat() { return {}; }

std::array<std::uint8_t, 112> buildLogin(std::string_view localAddress, std::uint32_t localPort) {
  std::array<std::uint8_t, 112> m{};
  base::putU32(m.data(), kLogin);
  // The address is cut at 31 bytes, so the zero-filled 32-byte field at offset 4 always ends in a
  // NUL.
  const std::size_t n = std::min<std::size_t>(localAddress.size(), 31);
  std::memcpy(m.data() + 4, localAddress.data(), n);
  base::putU32(m.data() + 36, localPort);
  return m;
}

std::array<std::uint8_t, 12> buildConnectRequest(std::uint64_t uniqueId) {
  // The 64-bit ID is split with the low word first: 0x0000000200000001 is written as 1 and then 2.
  return buildPair(kConnectRequest, static_cast<std::uint32_t>(uniqueId), static_cast<std::uint32_t>(uniqueId >> 32));
}

std::array<std::uint8_t, 12> buildLookup(std::uint64_t uniqueId) {
  return buildPair(kLookup, static_cast<std::uint32_t>(uniqueId), static_cast<std::uint32_t>(uniqueId >> 32));
}

std::array<std::uint8_t, 12> buildTcpRendezvous(std::uint32_t clientId, std::uint32_t pairingId) {
  return buildPair(kTcpRendezvous, clientId, pairingId);
}

std::array<std::uint8_t, 12> buildRelayBind(std::uint32_t clientId, std::uint32_t pairingId) {
  return buildPair(kRelayBind, clientId, pairingId);
}

std::array<std::uint8_t, 12> buildUdpAnnounce(std::uint32_t clientId, std::uint32_t pairingId) {
  return buildPair(kUdpAnnounce, clientId, pairingId);
}

std::optional<LoginReply> readLoginReply(std::span<const std::uint8_t> message) {
  if (!hasSize(message, kLoginReply)) return std::nullopt;
  return LoginReply{base::getU32(message.data() + 4), base::getU32(message.data() + 44)};
}

std::optional<PeerFound> readPeerFound(std::span<const std::uint8_t> message) {
  if (!hasSize(message, kPeerFound)) return std::nullopt;
  const std::uint64_t low = base::getU32(message.data() + 44);
  const std::uint64_t high = base::getU32(message.data() + 48);
  // The ID is rebuilt from the low word at 44 and the high word at 48, the reverse of the split in
  // buildLookup().
  return PeerFound{base::getU32(message.data() + 40), low | (high << 32)};
}

std::optional<PeerAddress> readTcpPeerAddress(std::span<const std::uint8_t> message) {
  if (!hasSize(message, kTcpPeerAddress)) return std::nullopt;
  // The text must be a strict dotted quad; otherwise the whole message is rejected.
  const auto address = parseDottedAddress(textField(message, 8, 32));
  if (!address) return std::nullopt;
  // Only the low 16 bits of the port word are kept.
  return PeerAddress{*address, static_cast<std::uint16_t>(base::getU32(message.data() + 40))};
}

std::optional<UdpPeerAddress> readUdpPeerAddress(std::span<const std::uint8_t> message) {
  if (!hasSize(message, kUdpPeerAddress)) return std::nullopt;
  // The UDP form passes the address text on unparsed, together with the value at offset 4.
  return UdpPeerAddress{base::getU32(message.data() + 4), std::string(textField(message, 8, 32)),
                        static_cast<std::uint16_t>(base::getU32(message.data() + 40))};
}

std::optional<std::uint32_t> parseDottedAddress(std::string_view text) {
  std::uint32_t address = 0;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    std::uint32_t value = 0;
    // At most three digits are read per part, so "1000.0.0.0" stops after "100" and then fails on
    // the missing dot.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address = (address << 8) | value;
  }
  if (i != text.size()) return std::nullopt;
  return address;
}

std::optional<std::uint32_t> scanLenientAddress(std::string_view text) {
  std::uint32_t parts[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    std::uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The value is capped at 1000, so a long run of digits cannot overflow and is still rejected
      // as above 255.
      value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(text[i] - '0'), 1000);
      ++i;
    }
    // Missing parts stay 0: "10.1" gives 0x0A010000, and an empty text gives 0. Text after the
    // last part is ignored.
    if (i == start) break;  // no number here: this one and the rest count as 0
    if (value > 255) return std::nullopt;
    parts[part] = static_cast<std::uint32_t>(value);
    if (i >= text.size() || text[i] != '.') break;
    ++i;
  }
  return (parts[0] << 24) + (parts[1] << 16) + (parts[2] << 8) + parts[3];
}

std::size_t MessageReader::wanted() const {
  // total_ is 0 while the header is still being collected, so this is the count of bytes that
  // completes either the header or the whole message.
  return total_ == 0 ? kMessageHeaderSize - buffer_.size() : total_ - buffer_.size();
}

bool MessageReader::feed(std::span<const std::uint8_t> data, const Handler& handler) {
  while (!broken_ && !data.empty()) {
    const std::size_t take = std::min(wanted(), data.size());
    // No more than wanted() bytes are taken, so one chunk can finish one message and start the
    // next one in the same loop.
    buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    data = data.subspan(take);
    if (total_ == 0 && buffer_.size() == kMessageHeaderSize) {
      total_ = messageSize(base::getU32(buffer_.data()));
      // An unknown type leaves the reader broken for good: later feed() calls take nothing and
      // return false.
      if (total_ == 0) {
        broken_ = true;
        break;
      }
    }
    if (total_ != 0 && buffer_.size() == total_) {
      std::vector<std::uint8_t> message;
      // The swap empties buffer_ before the handler runs; the handler receives the complete
      // message, header included.
      message.swap(buffer_);
      total_ = 0;
      handler(message);
    }
  }
  return !broken_;
}

}  // namespace devconn::p2p_detail
