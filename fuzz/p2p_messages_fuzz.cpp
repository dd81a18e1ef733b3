// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds a byte stream from the P2P server through the message framing in
// pieces of the input's choosing, and each framed message through every
// reader. The framing must cut exactly what the types announce, whatever
// the pieces, and stay broken after a type it cannot frame.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "devconn/p2p_detail/messages.h"
#include "fuzz_check.h"

namespace p2p = devconn::p2p_detail;
using fuzzing::check;

namespace {

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
         std::to_string(a & 255);
}

void readAll(std::span<const std::uint8_t> m) {
  check(m.size() >= p2p::kMessageHeaderSize && m.size() == p2p::messageSize(base::getU32(m.data())));
  const std::uint32_t type = base::getU32(m.data());
  check(p2p::readLoginReply(m).has_value() == (type == p2p::kLoginReply));
  check(p2p::readPeerFound(m).has_value() == (type == p2p::kPeerFound));
  if (const auto peer = p2p::readTcpPeerAddress(m)) check(m.size() == 44);
  if (const auto udp = p2p::readUdpPeerAddress(m)) {
    check(udp->addressText.size() <= 32);
    p2p::scanLenientAddress(udp->addressText);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Input in(data, size);
  const std::size_t piece = in.u8() % 130 + 1;
  std::size_t got = 0;
  const std::uint8_t* stream = in.rest(got);

  p2p::MessageReader reader;
  std::size_t framed = 0;
  std::size_t fed = 0;
  bool ok = true;
  for (std::size_t at = 0; at < got && ok; at += piece) {
    const std::size_t n = piece < got - at ? piece : got - at;
    ok = reader.feed({stream + at, n}, [&](std::span<const std::uint8_t> m) {
      readAll(m);
      framed += m.size();
    });
    fed += n;
    check(ok == !reader.broken());
  }
  if (ok) check(framed <= fed && fed - framed < 116);  // at most one message is pending
  if (!ok) check(!reader.feed({stream, got}, [](std::span<const std::uint8_t>) { check(false); }));

  // The address parsers on the raw bytes as text: the strict one accepts
  // exactly what it would write itself.
  const std::string_view text(reinterpret_cast<const char*>(stream), got < 64 ? got : 64);
  if (const auto a = p2p::parseDottedAddress(text)) check(dotted(*a) == text);
  if (const auto a = p2p::scanLenientAddress(text)) {
    if (const auto strict = p2p::parseDottedAddress(text)) check(*strict == *a);
  }
  return 0;
}
