// SPDX-License-Identifier: GPL-3.0-or-later
// The clock command protocol: framed packets guarded by 16-bit byte sums over
// the byte pipe of a devconn::Provider, and the primitive exchanges built from
// them. The packet builders are shared with the simulated clock, so both
// sides agree on every byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace devconn {
class Provider;
}

namespace device {

// The fixed word at offset 4 of every command packet, which the clock expects.
constexpr std::uint16_t kCommandGuard = 0x7C35;
// Addresses whatever clock is at the other end (before its ID is known).
constexpr std::uint16_t kAnyMachine = 0xFFFF;

constexpr std::size_t kCommandSize = 16;
constexpr std::size_t kAckSize = 8;
constexpr std::size_t kResultSize = 14;
constexpr std::size_t kDataOverhead = 6;  // header, machine ID, sum
constexpr std::size_t kChunkData = 1020;  // data bytes per chunk of large data
constexpr std::size_t kRangeSize = 8;
constexpr std::size_t kHashRequestSize = 12;
constexpr std::size_t kHashSize = 16;
constexpr std::uint32_t kMaxHashRequests = 64;

// Headers of the data packet: the manager's packets and every chunk of large
// data, and the clock's single data packets.
constexpr std::uint8_t kManagerHeader[2] = {0x5A, 0xA5};
constexpr std::uint8_t kClockHeader[2] = {0xA5, 0x5A};

namespace cmd {
constexpr std::uint16_t kProbe = 0x0051;
constexpr std::uint16_t kVerifyPassword = 0x0052;
constexpr std::uint16_t kDisable = 0x010B;
constexpr std::uint16_t kEnable = 0x010C;
constexpr std::uint16_t kReadModelCode = 0x0301;
constexpr std::uint16_t kReadSettings = 0x0302;
constexpr std::uint16_t kReadLogCapacity = 0x0303;
constexpr std::uint16_t kReadLogPositions = 0x0304;
constexpr std::uint16_t kReadSchedule = 0x0305;
constexpr std::uint16_t kReadUserAttributes = 0x0306;
constexpr std::uint16_t kReadUsers = 0x0307;
constexpr std::uint16_t kReadFingerprintIndex = 0x0308;
constexpr std::uint16_t kReadAttendanceLog = 0x0309;
constexpr std::uint16_t kReadManagementLog = 0x030A;
constexpr std::uint16_t kReadFingerprint = 0x030B;
constexpr std::uint16_t kWriteSettings = 0x030C;
constexpr std::uint16_t kWriteSchedule = 0x030D;
constexpr std::uint16_t kWriteUserAttributes = 0x030E;
constexpr std::uint16_t kWriteUsers = 0x030F;
constexpr std::uint16_t kWriteFingerprintIndex = 0x0310;
constexpr std::uint16_t kWriteFingerprint = 0x0311;
constexpr std::uint16_t kRequestHashes = 0x0312;
constexpr std::uint16_t kReadNameLengthLimit = 0x0313;
constexpr std::uint16_t kSetTime = 0x0314;
constexpr std::uint16_t kReadFace = 0x0315;
constexpr std::uint16_t kWriteFace = 0x0316;
constexpr std::uint16_t kReadFaceIndex = 0x0317;
constexpr std::uint16_t kWriteFaceIndex = 0x0318;
}  // namespace cmd

// Byte sum truncated to 16 bits.
std::uint16_t sum16(const std::uint8_t* bytes, std::size_t size);
// The acknowledgement's check word: 0xFF for the two header bytes, the
// machine ID byte by byte, and the 16-bit value as one number.
std::uint16_t ackCheckWord(std::uint16_t machineId, std::uint16_t value);

void putCommand(std::uint8_t* out, std::uint16_t machineId, std::uint16_t code, std::uint32_t parameter);
void putAck(std::uint8_t* out, std::uint16_t machineId, std::uint16_t value);
void putResult(std::uint8_t* out, std::uint16_t machineId, std::uint16_t code, std::uint32_t value);
// Appends one data packet of `size` bytes (at most kChunkData).
void appendDataPacket(std::vector<std::uint8_t>& out, const std::uint8_t* header, std::uint16_t machineId,
                      const std::uint8_t* data, std::size_t size);
// Appends `size` bytes as chunks of large data (nothing for 0 bytes).
void appendLargeData(std::vector<std::uint8_t>& out, std::uint16_t machineId, const std::uint8_t* data,
                     std::size_t size);
// The number of bytes that `size` data bytes take as large data.
std::size_t largeDataWireSize(std::size_t size);

struct Result {
  std::uint16_t machineId = 0;
  std::uint16_t code = 0;
  std::uint32_t value = 0;
};

// One opened clock's end of the protocol: the shared provider and the
// clock's machine ID, stamped into every packet. Blocking, on the calling
// thread; a failure leaves the stream in an unknown state.
class CommandSession {
 public:
  explicit CommandSession(std::shared_ptr<devconn::Provider> provider, std::uint16_t machineId = kAnyMachine);

  const std::shared_ptr<devconn::Provider>& provider() const { return provider_; }
  std::uint16_t machineId() const { return machineId_; }
  void setMachineId(std::uint16_t id) { machineId_ = id; }

  // Command packet, then its acknowledgement from this session's clock.
  void sendCommand(std::uint16_t code, std::uint32_t parameter = 0);
  Result receiveResult();
  // One data packet of at most kChunkData bytes.
  void sendData(const std::uint8_t* data, std::size_t size);
  void receiveData(std::uint8_t* out, std::size_t size) { receiveData(out, size, true); }
  void sendLargeData(const std::uint8_t* data, std::size_t size);
  void receiveLargeData(std::uint8_t* out, std::size_t size);
  // The 8-byte range request as one data packet.
  void sendRange(std::uint32_t start, std::uint32_t count);

  // Before the machine ID is known. probe sends 0x0051 to kAnyMachine and
  // gives the machine ID of a valid acknowledgement, or nothing.
  std::optional<std::uint16_t> probe();
  // Sends a command to kAnyMachine and reads the acknowledgement as probe
  // does; false when either fails.
  bool sendAnyCommand(std::uint16_t code, std::uint32_t parameter);
  // The execution result without the machine-ID comparison; nothing when
  // short, foreign or corrupted.
  std::optional<Result> rawResult();
  // One data packet stamped with the given machine ID.
  void sendDataAs(std::uint16_t machineId, const std::uint8_t* data, std::size_t size);
  // A single data packet without the machine-ID comparison.
  void receiveDataAnyMachine(std::uint8_t* out, std::size_t size) { receiveData(out, size, false); }

 private:
  void receiveData(std::uint8_t* out, std::size_t size, bool checkMachineId);
  std::optional<std::uint16_t> sendAndAcknowledge(std::uint16_t machineId, std::uint16_t code,
                                                  std::uint32_t parameter);
  bool sendAll(const std::uint8_t* bytes, std::size_t size);
  bool receiveAll(std::uint8_t* bytes, std::size_t size);

  std::shared_ptr<devconn::Provider> provider_;
  std::uint16_t machineId_;
};

// Local date and time as the clock keeps it.
struct LocalTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

// Seconds since 2000-01-01 00:00:00 (proleptic Gregorian calendar), as the
// 32-bit value the clock takes (earlier dates wrap). Raises base::Exception
// "Invalid parameter." for a year before 1600, a month outside 1..12 or a day
// outside the month.
std::uint32_t clockSeconds(const LocalTime& time);
// The computer's local date and time now (platform::localTime, which is
// safe to call on any thread).
LocalTime localNow();
// The date and time of a clock time value (the inverse of clockSeconds for
// dates from 2000 to 2136).
LocalTime fromClockSeconds(std::uint32_t seconds);

}  // namespace device
