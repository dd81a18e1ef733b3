// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/exceptions.h"
#include "base/utf.h"
#include "device/providers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::ScriptedProvider;

// What a call threw: its kind and text.
struct Failure {
  // Set by failureOf to "device" or "base" from the exception type caught, and to "none" when the
  // call returns normally.
  std::string kind;  // "none", "device", "base"
  std::string text;
};

// Handlers are tried in order, so a DeviceException is classed "device" before the base handler is
// considered. Any other exception type propagates out and fails the test.
Failure failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const devconn::DeviceException& e) {
    return {"device", base::toUtf8(e.message())};
  } catch (const base::Exception& e) {
    return {"base", base::toUtf8(e.message())};
  }
  return {"none", ""};
}

// Wraps device::appendDataPacket so that a test can choose both header bytes freely, including
// reversed or wrong ones, and the machine ID.
Bytes dataPacket(std::uint8_t h0, std::uint8_t h1, std::uint16_t machine, const Bytes& data) {
  Bytes out;
  const std::uint8_t header[2] = {h0, h1};
  device::appendDataPacket(out, header, machine, data.data(), data.size());
  return out;
}

// Takes the vector by value, so the caller's copy stays whole. Dropping the final byte gives a
// reply one byte too short.
Bytes withoutLast(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}

// Each case builds a fresh fixture, so scripted replies, captured sends and receive-call sizes
// never carry over. The session is bound to machine 1, which is why packets for machines 2, 3 or 9
// are rejected.
struct Fixture {
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  device::CommandSession session{provider, 1};
};

TEST(ClockProtocol, CommandPacketBytes) {
  Fixture f;
  // A valid acknowledgement must be queued, or sendCommand fails. Its check word 0x0100 is 0xFF +
  // machine 1 + value 0.
  f.provider->script({0x5A, 0xA5, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01});
  f.session.sendCommand(device::cmd::kReadUsers, 0);
  // The 14 bytes before the checksum are the header, machine 1, and the guard word low byte first.
  // The two bytes 0x07 0x03 are compared exactly as they stand, and the remaining bytes are zero.
  const Bytes expected = {0x55, 0xAA, 0x01, 0x00, device::kCommandGuard & 0xFF, device::kCommandGuard >> 8,
                          0x07, 0x03, 0,    0,    0,    0,    0,    0};
  ASSERT_EQ(f.provider->sent.size(), 16u);
  EXPECT_EQ(Bytes(f.provider->sent.begin(), f.provider->sent.begin() + 14), expected);
  // The checksum is the plain byte sum of the first 14 bytes, stored low byte first at offsets 14
  // and 15.
  unsigned sum = 0;
  for (auto b : expected) sum += b;
  EXPECT_EQ(f.provider->sent[14], sum & 0xFF);
  EXPECT_EQ(f.provider->sent[15], (sum >> 8) & 0xFF);
}

TEST(ClockProtocol, AcknowledgementCheckWordCountsOffsetFourAsOneNumber) {
  // 0xFF + 0x01 + 0x00 + 0x0123 = 0x0223; summing bytes would give 0x0124.
  const Bytes good = {0x5A, 0xA5, 0x01, 0x00, 0x23, 0x01, 0x23, 0x02};
  // The same reply with its check word computed byte by byte (0x0124) must be rejected.
  const Bytes byteWise = {0x5A, 0xA5, 0x01, 0x00, 0x23, 0x01, 0x24, 0x01};
  // The check word 0x0101 is right for machine 2, so only the machine comparison rejects this
  // reply.
  const Bytes otherMachine = {0x5A, 0xA5, 0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
  const Bytes badHeader = {0xA5, 0x5A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
  const Bytes shortAck = {0x5A, 0xA5, 0x01, 0x00, 0x00, 0x00, 0x00};
  // The last case has a good reply, but the provider accepts only 15 of the 16 command bytes. A
  // short send reports the same error text as a bad acknowledgement.
  struct Case {
    Bytes ack;
    int sendLimit;
    bool ok;
  } cases[] = {{good, INT_MAX, true},        {byteWise, INT_MAX, false}, {otherMachine, INT_MAX, false},
               {badHeader, INT_MAX, false},  {shortAck, INT_MAX, false}, {good, 15, false}};
  for (const Case& c : cases) {
    Fixture f;
    f.provider->sendLimit = c.sendLimit;
    f.provider->script(c.ack);
    const Failure failure = failureOf([&] { f.session.sendCommand(device::cmd::kEnable); });
    if (c.ok) {
      EXPECT_EQ(failure.kind, "none");
    } else {
      EXPECT_EQ(failure.kind, "device");
      EXPECT_EQ(failure.text, "[DEVCONN ] Error sending command.");
    }
  }
  // The check word is 0xFF + machine + the 16-bit value at offset 4: 0xFF + 1 + 0x0123 = 0x0223.
  EXPECT_EQ(device::ackCheckWord(1, 0x0123), 0x0223);
}

TEST(ClockProtocol, ExecutionResultChecks) {
  auto result = [](std::uint16_t machine, std::uint16_t code) {
    Bytes r(14);
    // Fills a 14-byte result with machine, code and value 7. The checksum sits in bytes 12 and 13.
    device::putResult(r.data(), machine, code, 7);
    return r;
  };
  Bytes badSum = result(1, 1);
  // Flipping the low checksum bit breaks only the checksum.
  badSum[12] ^= 1;
  Bytes badHeader = result(1, 1);
  badHeader[0] = 0x55;
  // The checksum is recomputed over the first 12 bytes, so only the wrong header byte can cause
  // the rejection.
  badHeader[12] = static_cast<std::uint8_t>(device::sum16(badHeader.data(), 12));
  badHeader[13] = static_cast<std::uint8_t>(device::sum16(badHeader.data(), 12) >> 8);
  const Bytes shortResult = withoutLast(result(1, 1));
  for (const Bytes& bad : {badSum, badHeader, result(2, 1), shortResult}) {
    Fixture f;
    f.provider->script(bad);
    const Failure failure = failureOf([&] { f.session.receiveResult(); });
    EXPECT_EQ(failure.kind, "device");
    EXPECT_EQ(failure.text, "[DEVCONN ] Error receiving execution result.");
  }
  Fixture f;
  f.provider->script(result(1, 0));
  // Only the success case checks decoded fields; code 0 and value 7 come back as written.
  const device::Result r = f.session.receiveResult();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.value, 7u);
}

TEST(ClockProtocol, SingleDataChecksInOrder) {
  const Bytes data = {1, 2, 3, 4};
  Bytes badSumAndHeader = dataPacket(0x5A, 0xA5, 1, data);
  // This packet has both a wrong header and a corrupted byte. The expected checksum message shows
  // that the sum is checked before the header.
  badSumAndHeader[9] ^= 0xFF;
  // The cases run in check order: length first, then checksum, header and machine ID. Only the
  // length failure is a DeviceException; the others are base exceptions.
  struct Case {
    Bytes packet;
    std::string kind, text;
  } cases[] = {
      {withoutLast(dataPacket(0xA5, 0x5A, 1, data)), "device",
       "[DEVCONN ] Error receiving data : not enough data."},
      {badSumAndHeader, "base", "[DEVCONN ] Error receiving data : invalid checksum."},
      {dataPacket(0x5A, 0xA5, 1, data), "base", "[DEVCONN ] Error receiving data : invalid header."},
      {dataPacket(0xA5, 0x5A, 2, data), "base", "[DEVCONN ] Error receiving data : invalid machine ID."},
      {dataPacket(0xA5, 0x5A, 1, data), "none", ""},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.provider->script(c.packet);
    Bytes out(4);
    const Failure failure = failureOf([&] { f.session.receiveData(out.data(), out.size()); });
    EXPECT_EQ(failure.kind, c.kind) << c.text;
    EXPECT_EQ(failure.text, c.text);
    if (c.kind == "none") {
      EXPECT_EQ(out, data);
    }
  }
  // Without the machine-ID comparison another clock's packet passes.
  Fixture f;
  // Machine 9 would fail receiveData, but receiveDataAnyMachine accepts it.
  f.provider->script(dataPacket(0xA5, 0x5A, 9, data));
  Bytes out(4);
  f.session.receiveDataAnyMachine(out.data(), out.size());
  EXPECT_EQ(out, data);
}

TEST(ClockProtocol, LargeDataTravelsIn1020ByteChunks) {
  Bytes data(2500);
  // Multiplying by 7 varies the bytes, so a chunk placed at the wrong offset changes the output.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  Fixture f;
  Bytes wire;
  device::appendLargeData(wire, 1, data.data(), data.size());
  EXPECT_EQ(wire.size(), device::largeDataWireSize(data.size()));
  f.provider->script(wire);
  Bytes out(2500);
  f.session.receiveLargeData(out.data(), out.size());
  EXPECT_EQ(out, data);
  // 2500 bytes split into 1020 + 1020 + 460. Each chunk adds 6 bytes on the wire, giving reads of
  // 1026, 1026 and 466.
  EXPECT_EQ(f.provider->receiveCalls, (std::vector<int>{1026, 1026, 466}));

  // Sending must reproduce appendLargeData's bytes exactly for machine 1.
  f.session.sendLargeData(data.data(), data.size());
  EXPECT_EQ(f.provider->sent, wire);

  // Nothing travels for 0 bytes.
  f.provider->sent.clear();
  f.provider->receiveCalls.clear();
  // With a length of 0, neither send nor receive touches the provider.
  f.session.sendLargeData(data.data(), 0);
  f.session.receiveLargeData(out.data(), 0);
  EXPECT_TRUE(f.provider->sent.empty());
  EXPECT_TRUE(f.provider->receiveCalls.empty());
}

TEST(ClockProtocol, LargeDataChecksInOrderPerChunk) {
  Bytes data(1500, 0x42);
  Bytes good;
  device::appendLargeData(good, 1, data.data(), data.size());
  // Offset 1026 is the start of the second chunk, so the first chunk still passes every check.
  auto secondChunk = [&](auto change) {
    Bytes wire = good;
    change(wire.data() + 1026);
    return wire;
  };
  // The cut case removes 3 bytes from the last 486-byte chunk. The header case feeds a plain data
  // packet, whose header large-data chunks reject. In the machine case, the machine rises by 2 and
  // byte 4 drops by 2, which keeps the checksum valid.
  struct Case {
    Bytes wire;
    std::string kind, text;
  } cases[] = {
      {Bytes(good.begin(), good.end() - 3), "device", "[DEVCONN ] Error receiving data : not enough data."},
      {secondChunk([](std::uint8_t* p) { p[0] = 0xA5, p[4] ^= 1; }), "base",
       "[DEVCONN ] Error receiving large data : invalid checksum."},
      {dataPacket(0xA5, 0x5A, 1, Bytes(1020, 0x42)), "base", "[DEVCONN ] Error receiving large data : invalid header."},
      {secondChunk([](std::uint8_t* p) { p[2] = 3, p[4] -= 2; }), "base",
       "[DEVCONN ] Error receiving large data : invalid machine ID."},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.provider->script(c.wire);
    Bytes out(data.size());
    const Failure failure = failureOf([&] { f.session.receiveLargeData(out.data(), out.size()); });
    EXPECT_EQ(failure.kind, c.kind) << c.text;
    EXPECT_EQ(failure.text, c.text);
  }
}

TEST(ClockProtocol, TruncatedSendsFail) {
  Fixture f;
  // The provider accepts at most 10 of the 20 bytes, so both send paths must report truncation.
  // The fixture is shared because neither call leaves state behind.
  f.provider->sendLimit = 10;
  const Bytes data(20, 1);
  for (auto call : {std::function<void()>([&] { f.session.sendData(data.data(), data.size()); }),
                    std::function<void()>([&] { f.session.sendLargeData(data.data(), data.size()); })}) {
    const Failure failure = failureOf(call);
    EXPECT_EQ(failure.kind, "device");
    EXPECT_EQ(failure.text, "[DEVCONN ] Error sending data : data was truncated.");
  }
}

TEST(ClockProtocol, ClockTimeValues) {
  using device::LocalTime;
  // Seconds count from 2000-01-01 00:00:00. For example, 2024-06-30 is 8947 days later, and 8947 ×
  // 86400 + 45296 = 773066096. A date before 2000 gives a negative count that wraps modulo 2^32.
  struct Case {
    LocalTime time;
    std::uint32_t seconds;
  } cases[] = {
      {{2000, 1, 1, 0, 0, 0}, 0},
      {{2000, 3, 1, 0, 0, 0}, 60 * 86400},  // 2000 is a leap year
      {{2024, 6, 30, 12, 34, 56}, 773066096},
      {{2100, 3, 1, 0, 0, 0}, static_cast<std::uint32_t>(base::dayNumber({2100, 2, 28}) * 86400 + 86400)},
      {{1999, 12, 31, 23, 59, 59}, 0xFFFFFFFFu},  // earlier dates wrap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device::clockSeconds(c.time), c.seconds) << c.time.year << "-" << c.time.month << "-" << c.time.day;
    // Only dates from 2000 on round-trip; wrapped values cannot map back to years before 2000.
    if (c.time.year >= 2000) {
      const LocalTime back = device::fromClockSeconds(c.seconds);
      EXPECT_EQ(back.year, c.time.year);
      EXPECT_EQ(back.month, c.time.month);
      EXPECT_EQ(back.day, c.time.day);
      // The time of day is compared as total seconds, so the test does not depend on how
      // fromClockSeconds splits hours and minutes.
      EXPECT_EQ(back.hour * 3600 + back.minute * 60 + back.second, c.time.hour * 3600 + c.time.minute * 60 + c.time.second);
    }
  }
  // Year 1600 is still accepted, while 1599 fails below, so 1600 is the lowest accepted year.
  EXPECT_NO_THROW(device::clockSeconds({1600, 1, 1}));
  EXPECT_NO_THROW(device::clockSeconds({2000, 2, 29}));
  // The list covers out-of-range months and days, and Feb 29 in non-leap years, including 1900 and
  // 2100, which fall on centuries not divisible by 400.
  const LocalTime invalid[] = {{1599, 12, 31}, {2023, 0, 1}, {2023, 13, 1}, {2023, 4, 31},
                               {2023, 2, 29},  {1900, 2, 29}, {2100, 2, 29}, {2023, 1, 0}};
  for (const LocalTime& t : invalid) {
    const Failure failure = failureOf([&] { device::clockSeconds(t); });
    EXPECT_EQ(failure.kind, "base") << t.year << "-" << t.month << "-" << t.day;
    EXPECT_EQ(failure.text, "Invalid parameter.");
  }
}

}  // namespace
