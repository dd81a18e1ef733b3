// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/protocol.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/calendar.h"
#include "base/exceptions.h"
#include "base/timeline.h"
#include "clockdata/tabro_device_data.h"
#include "devconn/provider.h"
#include "platform/local_time.h"

namespace device {

using clockdata::getU16;
using clockdata::getU32;
using clockdata::putU16;
using clockdata::putU32;

// A byte sum cut to 16 bits: 300 bytes of 0xFF sum to 76500, which is returned as 10964.
std::uint16_t sum16(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += bytes[i];
  return static_cast<std::uint16_t>(sum);
}

// Machine ID 0x0102 and value 3 give 0xFF + 0x02 + 0x01 + 3 = 0x105.
std::uint16_t ackCheckWord(std::uint16_t machineId, std::uint16_t value) {
  return static_cast<std::uint16_t>(0xFF + (machineId & 0xFF) + (machineId >> 8) + value);
}

// The checksum at offset 14 covers the 14 bytes before it, the zero word included, so it must be
// written last.
void putCommand(std::uint8_t* out, std::uint16_t machineId, std::uint16_t code, std::uint32_t parameter) {
  out[0] = 0x55;
  out[1] = 0xAA;
  putU16(out + 2, machineId);
  putU16(out + 4, kCommandGuard);
  putU16(out + 6, code);
  putU32(out + 8, parameter);
  putU16(out + 12, 0);
  putU16(out + 14, sum16(out, 14));
}

// Acknowledgements carry this check word instead of a byte sum.
void putAck(std::uint8_t* out, std::uint16_t machineId, std::uint16_t value) {
  out[0] = 0x5A;
  out[1] = 0xA5;
  putU16(out + 2, machineId);
  putU16(out + 4, value);
  putU16(out + 6, ackCheckWord(machineId, value));
}

// The checksum at offset 12 covers bytes 0 to 11. rawResult reads the machine ID at 2, the code at
// 6 and the value at 8.
void putResult(std::uint8_t* out, std::uint16_t machineId, std::uint16_t code, std::uint32_t value) {
  out[0] = 0xAA;
  out[1] = 0x55;
  putU16(out + 2, machineId);
  putU16(out + 4, 0);
  putU16(out + 6, code);
  putU32(out + 8, value);
  putU16(out + 12, sum16(out, 12));
}

// The packet is appended after whatever `out` already holds, and the checksum covers the header,
// the machine ID and the data. With size 0 nothing is copied, so `data` may be null.
void appendDataPacket(std::vector<std::uint8_t>& out, const std::uint8_t* header, std::uint16_t machineId,
                      const std::uint8_t* data, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + size + kDataOverhead);
  std::uint8_t* p = out.data() + at;
  p[0] = header[0];
  p[1] = header[1];
  putU16(p + 2, machineId);
  if (size > 0) std::memcpy(p + 4, data, size);
  putU16(p + 4 + size, sum16(p, 4 + size));
}

// Splits the data into packets of at most kChunkData bytes, all in one buffer; size 0 appends
// nothing.
void appendLargeData(std::vector<std::uint8_t>& out, std::uint16_t machineId, const std::uint8_t* data,
                     std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(size - done, kChunkData);
    appendDataPacket(out, kManagerHeader, machineId, data + done, n);
    done += n;
  }
}

// A size of 2 * kChunkData + 1 needs three packets, so it gives size + 3 * kDataOverhead. Size 0
// gives 0, the same as appendLargeData.
std::size_t largeDataWireSize(std::size_t size) {
  return size + kDataOverhead * ((size + kChunkData - 1) / kChunkData);
}

namespace {

// A DeviceException marks a failed link or command. A bad packet raises a plain base::Exception
// instead.
[[noreturn]] void deviceFailure(const char16_t* text) { throw devconn::DeviceException(text); }
[[noreturn]] void packetFailure(const char16_t* text) { throw base::Exception(text); }

bool validAck(const std::uint8_t* ack) {
  return ack[0] == 0x5A && ack[1] == 0xA5 && getU16(ack + 6) == ackCheckWord(getU16(ack + 2), getU16(ack + 4));
}

}  // namespace

CommandSession::CommandSession(std::shared_ptr<devconn::Provider> provider, std::uint16_t machineId)
    : provider_(std::move(provider)), machineId_(machineId) {}

bool CommandSession::sendAll(const std::uint8_t* bytes, std::size_t size) {
  return provider_->send(bytes, static_cast<int>(size)) == static_cast<int>(size);
}

bool CommandSession::receiveAll(std::uint8_t* bytes, std::size_t size) {
  return provider_->receive(bytes, static_cast<int>(size)) == static_cast<int>(size);
}

// Returns the machine ID from the acknowledgement, so callers decide whether the right clock
// answered. A short send, a short receive or a bad acknowledgement gives nothing.
std::optional<std::uint16_t> CommandSession::sendAndAcknowledge(std::uint16_t machineId, std::uint16_t code,
                                                                std::uint32_t parameter) {
  base::Count("commands");
  std::uint8_t packet[kCommandSize];
  putCommand(packet, machineId, code, parameter);
  if (!sendAll(packet, sizeof packet)) return std::nullopt;
  std::uint8_t ack[kAckSize];
  if (!receiveAll(ack, sizeof ack) || !validAck(ack)) return std::nullopt;
  return getU16(ack + 2);
}

// The acknowledgement must come from this session's machine, not just from any machine.
void CommandSession::sendCommand(std::uint16_t code, std::uint32_t parameter) {
  const auto answerer = sendAndAcknowledge(machineId_, code, parameter);
  if (!answerer || *answerer != machineId_) deviceFailure(u"[DEVCONN ] Error sending command.");
}

// Only the header and checksum are checked, not the machine ID, so readNameLengthLimit can accept
// a result from any machine.
std::optional<Result> CommandSession::rawResult() {
  std::uint8_t r[kResultSize];
  if (!receiveAll(r, sizeof r) || r[0] != 0xAA || r[1] != 0x55 || getU16(r + 12) != sum16(r, 12)) return std::nullopt;
  return Result{getU16(r + 2), getU16(r + 6), getU32(r + 8)};
}

Result CommandSession::receiveResult() {
  const auto result = rawResult();
  if (!result || result->machineId != machineId_) deviceFailure(u"[DEVCONN ] Error receiving execution result.");
  return *result;
}

// Sends one packet with no splitting; longer data goes through sendLargeData.
void CommandSession::sendDataAs(std::uint16_t machineId, const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> packet;
  packet.reserve(size + kDataOverhead);
  appendDataPacket(packet, kManagerHeader, machineId, data, size);
  if (!sendAll(packet.data(), packet.size())) deviceFailure(u"[DEVCONN ] Error sending data : data was truncated.");
}

void CommandSession::sendData(const std::uint8_t* data, std::size_t size) { sendDataAs(machineId_, data, size); }

void CommandSession::sendRange(std::uint32_t start, std::uint32_t count) {
  std::uint8_t range[kRangeSize];
  putU32(range, start);
  putU32(range + 4, count);
  sendData(range, sizeof range);
}

// The whole packet must arrive in one receive. The checks run in this order: length, checksum,
// header, then machine ID when asked for.
void CommandSession::receiveData(std::uint8_t* out, std::size_t size, bool checkMachineId) {
  std::vector<std::uint8_t> packet(size + kDataOverhead);
  if (!receiveAll(packet.data(), packet.size())) deviceFailure(u"[DEVCONN ] Error receiving data : not enough data.");
  if (getU16(packet.data() + 4 + size) != sum16(packet.data(), 4 + size))
    packetFailure(u"[DEVCONN ] Error receiving data : invalid checksum.");
  if (packet[0] != kClockHeader[0] || packet[1] != kClockHeader[1])
    packetFailure(u"[DEVCONN ] Error receiving data : invalid header.");
  if (checkMachineId && getU16(packet.data() + 2) != machineId_)
    packetFailure(u"[DEVCONN ] Error receiving data : invalid machine ID.");
  if (size > 0) std::memcpy(out, packet.data() + 4, size);
}

// Each piece is sent as its own packet, unlike appendLargeData, which builds one buffer.
void CommandSession::sendLargeData(const std::uint8_t* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(size - done, kChunkData);
    sendData(data + done, n);
    done += n;
  }
}

// Every packet is checked for length, checksum, header and machine ID, and the machine ID check
// cannot be turned off.
void CommandSession::receiveLargeData(std::uint8_t* out, std::size_t size) {
  std::uint8_t packet[kChunkData + kDataOverhead];
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(size - done, kChunkData);
    if (!receiveAll(packet, n + kDataOverhead)) deviceFailure(u"[DEVCONN ] Error receiving data : not enough data.");
    if (getU16(packet + 4 + n) != sum16(packet, 4 + n))
      packetFailure(u"[DEVCONN ] Error receiving large data : invalid checksum.");
    if (packet[0] != kManagerHeader[0] || packet[1] != kManagerHeader[1])
      packetFailure(u"[DEVCONN ] Error receiving large data : invalid header.");
    if (getU16(packet + 2) != machineId_) packetFailure(u"[DEVCONN ] Error receiving large data : invalid machine ID.");
    std::memcpy(out + done, packet + 4, n);
    done += n;
  }
}

std::optional<std::uint16_t> CommandSession::probe() { return sendAndAcknowledge(kAnyMachine, cmd::kProbe, 0); }

// Reports only whether an acknowledgement came; the ID of the machine that answered is dropped.
bool CommandSession::sendAnyCommand(std::uint16_t code, std::uint32_t parameter) {
  return sendAndAcknowledge(kAnyMachine, code, parameter).has_value();
}

// Years before 1600 and impossible dates are rejected. A time of 12:34:56 adds 45296 to the day
// number times 86400.
std::uint32_t clockSeconds(const LocalTime& t) {
  if (t.year < 1600 || !base::isCalendarDate({t.year, t.month, t.day}))
    throw base::Exception(u"Invalid parameter.");
  const std::int64_t seconds =
      base::dayNumber({t.year, t.month, t.day}) * 86400 + std::int64_t{t.hour} * 3600 + t.minute * 60 + t.second;
  return static_cast<std::uint32_t>(seconds);
}

// The inverse of clockSeconds: a remainder of 45296 gives 12 hours, 34 minutes and 56 seconds.
LocalTime fromClockSeconds(std::uint32_t seconds) {
  const base::CalendarDate date = base::dateOfDay(seconds / 86400);
  LocalTime t;
  t.year = date.year;
  t.month = date.month;
  t.day = date.day;
  const std::uint32_t rest = seconds % 86400;
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

LocalTime localNow() {
  const std::tm tm = platform::localTime(platform::nowSeconds());
  // tm counts years from 1900 and months from 0. A leap second of 60 is capped at 59.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59)};
}

}  // namespace device
