// SPDX-License-Identifier: GPL-3.0-or-later
#include "clock-sim/session.h"

#include <algorithm>
#include <cstring>

#include "device/block_hash.h"

namespace clocksim {

using clockdata::getU16;
using clockdata::getU32;
using clockdata::putU16;
using clockdata::putU32;
using device::BlockType;
namespace cmd = device::cmd;

namespace {

// The block that a table command reads or writes.
BlockType blockOf(std::uint16_t code) {
  // Any code not listed falls through to the face-index block, including both face-index commands.
  // step calls this only from its table-command cases.
  switch (code) {
    case cmd::kReadSchedule:
    case cmd::kWriteSchedule:
      return device::kScheduleBlock;
    case cmd::kReadUserAttributes:
    case cmd::kWriteUserAttributes:
      return device::kUserAttributesBlock;
    case cmd::kReadUsers:
    case cmd::kWriteUsers:
      return device::kUsersBlock;
    case cmd::kReadFingerprintIndex:
    case cmd::kWriteFingerprintIndex:
      return device::kFingerprintIndexBlock;
    case cmd::kReadAttendanceLog:
      return device::kAttendanceLogBlock;
    case cmd::kReadManagementLog:
      return device::kManagementLogBlock;
    case cmd::kReadFingerprint:
    case cmd::kWriteFingerprint:
      return device::kFingerprintTemplatesBlock;
    case cmd::kReadFace:
    case cmd::kWriteFace:
      return device::kFaceTemplatesBlock;
    default:
      return device::kFaceIndexBlock;
  }
}

// Commands a clock with a password answers before the password is given.
bool allowedWhileLocked(std::uint16_t code) {
  // Any other command from a session that is not yet authenticated makes receive close the
  // connection instead of answering.
  return code == cmd::kProbe || code == cmd::kVerifyPassword || code == cmd::kReadModelCode ||
         code == cmd::kReadNameLengthLimit;
}

}  // namespace

Session::Session(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
  std::lock_guard lock(clock_->mutex());
  ++clock_->stats().connections;
  // A password of zero means no password, so such a clock starts unlocked. The connection count is
  // bumped under the clock's mutex, which receive also takes.
  authenticated_ = clock_->options().password == 0;
}

// A code is refused when it appears in the refused set of the clock's fault options. step then
// answers with a zero result or no data instead of acting.
bool Session::refused(std::uint16_t code) const { return clock_->options().faults.refused.count(code) != 0; }

void Session::expectData(std::size_t size) {
  expect_ = Expect::Data;
  expectSize_ = size;
  // Data left from an earlier stage is discarded, so the next stage sees only its own bytes.
  data_.clear();
}

void Session::expectLargeData(std::size_t size) {
  expect_ = Expect::LargeData;
  expectSize_ = size;
  data_.clear();
}

void Session::ack(std::vector<std::uint8_t>& out, std::uint16_t code) {
  // The not-interpreted word carries the command code, which keeps values
  // above 0xFF in the check word.
  std::uint8_t packet[device::kAckSize];
  device::putAck(packet, clock_->options().machineId, code);
  out.insert(out.end(), packet, packet + sizeof packet);
}

void Session::result(std::vector<std::uint8_t>& out, std::uint16_t code) {
  std::uint8_t packet[device::kResultSize];
  // The value word carries code; callers pass 1 for success and 0 for refusal or failure, not a
  // command code.
  device::putResult(packet, clock_->options().machineId, code, 0);
  out.insert(out.end(), packet, packet + sizeof packet);
}

void Session::singleData(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
  device::appendDataPacket(out, device::kClockHeader, clock_->options().machineId, data, size);
}

void Session::largeData(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
  device::appendLargeData(out, clock_->options().machineId, data, size);
}

const std::uint8_t* Session::blockRange(BlockType type, std::uint32_t start, std::uint32_t count, bool bytes,
                                        std::size_t* size) {
  const device::BlockInfo& b = clock_->layout().block(type);
  // In record units, start and count are multiplied by the block's record size; with bytes set
  // they are plain byte offsets. For example, recordSize 8, start 3 and count 2 give bytes 24 to
  // 39.
  const std::uint64_t unit = bytes ? 1 : b.recordSize;
  const std::uint64_t begin = start * unit;
  const std::uint64_t length = count * unit;
  // Comparing length with the room left after begin keeps the sum from wrapping. A block of zero
  // capacity never yields a range. The pointer aims into the clock's memory.
  if (b.capacity == 0 || begin > b.bytes() || length > b.bytes() - begin) return nullptr;
  *size = static_cast<std::size_t>(length);
  return clock_->memory().data() + b.region + begin;
}

std::size_t Session::wanted() const {
  // Large data arrives in chunks of at most kChunkData bytes, so only the next chunk plus its
  // packet overhead is wanted. Bytes already buffered in in_ count against the need. When enough
  // is buffered, 1 is returned rather than zero.
  std::size_t need = device::kCommandSize;
  if (expect_ == Expect::Data) need = expectSize_ + device::kDataOverhead;
  if (expect_ == Expect::LargeData)
    need = std::min(expectSize_ - data_.size(), device::kChunkData) + device::kDataOverhead;
  return need > in_.size() ? need - in_.size() : 1;
}

bool Session::readCommand(const std::uint8_t* p) {
  // A command is accepted only with the two fixed leading bytes, the command guard word at offset
  // 4 and, at offset 14, the 16-bit sum of the first 14 bytes.
  return p[0] == 0x55 && p[1] == 0xAA && getU16(p + 4) == device::kCommandGuard &&
         getU16(p + 14) == device::sum16(p, 14);
}

bool Session::readDataPacket(const std::uint8_t* p, std::size_t size) {
  // A data packet must carry the manager header and this clock's own machine id at offset 2. size
  // payload bytes follow from offset 4, and after them comes the sum of everything before. Unlike
  // commands, kAnyMachine is not accepted here.
  return p[0] == device::kManagerHeader[0] && p[1] == device::kManagerHeader[1] &&
         getU16(p + 2) == clock_->options().machineId && getU16(p + 4 + size) == device::sum16(p, 4 + size);
}

void Session::receive(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  std::lock_guard lock(clock_->mutex());
  Stats& stats = clock_->stats();
  stats.bytesIn += size;
  // The silent fault swallows all input: bytes are counted but nothing is buffered or answered,
  // and the session does not close on its own.
  if (closed_ || clock_->options().faults.silent) return;
  in_.insert(in_.end(), data, data + size);

  std::vector<std::uint8_t> answer;
  // used marks how much of in_ has been consumed. Bytes are erased only once, after the loop, so p
  // stays valid while packets are parsed.
  std::size_t used = 0;
  while (!closed_) {
    const std::uint8_t* p = in_.data() + used;
    const std::size_t available = in_.size() - used;
    if (expect_ == Expect::Command) {
      if (available < device::kCommandSize) break;
      used += device::kCommandSize;
      if (!readCommand(p)) {
        closed_ = true;
        break;
      }
      const std::uint16_t machine = getU16(p + 2);
      // A command addressed to another machine id is consumed and skipped without an answer.
      if (machine != clock_->options().machineId && machine != device::kAnyMachine) continue;  // another clock's
      code_ = getU16(p + 6);
      parameter_ = getU32(p + 8);
      stage_ = 0;
      // The command is counted before the lock check, so attempts on a locked clock still show in
      // stats.
      ++stats.commands[code_];
      if (!authenticated_ && !allowedWhileLocked(code_)) {
        closed_ = true;
        break;
      }
      step(answer);
    } else {
      // One data packet, or the next chunk of large data.
      const std::size_t chunk = expect_ == Expect::Data ? expectSize_ : std::min(expectSize_ - data_.size(), device::kChunkData);
      if (available < chunk + device::kDataOverhead) break;
      used += chunk + device::kDataOverhead;
      if (!readDataPacket(p, chunk)) {
        closed_ = true;
        break;
      }
      data_.insert(data_.end(), p + 4, p + 4 + chunk);
      // Large data completes a stage only once all expectSize_ bytes have gathered, though each
      // chunk is checked and consumed on its own.
      if (expect_ == Expect::LargeData && data_.size() < expectSize_) continue;
      // Each finished data transfer moves the command to its next stage.
      ++stage_;
      step(answer);
    }
  }
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));

  // The dropAfterBytes fault cuts output at the limit. For example, limit 100 with 90 already sent
  // leaves room 10, so a 25-byte answer is cut to 10 and the session closes. An answer exactly
  // filling the room also closes, and once room is 0 even an empty answer closes.
  if (const auto limit = clock_->options().faults.dropAfterBytes) {
    const std::uint64_t room = *limit > sent_ ? *limit - sent_ : 0;
    if (answer.size() >= room) {
      answer.resize(static_cast<std::size_t>(room));
      closed_ = true;
    }
  }
  sent_ += answer.size();
  stats.bytesOut += answer.size();
  out.insert(out.end(), answer.begin(), answer.end());
}

void Session::step(std::vector<std::uint8_t>& out) {
  Clock& clock = *clock_;
  const device::FamilyLayout& layout = clock.layout();
  const bool refuse = refused(code_);
  const bool hasFaces = layout.hasFaces();
  // The wrongAnswer fault replies to that command's first stage with an ack and the settings as
  // large data, whatever was asked, and ends the command.
  if (stage_ == 0 && clock.options().faults.wrongAnswer == code_) {
    ack(out, code_);
    largeData(out, clock.settingsWire().data(), clock.settingsWire().size());
    return finish();
  }

  switch (code_) {
    case cmd::kProbe:
      ack(out, code_);
      return finish();

    case cmd::kVerifyPassword: {
      ack(out, code_);
      // A wrong password still gets an ack and a zero result; the session stays locked but open.
      const bool accepted = parameter_ == clock.options().password;
      if (accepted) authenticated_ = true;
      result(out, accepted ? 1 : 0);
      return finish();
    }

    case cmd::kDisable:
    case cmd::kEnable:
      ack(out, code_);
      result(out, refuse ? 0 : 1);
      return finish();

    case cmd::kReadModelCode: {
      ack(out, code_);
      std::uint8_t value[4];
      putU32(value, clock.modelCode());
      singleData(out, value, sizeof value);
      return finish();
    }

    case cmd::kReadSettings:
      ack(out, code_);
      largeData(out, clock.settingsWire().data(), clock.settingsWire().size());
      return finish();

    case cmd::kReadLogCapacity: {
      ack(out, code_);
      std::uint8_t value[4];
      // The reported capacity is one less than the attendance ring's size.
      putU32(value, static_cast<std::uint32_t>(layout.attendanceRing() - 1));
      largeData(out, value, sizeof value);
      return finish();
    }

    case cmd::kReadLogPositions: {
      ack(out, code_);
      std::uint8_t value[16];
      for (int i = 0; i < 4; ++i)
        putU32(value + 4 * i, clock.options().faults.hugePositions ? 0xFFFFFFF0u + i : clock.positions()[i]);
      largeData(out, value, sizeof value);
      return finish();
    }

    case cmd::kReadFaceIndex:
      // Without faces, the face commands break out of the switch and get the unknown-command
      // answer.
      if (!hasFaces) break;
      [[fallthrough]];
    case cmd::kReadSchedule:
    case cmd::kReadUserAttributes:
    case cmd::kReadUsers:
    case cmd::kReadFingerprintIndex:
    case cmd::kReadAttendanceLog:
    case cmd::kReadManagementLog: {
      // Stage 0 acknowledges and waits for a range packet. At stage 1, data_ holds the start at
      // offset 0 and the count at offset 4.
      if (stage_ == 0) {
        ack(out, code_);
        return expectData(device::kRangeSize);
      }
      const BlockType type = blockOf(code_);
      const bool logs = code_ == cmd::kReadAttendanceLog || code_ == cmd::kReadManagementLog;
      std::size_t size = 0;
      const std::uint8_t* bytes = blockRange(type, getU32(data_.data()), getU32(data_.data() + 4),
                                             logs || type == device::kScheduleBlock, &size);
      // An out-of-range request, or a log range larger than one data packet, closes the connection
      // without an answer. Logs go back as a single data packet and other tables as large data.
      if (bytes == nullptr || (logs && size > device::kChunkData)) {
        closed_ = true;
        return;
      }
      if (logs)
        singleData(out, bytes, size);
      else
        largeData(out, bytes, size);
      return finish();
    }

    case cmd::kReadFace:
      if (!hasFaces) break;
      [[fallthrough]];
    case cmd::kReadFingerprint: {
      if (stage_ == 0) {
        ack(out, code_);
        return expectData(device::kRangeSize);
      }
      // Only the first word of the range packet, the template index, is read.
      const std::uint32_t index = getU32(data_.data());
      const BlockType type = blockOf(code_);
      const device::BlockInfo& b = layout.block(type);
      bool present = false;
      if (index < b.capacity) {
        const std::uint8_t* memory = clock.memory().data();
        if (type == device::kFingerprintTemplatesBlock) {
          const device::BlockInfo& fpIndex = layout.block(device::kFingerprintIndexBlock);
          // A fingerprint counts as present when the first byte of its 4-byte slot in the
          // fingerprint index is non-zero. A face counts as present when the user slot at that
          // index is in use and has the face bit.
          present = index < fpIndex.capacity && memory[fpIndex.region + 4 * index] != 0;
        } else {
          const std::uint8_t* slot = memory + layout.block(device::kUsersBlock).region + index * clockdata::kUserSlotSize;
          present = !clockdata::user::isFree(slot) && (clockdata::user::status(slot) & clockdata::user::kFaceBit) != 0;
        }
      }
      present = present && !refuse;
      // The result comes first, and the template follows only when present. A refusal looks the
      // same as an empty slot.
      result(out, present ? 1 : 0);
      if (present) largeData(out, clock.memory().data() + b.region + std::uint64_t{index} * b.recordSize, b.recordSize);
      return finish();
    }

    case cmd::kWriteSettings:
      if (stage_ == 0) {
        ack(out, code_);
        // Settings arrive as large data of the fixed wire size. A refusal still takes them in
        // before answering zero.
        return expectLargeData(clockdata::kSettingsWireSize);
      }
      if (!refuse) clock.writeSettings(data_.data());
      result(out, refuse ? 0 : 1);
      return finish();

    case cmd::kWriteFaceIndex:
    case cmd::kWriteFace:
      if (!hasFaces) break;
      [[fallthrough]];
    case cmd::kWriteSchedule:
    case cmd::kWriteUserAttributes:
    case cmd::kWriteUsers:
    case cmd::kWriteFingerprintIndex:
    case cmd::kWriteFingerprint: {
      const BlockType type = blockOf(code_);
      const device::BlockInfo& b = layout.block(type);
      if (stage_ == 0) {
        ack(out, code_);
        return expectData(device::kRangeSize);
      }
      if (stage_ == 1) {
        rangeStart_ = getU32(data_.data());
        rangeCount_ = getU32(data_.data() + 4);
        std::size_t size = 0;
        // Schedule and user attributes come as one data packet, so a range larger than one chunk
        // closes the connection. Other tables come as large data of the range's byte size.
        const bool single = code_ == cmd::kWriteSchedule || code_ == cmd::kWriteUserAttributes;
        if (blockRange(type, rangeStart_, rangeCount_, type == device::kScheduleBlock, &size) == nullptr ||
            (single && size > device::kChunkData)) {
          closed_ = true;
          return;
        }
        return single ? expectData(size) : expectLargeData(size);
      }
      // Stage 2 holds exactly the checked byte count. A refusal takes the data in, then answers
      // zero without writing.
      if (!refuse) clock.write(b.region + std::uint64_t{rangeStart_} * b.recordSize, data_.data(), data_.size());
      result(out, refuse ? 0 : 1);
      return finish();
    }

    case cmd::kRequestHashes: {
      if (stage_ == 0) {
        ack(out, code_);
        // Every request count is logged in hashFlushes, even when it is then refused.
        clock.stats().hashFlushes.push_back(parameter_);
        const bool goAhead =
            !refuse && !clock.options().faults.hashOff && parameter_ <= device::kMaxHashRequests;
        std::uint8_t value[2];
        putU16(value, goAhead ? 1 : 0);
        singleData(out, value, sizeof value);
        // The go-ahead is a single data word. With no go-ahead, or a count of zero, the command
        // ends there; otherwise the requests follow as large data.
        if (!goAhead || parameter_ == 0) return finish();
        return expectLargeData(parameter_ * device::kHashRequestSize);
      }
      // Each request names a block type, a start and a count. Its digest fills the matching slot
      // of the answer, in request order.
      std::vector<std::uint8_t> answers(parameter_ * device::kHashSize);
      for (std::uint32_t i = 0; i < parameter_; ++i) {
        const std::uint8_t* request = data_.data() + i * device::kHashRequestSize;
        const std::uint32_t type = getU32(request);
        std::size_t size = 0;
        const std::uint8_t* bytes = nullptr;
        if (type < device::kBlockTypes) {
          const auto t = static_cast<BlockType>(type);
          // The block's byteUnits flag decides whether start and count are bytes or records.
          bytes = blockRange(t, getU32(request + 4), getU32(request + 8), layout.block(t).byteUnits, &size);
        }
        // A request outside the clock's memory hashes nothing.
        const device::BlockDigest digest = device::blockHash(bytes, bytes != nullptr ? size : 0);
        std::memcpy(answers.data() + i * device::kHashSize, digest.data(), digest.size());
      }
      clock.stats().hashRequests += parameter_;
      largeData(out, answers.data(), answers.size());
      return finish();
    }

    case cmd::kReadNameLengthLimit: {
      if (stage_ == 0) {
        ack(out, code_);
        // The nameLengthLimit fault value doubles as the support flag: zero gives a zero result
        // and ends the command.
        const bool supported = !refuse && clock.options().faults.nameLengthLimit != 0;
        result(out, supported ? 1 : 0);
        if (!supported) return finish();
        // When supported, the clock waits for a 4-byte data packet from the manager before sending
        // the limit.
        return expectData(4);
      }
      std::uint8_t value[4];
      putU32(value, clock.options().faults.nameLengthLimit);
      singleData(out, value, sizeof value);
      return finish();
    }

    case cmd::kSetTime:
      if (stage_ == 0) {
        ack(out, code_);
        result(out, refuse ? 0 : 1);
        // A refused time-set ends after the zero result. Otherwise the 4-byte time follows as data
        // and is applied with no further answer.
        if (refuse) return finish();
        return expectData(4);
      }
      clock.setClockTime(getU32(data_.data()));
      return finish();

    default:
      break;
  }
  // A command this clock does not know: acknowledged and refused.
  ack(out, code_);
  result(out, 0);
  finish();
}

}  // namespace clocksim
