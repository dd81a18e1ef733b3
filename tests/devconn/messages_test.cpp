// SPDX-License-Identifier: GPL-3.0-or-later
#include "devconn/p2p_detail/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace devconn::p2p_detail {
namespace {

std::vector<std::uint8_t> message(std::uint32_t type) {
  // Makes a zero-filled message of the table size for `type`, with the type in its first four
  // bytes.
  std::vector<std::uint8_t> m(messageSize(type));
  base::putU32(m.data(), type);
  return m;
}

void putText(std::vector<std::uint8_t>& m, std::size_t offset, const std::string& text) {
  // No terminator is copied; the zeros that message() already wrote end the text.
  std::memcpy(m.data() + offset, text.data(), text.size());
}

TEST(P2pMessages, SizeTableCoversEveryTypeAndNothingAbove16) {
  // expected[t] is the whole size of type t, including its 4-byte type field; types above 16
  // report 0.
  const std::size_t expected[] = {4, 112, 48, 12, 116, 12, 52, 16, 44, 16, 12, 12, 12, 44, 12, 44, 12};
  for (std::uint32_t t = 0; t <= 16; ++t) EXPECT_EQ(messageSize(t), expected[t]) << t;
  EXPECT_EQ(messageSize(17), 0u);
  EXPECT_EQ(messageSize(0xFFFFFFFF), 0u);
}

TEST(P2pMessages, BuildersWriteLittleEndianFieldsAtTheirOffsets) {
  // Each builder writes its type at byte 0 and two little-endian words at offsets 4 and 8, so
  // 0x01020304 appears as 04 03 02 01. A 64-bit id goes low half first: 0x0506070801020304 puts
  // 0x01020304 at 4 and 0x05060708 at 8.
  const std::vector<std::uint8_t> pair = {0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05};
  auto withType = [&](std::uint8_t type) {
    auto m = pair;
    m[0] = type;
    return m;
  };
  auto vec = [](const auto& a) { return std::vector<std::uint8_t>(a.begin(), a.end()); };
  EXPECT_EQ(vec(buildConnectRequest(0x0506070801020304ull)), withType(3));
  EXPECT_EQ(vec(buildLookup(0x0506070801020304ull)), withType(11));
  EXPECT_EQ(vec(buildTcpRendezvous(0x01020304, 0x05060708)), withType(5));
  EXPECT_EQ(vec(buildRelayBind(0x01020304, 0x05060708)), withType(10));
  EXPECT_EQ(vec(buildUdpAnnounce(0x01020304, 0x05060708)), withType(12));
  // A heartbeat is type 0 with nothing after it, four zero bytes.
  EXPECT_EQ(vec(buildHeartbeat()), std::vector<std::uint8_t>(4, 0));
}

TEST(P2pMessages, LoginKeepsItsTextTerminatedAndItsTailZero) {
  for (const std::string& address : std::vector<std::string>{"1.2.3.4", "255.255.255.255", std::string(40, '9')}) {
    SCOPED_TRACE(address);
    // A login is type 1, with the address at offset 4 cut to at most 31 bytes so a zero byte
    // always follows it inside the 32-byte field. The port sits at 36 (0xC350 is 50000) and all
    // bytes from 40 to 112 are zero. The 40-character address checks the cut.
    const auto m = buildLogin(address, 0x0000C350);
    EXPECT_EQ(base::getU32(m.data()), 1u);
    const std::size_t n = std::min<std::size_t>(address.size(), 31);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 4), n), address.substr(0, n));
    for (std::size_t i = 4 + n; i < 36; ++i) EXPECT_EQ(m[i], 0) << i;
    EXPECT_EQ(base::getU32(m.data() + 36), 50000u);
    for (std::size_t i = 40; i < 112; ++i) EXPECT_EQ(m[i], 0) << i;
  }
}

TEST(P2pMessages, ReadersTakeTheirFieldsAndRejectWrongSizes) {
  auto reply = message(kLoginReply);
  // Login reply layout: secondary port at offset 4, client id at offset 44.
  base::putU32(reply.data() + 4, 8001);
  base::putU32(reply.data() + 44, 77);
  const auto r = readLoginReply(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->secondaryPort, 8001u);
  EXPECT_EQ(r->clientId, 77u);

  auto found = message(kPeerFound);
  base::putU32(found.data() + 40, 9);
  // In PeerFound the unique id is split low word first, at 44, then high word at 48, giving
  // 0xAABBCCDD11223344.
  base::putU32(found.data() + 44, 0x11223344);
  base::putU32(found.data() + 48, 0xAABBCCDD);
  const auto f = readPeerFound(found);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pairingId, 9u);
  EXPECT_EQ(f->uniqueId, 0xAABBCCDD11223344ull);

  auto udp = message(kUdpPeerAddress);
  base::putU32(udp.data() + 4, 31);
  putText(udp, 8, "10.1.2");
  // The low 16 bits 0x1F90 are 8080; the upper 0xABCD is dropped.
  base::putU32(udp.data() + 40, 0xABCD1F90);  // only the low 16 bits are the port
  const auto u = readUdpPeerAddress(udp);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pairingId, 31u);
  // The UDP address text comes back as written, with no parsing.
  EXPECT_EQ(u->addressText, "10.1.2");
  EXPECT_EQ(u->port, 8080);

  auto tcp = message(kTcpPeerAddress);
  base::putU32(tcp.data(), 0xDEAD);  // the type field is not looked at
  putText(tcp, 8, "192.168.0.20");
  base::putU32(tcp.data() + 40, 0x00011F90);
  const auto t = readTcpPeerAddress(tcp);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->address, 0xC0A80014u);
  EXPECT_EQ(t->port, 8080);

  // A reader accepts only the exact table size, so one byte short or one byte extra fails.
  reply.pop_back();
  EXPECT_FALSE(readLoginReply(reply));
  found.push_back(0);
  EXPECT_FALSE(readPeerFound(found));
}

TEST(P2pMessages, MalformedTcpPeerAddressFailsTheRead) {
  // Rejected in turn are the empty text, too few or too many parts, a part over 255, trailing
  // junk, a leading zero and letters. The 32 ones fill the whole field, leaving no terminating
  // zero.
  for (const std::string& text : std::vector<std::string>{"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4x", "01.2.3.4", "a.b.c.d",
                                 std::string(32, '1')}) {
    SCOPED_TRACE(text);
    auto tcp = message(kTcpPeerAddress);
    putText(tcp, 8, text);
    EXPECT_FALSE(readTcpPeerAddress(tcp));
  }
}

TEST(P2pMessages, AddressParsers) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> dotted, lenient;
  };
  // The strict parser needs exactly four plain parts. The lenient scan stops at junk, fills
  // missing parts with zero, accepts a leading zero and turns empty text into 0, but still rejects
  // a part over 255 or an overlong number.
  const Case cases[] = {
      {"10.1.2.3", 0x0A010203, 0x0A010203},
      {"0.0.0.0", 0, 0},
      {"255.255.255.255", 0xFFFFFFFF, 0xFFFFFFFF},
      {"10.1.2", std::nullopt, 0x0A010200},
      {"10", std::nullopt, 0x0A000000},
      {"", std::nullopt, 0},
      {"10.1.2.3junk", std::nullopt, 0x0A010203},
      {"010.1.2.3", std::nullopt, 0x0A010203},
      {"300.1.2.3", std::nullopt, std::nullopt},
      {"1.2.3.99999999999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDottedAddress(c.text), c.dotted);
    EXPECT_EQ(scanLenientAddress(c.text), c.lenient);
  }
}

TEST(P2pMessages, ReaderFramesByTypeAcrossArbitraryChunks) {
  std::vector<std::uint8_t> stream;
  const std::uint32_t types[] = {kHeartbeat, 6, 7, kLoginReply, 9, 13, 14, kRelayReady};
  for (std::uint32_t t : types) {
    auto m = message(t);
    // Payload byte i is t + i, so a frame cut in the wrong place would show in its last byte.
    for (std::size_t i = 4; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(t + i);
    stream.insert(stream.end(), m.begin(), m.end());
  }
  // Chunks of 1, 3 and 50 bytes, and the whole stream at once, split type fields and bodies at
  // different points.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{50}, stream.size()}) {
    SCOPED_TRACE(chunk);
    MessageReader reader;
    std::vector<std::vector<std::uint8_t>> got;
    for (std::size_t i = 0; i < stream.size(); i += chunk) {
      const std::size_t n = std::min(chunk, stream.size() - i);
      EXPECT_TRUE(reader.feed({stream.data() + i, n}, [&](auto m) { got.emplace_back(m.begin(), m.end()); }));
    }
    ASSERT_EQ(got.size(), std::size(types));
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(base::getU32(got[i].data()), types[i]);
      EXPECT_EQ(got[i].size(), messageSize(types[i]));
      if (got[i].size() > 4) {
        EXPECT_EQ(got[i].back(), static_cast<std::uint8_t>(types[i] + got[i].size() - 1));
      }
    }
    // After whole messages the reader is waiting for the next 4-byte type field.
    EXPECT_EQ(reader.wanted(), 4u);
  }
}

TEST(P2pMessages, ReaderBreaksOnATypeAbove16) {
  MessageReader reader;
  std::vector<std::uint8_t> stream = message(kHeartbeat);
  const auto bad = message(0);
  // Type 17 breaks the stream: the heartbeat before it is delivered, the rest is dropped, and
  // because the reader stays broken a later valid feed also fails.
  stream.insert(stream.end(), {17, 0, 0, 0});
  stream.insert(stream.end(), bad.begin(), bad.end());
  int messages = 0;
  EXPECT_FALSE(reader.feed(stream, [&](auto) { ++messages; }));
  EXPECT_EQ(messages, 1);
  EXPECT_TRUE(reader.broken());
  EXPECT_FALSE(reader.feed(bad, [&](auto) { ++messages; }));
  EXPECT_EQ(messages, 1);
}

}  // namespace
}  // namespace devconn::p2p_detail
