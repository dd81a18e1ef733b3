// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/tabro_device.h"

#include <algorithm>
#include <cstring>

#include "base/exceptions.h"
#include "devconn/provider.h"
#include "device/block_hash.h"
#include "device/devmodel_m210/cache.h"
#include "device/devmodel_m640/cache.h"
#include "jobs/progress.h"

using device::BlockInfo;
using device::BlockType;
namespace cmd = device::cmd;

namespace {

// Forwards the fraction as a float; a null sink means the caller wants no progress, so every
// helper here tolerates it.
void report(jobs::Progress* progress, double fraction) {
  if (progress != nullptr) progress->report(static_cast<float>(fraction));
}

// done of total records of a read, for a sink that says the counts.
void reportRecords(jobs::Progress* progress, std::size_t done, std::size_t total) {
  // Reports a count pair instead of a fraction, so the reads can show "done of total" records.
  if (progress != nullptr) progress->reportCount(done, total);
}

// Raises the same "Invalid parameter." exception that clockSeconds raises for a bad date, so
// callers see one failure for any argument outside what the layout allows.
[[noreturn]] void invalidParameter() { throw base::Exception(u"Invalid parameter."); }

// The range is clipped to the mask, so a short mask counts as unset past its end. For example,
// with a mask of 10 entries, start 8 and count 5, only entries 8 and 9 are checked; a start of 12
// gives false.
bool anySet(const TabroDevice::ChangeMask& mask, std::size_t start, std::size_t count) {
  const std::size_t end = std::min(start + count, mask.size());
  for (std::size_t i = start; i < end; ++i)
    if (mask[i]) return true;
  return false;
}

std::size_t countSet(const TabroDevice::ChangeMask& mask) {
  return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), true));
}

}  // namespace

// The layout picks the family's blocks; the session stamps machineId into every packet it sends.
TabroDevice::TabroDevice(const device::FamilyLayout& layout, std::shared_ptr<devconn::Provider> provider,
                         std::uint16_t machineId, std::uint32_t modelCode)
    : layout_(layout), session_(std::move(provider), machineId), modelCode_(modelCode) {}

TabroDevice::~TabroDevice() {
  // The provider is closed only if one was given; close() below uses abort instead.
  if (session_.provider()) session_.provider()->close();
}

void TabroDevice::checkCache(const TabroDeviceDataCache& cache) const {
  // Compares the layout objects by address, not content, so a cache opened for another family's
  // layout is refused before any exchange.
  if (&cache.layout() != &layout_) invalidParameter();
}

void TabroDevice::resultOrFail(const char16_t* failure) {
  // Any nonzero result code counts as success here, and code 0 raises the given message.
  if (session_.receiveResult().code == 0) throw devconn::DeviceException(failure);
}

// Block hashes --------------------------------------------------------------

void TabroDevice::refreshCache(TabroDeviceDataCache& cache, std::uint32_t flags) {
  // Recomputes, for each selected block, one fetch bit per chunk by asking the clock for hashes of
  // its chunks and comparing them with hashes of the cache file's bytes.
  checkCache(cache);
  const bool hashing = hashEnabled();

  // Entry i of pending names the block and chunk of the i-th 12-byte request in requests, so the
  // i-th 16-byte answer can be matched back to it.
  struct Pending {
    BlockType type;
    std::size_t chunk;
  };
  std::vector<Pending> pending;
  std::vector<std::uint8_t> requests;

  // The clock's answer to each pending request decides its fetch bit: equal
  // to the hash of the file's copy clears it, anything else sets it.
  auto check = [&](const Pending& p, const std::uint8_t* answer) {
    const BlockInfo& b = layout_.block(p.type);
    bool changed = true;
    // With no file, or a failed read, changed stays true and the chunk is fetched.
    if (cache.hasFile()) {
      // The local hash covers the chunk's records as bytes, e.g. 32 records of 8 bytes hash 256
      // bytes at the chunk's place in the block's region.
      std::vector<std::uint8_t> bytes(b.chunkCount(p.chunk) * b.recordSize);
      if (cache.read(b.region + b.chunkStart(p.chunk) * b.recordSize, bytes.data(), bytes.size())) {
        const device::BlockDigest local = device::blockHash(bytes.data(), bytes.size());
        changed = std::memcmp(local.data(), answer, local.size()) != 0;
      }
    }
    cache.fetchBits(p.type)[p.chunk] = changed;
  };

  // One hashing exchange, in this order: command with the request count as parameter, a 2-byte go
  // word that must be 1, the requests as large data, then count 16-byte digests as large data in
  // request order.
  auto flush = [&] {
    const auto count = static_cast<std::uint32_t>(pending.size());
    session_.sendCommand(cmd::kRequestHashes, count);
    std::uint8_t go[2];
    session_.receiveData(go, sizeof go);
    if (clockdata::getU16(go) != 1) throw devconn::DeviceException(u"Data hashing failed");
    session_.sendLargeData(requests.data(), requests.size());
    // For a full batch of 64 requests this is 1024 bytes.
    std::vector<std::uint8_t> answers(count * device::kHashSize);
    session_.receiveLargeData(answers.data(), answers.size());
    for (std::size_t i = 0; i < pending.size(); ++i) check(pending[i], answers.data() + i * device::kHashSize);
    // Both lists are emptied together so the next batch's answers again start at index 0.
    pending.clear();
    requests.clear();
  };

  for (BlockType type : device::kRefreshOrder) {
    const BlockInfo& b = layout_.block(type);
    // Blocks not selected by flags, or with no capacity, keep whatever fetch bits they had.
    if ((flags & b.flag) == 0 || b.capacity == 0) continue;
    // Bits start equal to the hashing switch; with hashing on, every chunk queued below is then
    // decided again by check during a flush.
    cache.fetchBits(type).assign(b.chunks(), hashing);
    if (!hashing) continue;
    // Blocks flagged byteUnits are addressed in bytes, others in records. For example, chunk start
    // 32 with 8-byte records is sent as 256 in bytes, or as 32 in records.
    const std::size_t unit = b.byteUnits ? b.recordSize : 1;
    for (std::size_t k = 0; k < b.chunks(); ++k) {
      std::uint8_t request[device::kHashRequestSize];
      // Request layout: block type, start and count, each a 32-bit word, 12 bytes in all.
      clockdata::putU32(request, type);
      clockdata::putU32(request + 4, static_cast<std::uint32_t>(b.chunkStart(k) * unit));
      clockdata::putU32(request + 8, static_cast<std::uint32_t>(b.chunkCount(k) * unit));
      requests.insert(requests.end(), request, request + sizeof request);
      pending.push_back({type, k});
      // Flushing at kMaxHashRequests keeps every batch within the clock's limit of 64 requests.
      if (pending.size() == device::kMaxHashRequests) flush();
    }
  }
  // Sends the requests left over after the last full batch.
  if (hashing) flush();
}

// Simple commands -------------------------------------------------------------

void TabroDevice::disable() {
  session_.sendCommand(cmd::kDisable);
  resultOrFail(u"Failed to disable device");
}

void TabroDevice::enable() {
  session_.sendCommand(cmd::kEnable);
  resultOrFail(u"Failed to enable device");
}

void TabroDevice::close() {
  if (session_.provider()) session_.provider()->abort();
}

// Only result code 1 means the password was accepted; other nonzero codes give false, unlike
// resultOrFail.
bool TabroDevice::verifyPassword(std::uint32_t password) {
  session_.sendCommand(cmd::kVerifyPassword, password);
  return session_.receiveResult().code == 1;
}

void TabroDevice::readSettings(Settings& settings) {
  // The settings travel in a fixed-size wire form and are converted into settings' storage after
  // the read.
  std::uint8_t wire[clockdata::kSettingsWireSize];
  session_.sendCommand(cmd::kReadSettings);
  session_.receiveLargeData(wire, sizeof wire);
  clockdata::settings::fromWire(wire, settings.data());
}

void TabroDevice::writeSettings(const Settings& settings) {
  std::uint8_t wire[clockdata::kSettingsWireSize];
  clockdata::settings::toWire(settings.data(), wire);
  session_.sendCommand(cmd::kWriteSettings);
  session_.sendLargeData(wire, sizeof wire);
  resultOrFail(u"Failed to save configuration");
}

// The capacity comes back as one 4-byte word in large-data form.
std::uint32_t TabroDevice::readLogCapacity() {
  std::uint8_t value[4];
  session_.sendCommand(cmd::kReadLogCapacity);
  session_.receiveLargeData(value, sizeof value);
  return clockdata::getU32(value);
}

TabroDevice::LogPositions TabroDevice::readLogPositions() {
  std::uint8_t positions[16];
  session_.sendCommand(cmd::kReadLogPositions);
  session_.receiveLargeData(positions, sizeof positions);
  // Four 32-bit words: readRing takes the first pair as the attendance log's start and end, and
  // the pair at offset 8 for the management log.
  return {clockdata::getU32(positions), clockdata::getU32(positions + 4), clockdata::getU32(positions + 8),
          clockdata::getU32(positions + 12)};
}

void TabroDevice::setTime(const device::LocalTime& time) {
  // Checked before anything is sent, so that a bad date leaves the clock idle.
  std::uint8_t value[4];
  clockdata::putU32(value, device::clockSeconds(time));
  session_.sendCommand(cmd::kSetTime);
  resultOrFail(u"Failed to set device time");
  // The value goes only after a nonzero result, so a refused command throws and the time is never
  // sent.
  session_.sendData(value, sizeof value);
}

// Reads ------------------------------------------------------------------------

TabroDevice::Bytes TabroDevice::readRange(TabroDeviceDataCache& cache, BlockType type, std::uint16_t command,
                                          const ChangeMask* userMask, jobs::Progress* progress) {
  checkCache(cache);
  const BlockInfo& b = layout_.block(type);
  // Zero-filled at the block's full size; chunks that are skipped stay zero.
  Bytes result(b.bytes(), 0);
  // Only chunks that have fetch bits are read, so a block whose bits were never set yields all
  // zeros.
  const std::size_t chunks = std::min(cache.fetchBits(type).size(), b.chunks());
  // Said before the first exchange, so that a slow link shows at once what
  // is being read.
  reportRecords(progress, 0, b.capacity);
  for (std::size_t k = 0; k < chunks; ++k) {
    const std::size_t start = b.chunkStart(k);
    const std::size_t count = b.chunkCount(k);
    // A chunk without a user is done without an exchange.
    if (userMask == nullptr || anySet(*userMask, start, count)) {
      std::uint8_t* target = result.data() + start * b.recordSize;
      const std::size_t size = count * b.recordSize;
      const std::uint64_t offset = b.region + start * b.recordSize;
      // A chunk comes from the clock when its fetch bit asks for it or the cache cannot supply it;
      // fetched bytes are written back to the cache.
      if (cache.mustFetch(type, k) || !cache.read(offset, target, size)) {
        session_.sendCommand(command);
        // This range is in records (first record, record count), unlike readRing's byte range.
        session_.sendRange(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count));
        session_.receiveLargeData(target, size);
        cache.write(offset, target, size);
      }
    }
    // Progress advances for skipped chunks too, so it always ends at the block's capacity.
    reportRecords(progress, start + count, b.capacity);
  }
  return result;
}

TabroDevice::Bytes TabroDevice::readRing(TabroDeviceDataCache& cache, BlockType type, std::uint16_t command,
                                         jobs::Progress* progress) {
  checkCache(cache);
  const BlockInfo& b = layout_.block(type);
  std::uint8_t positions[16];
  session_.sendCommand(cmd::kReadLogPositions);
  session_.receiveLargeData(positions, sizeof positions);
  // The attendance log uses the first pair of positions, every other block the pair at offset 8.
  const std::size_t first = type == device::kAttendanceLogBlock ? 0 : 8;
  const std::size_t start = clockdata::getU32(positions + first);
  const std::size_t end = clockdata::getU32(positions + first + 4);
  // The ring's length is the block's capacity in records.
  const std::size_t ring = b.capacity;
  // Positions outside the ring would walk outside its region.
  if (start >= ring || end >= ring) throw base::Exception(u"[DEVCONN ] Invalid log positions.");
  // Records from start up to end, wrapping. For example, ring 1000, start 900 and end 100 give 100
  // + 1000 - 900 = 200; start equal to end gives 0 and an empty result.
  const std::size_t total = end >= start ? end - start : end + ring - start;

  Bytes result(total * b.recordSize);
  // Holds one whole chunk, the unit the clock is asked for and the cache is filled with.
  std::vector<std::uint8_t> chunk(b.chunkRecords * b.recordSize);
  reportRecords(progress, 0, total);
  std::size_t i = start;
  for (std::size_t done = 0; done < total;) {
    // First record of the chunk holding i: with 64 records per chunk and i = 900, g is 896.
    const std::size_t g = i / b.chunkRecords * b.chunkRecords;
    // Caps the last chunk at the ring's end when capacity is not a multiple of the chunk size.
    const std::size_t chunkEnd = std::min(g + b.chunkRecords, ring);
    // Continuing the example, chunkEnd 960 and 200 records left give take = 60, the rest of this
    // chunk.
    const std::size_t take = std::min(total - done, chunkEnd - i);
    std::uint8_t* target = result.data() + done * b.recordSize;
    // The fetch bit is looked up by chunk index, while a cache hit copies only the records
    // actually needed.
    if (cache.mustFetch(type, g / b.chunkRecords) ||
        !cache.read(b.region + i * b.recordSize, target, take * b.recordSize)) {
      const std::size_t bytes = (chunkEnd - g) * b.recordSize;
      session_.sendCommand(command);
      // Here the range is in bytes, the whole chunk from its first byte, and the answer is a
      // single data packet rather than large data.
      session_.sendRange(static_cast<std::uint32_t>(g * b.recordSize), static_cast<std::uint32_t>(bytes));
      session_.receiveData(chunk.data(), bytes);
      cache.write(b.region + g * b.recordSize, chunk.data(), bytes);
      // Only the slice from i onward is kept in the result; the full chunk went to the cache.
      std::memcpy(target, chunk.data() + (i - g) * b.recordSize, take * b.recordSize);
    }
    done += take;
    reportRecords(progress, done, total);
    i += take;
    // Wraps to the ring's start, so a wrapped log comes out oldest first.
    if (i == ring) i = 0;
  }
  return result;
}

TabroDevice::Bytes TabroDevice::readAttendanceLog(TabroDeviceDataCache& cache, jobs::Progress* progress) {
  return readRing(cache, device::kAttendanceLogBlock, cmd::kReadAttendanceLog, progress);
}

TabroDevice::Bytes TabroDevice::readManagementLog(TabroDeviceDataCache& cache, jobs::Progress* progress) {
  return readRing(cache, device::kManagementLogBlock, cmd::kReadManagementLog, progress);
}

TabroDevice::Bytes TabroDevice::readSchedule(TabroDeviceDataCache& cache, jobs::Progress* progress) {
  return readRange(cache, device::kScheduleBlock, cmd::kReadSchedule, nullptr, progress);
}

TabroDevice::Bytes TabroDevice::readUsers(TabroDeviceDataCache& cache, jobs::Progress* progress) {
  return readRange(cache, device::kUsersBlock, cmd::kReadUsers, nullptr, progress);
}

TabroDevice::Bytes TabroDevice::readFingerprintIndex(TabroDeviceDataCache& cache, jobs::Progress* progress) {
  return readRange(cache, device::kFingerprintIndexBlock, cmd::kReadFingerprintIndex, nullptr, progress);
}

TabroDevice::Bytes TabroDevice::readUserAttributes(TabroDeviceDataCache& cache, const ChangeMask& userMask,
                                                   jobs::Progress* progress) {
  // Only chunks holding at least one set bit of userMask are read.
  return readRange(cache, device::kUserAttributesBlock, cmd::kReadUserAttributes, &userMask, progress);
}

TabroDevice::Bytes TabroDevice::readFaceIndex(TabroDeviceDataCache& cache, jobs::Progress* progress) {
  return readRange(cache, device::kFaceIndexBlock, cmd::kReadFaceIndex, nullptr, progress);
}

bool TabroDevice::readFingerprint(TabroDeviceDataCache& cache, std::uint8_t* buffer, std::uint32_t index) {
  checkCache(cache);
  const BlockInfo& b = layout_.block(device::kFingerprintTemplatesBlock);
  if (index >= b.capacity) invalidParameter();
  // Widened to 64 bits so index times record size cannot wrap in 32 bits.
  const std::uint64_t offset = b.region + std::uint64_t{index} * b.recordSize;
  Bytes fingerprint(b.recordSize);
  // The fetch bit is looked up by the template index itself.
  if (!cache.mustFetch(device::kFingerprintTemplatesBlock, index) &&
      cache.read(offset, fingerprint.data(), fingerprint.size())) {
    std::memcpy(buffer, fingerprint.data(), fingerprint.size());
    return true;
  }
  session_.sendCommand(cmd::kReadFingerprint);
  session_.sendRange(index, 1);
  // A zero result means the clock has no template there: no data follows and the cache is left as
  // it was.
  if (session_.receiveResult().code == 0) return false;
  session_.receiveLargeData(fingerprint.data(), fingerprint.size());
  cache.write(offset, fingerprint.data(), fingerprint.size());
  std::memcpy(buffer, fingerprint.data(), fingerprint.size());
  return true;
}

TabroDevice::Bytes TabroDevice::readFaces(TabroDeviceDataCache& cache, const ChangeMask& faceMask,
                                          jobs::Progress* progress) {
  checkCache(cache);
  const BlockInfo& b = layout_.block(device::kFaceTemplatesBlock);
  // The result packs only the selected faces, in mask order.
  const std::size_t count = countSet(faceMask);
  Bytes result(count * b.recordSize, 0);
  reportRecords(progress, 0, count);
  std::size_t k = 0;
  for (std::size_t i = 0; i < faceMask.size(); ++i) {
    if (!faceMask[i]) continue;
    // A selected slot beyond capacity stays zero but still takes its place, keeping the result
    // aligned with the set bits.
    if (i < b.capacity) {
      std::uint8_t* target = result.data() + k * b.recordSize;
      const std::uint64_t offset = b.region + i * b.recordSize;
      if (cache.mustFetch(device::kFaceTemplatesBlock, i) || !cache.read(offset, target, b.recordSize)) {
        session_.sendCommand(cmd::kReadFace);
        session_.sendRange(static_cast<std::uint32_t>(i), 1);
        // The clock's result comes before the template's data.
        resultOrFail(u"Failed to get face data");
        session_.receiveLargeData(target, b.recordSize);
        cache.write(offset, target, b.recordSize);
      }
    }
    ++k;
    reportRecords(progress, k, count);
  }
  return result;
}

// Writes -----------------------------------------------------------------------

void TabroDevice::writeRange(TabroDeviceDataCache& cache, BlockType type, std::uint16_t command, const Bytes& data,
                             const ChangeMask& mask, const char16_t* failure, jobs::Progress* progress) {
  checkCache(cache);
  const BlockInfo& b = layout_.block(type);
  const std::size_t total = data.size() / b.recordSize;
  // The data must be whole records, no more than the block's capacity.
  if (total > b.capacity || data.size() % b.recordSize != 0) invalidParameter();
  // These three blocks go as chunked large data; the others as one data packet per chunk.
  const bool large = type == device::kUsersBlock || type == device::kFingerprintIndexBlock ||
                     type == device::kFaceIndexBlock;
  for (std::size_t start = 0; start < total; start += b.chunkRecords) {
    const std::size_t count = std::min(b.chunkRecords, total - start);
    // Chunks with no set bit in mask are neither sent nor written to the cache.
    if (anySet(mask, start, count)) {
      const std::uint8_t* chunk = data.data() + start * b.recordSize;
      const std::size_t size = count * b.recordSize;
      session_.sendCommand(command);
      // The range is in records, as in readRange.
      session_.sendRange(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count));
      if (large)
        session_.sendLargeData(chunk, size);
      else
        session_.sendData(chunk, size);
      const device::Result result = session_.receiveResult();
      // The result is always read to keep the stream in step, but the schedule's code is never
      // checked, so a null failure text is never used.
      if (type != device::kScheduleBlock && result.code == 0) throw devconn::DeviceException(failure);
      // The cache gets the chunk only after the clock has answered, keeping it equal to what was
      // sent.
      cache.write(b.region + start * b.recordSize, chunk, size);
    }
    // With no records the loop never runs, so nothing is reported and nothing is divided by zero.
    report(progress, static_cast<double>(start + count) / static_cast<double>(total));
  }
}

void TabroDevice::writeSchedule(TabroDeviceDataCache& cache, const Bytes& schedule, const ChangeMask& mask,
                                jobs::Progress* progress) {
  writeRange(cache, device::kScheduleBlock, cmd::kWriteSchedule, schedule, mask, nullptr, progress);
}

void TabroDevice::writeUsers(TabroDeviceDataCache& cache, const Bytes& users, const ChangeMask& mask,
                             jobs::Progress* progress) {
  writeRange(cache, device::kUsersBlock, cmd::kWriteUsers, users, mask, u"Failed to set user information", progress);
}

void TabroDevice::writeUserAttributes(TabroDeviceDataCache& cache, const Bytes& records, const ChangeMask& mask,
                                      jobs::Progress* progress) {
  writeRange(cache, device::kUserAttributesBlock, cmd::kWriteUserAttributes, records, mask,
             u"Failed to set user information", progress);
}

void TabroDevice::writeFingerprintIndex(TabroDeviceDataCache& cache, const Bytes& entries, const ChangeMask& mask,
                                        jobs::Progress* progress) {
  writeRange(cache, device::kFingerprintIndexBlock, cmd::kWriteFingerprintIndex, entries, mask,
             u"Failed to set fingerprint data", progress);
}

void TabroDevice::writeFaceIndex(TabroDeviceDataCache& cache, const Bytes& entries, const ChangeMask& mask,
                                 jobs::Progress* progress) {
  writeRange(cache, device::kFaceIndexBlock, cmd::kWriteFaceIndex, entries, mask, u"Failed to set fingerprint data",
             progress);
}

void TabroDevice::writeFingerprint(TabroDeviceDataCache& cache, const std::uint8_t* fingerprint, std::uint32_t index) {
  checkCache(cache);
  const BlockInfo& b = layout_.block(device::kFingerprintTemplatesBlock);
  if (index >= b.capacity) invalidParameter();
  session_.sendCommand(cmd::kWriteFingerprint);
  session_.sendRange(index, 1);
  session_.sendLargeData(fingerprint, b.recordSize);
  // The result is read after the template's data, and the cache is written only on success.
  resultOrFail(u"Failed to set fingerprint data");
  cache.write(b.region + std::uint64_t{index} * b.recordSize, fingerprint, b.recordSize);
}

void TabroDevice::writeFaces(TabroDeviceDataCache& cache, const Bytes& templates, const ChangeMask& mask,
                             jobs::Progress* progress) {
  checkCache(cache);
  const BlockInfo& b = layout_.block(device::kFaceTemplatesBlock);
  const std::size_t count = templates.size() / b.recordSize;
  // Same rule as writeRange: whole records, at most capacity.
  if (count > b.capacity || templates.size() % b.recordSize != 0) invalidParameter();
  for (std::size_t i = 0; i < count; ++i) {
    // A mask shorter than the templates leaves the rest unsent.
    if (i < mask.size() && mask[i]) {
      const std::uint8_t* face = templates.data() + i * b.recordSize;
      session_.sendCommand(cmd::kWriteFace);
      session_.sendRange(static_cast<std::uint32_t>(i), 1);
      session_.sendLargeData(face, b.recordSize);
      resultOrFail(u"Failed to set face data");
      cache.write(b.region + i * b.recordSize, face, b.recordSize);
    }
    // Progress moves for every template, sent or not.
    report(progress, static_cast<double>(i + 1) / static_cast<double>(count));
  }
}

TabroDevice::ChangeMask TabroDevice::userMask(const Bytes& users) {
  // One entry per whole user slot; a trailing partial slot gets none.
  ChangeMask mask(users.size() / clockdata::kUserSlotSize);
  for (std::size_t i = 0; i < mask.size(); ++i)
    mask[i] = !clockdata::user::isFree(users.data() + i * clockdata::kUserSlotSize);
  return mask;
}

TabroDevice::ChangeMask TabroDevice::faceMask(const Bytes& users) {
  ChangeMask mask(users.size() / clockdata::kUserSlotSize);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const std::uint8_t* slot = users.data() + i * clockdata::kUserSlotSize;
    // Set for occupied slots whose status carries the face bit.
    mask[i] = !clockdata::user::isFree(slot) && (clockdata::user::status(slot) & clockdata::user::kFaceBit) != 0;
  }
  return mask;
}

// Families -----------------------------------------------------------------------

TabroDeviceM640::TabroDeviceM640(std::shared_ptr<devconn::Provider> provider, std::uint16_t machineId,
                                 std::uint32_t modelCode)
    : TabroDevice(devmodel_m640::kLayout, std::move(provider), machineId, modelCode) {}

// Caches for this family use the m640 cache type at the given path.
std::shared_ptr<TabroDeviceDataCache> TabroDeviceM640::openCache(const std::filesystem::path& path) {
  return std::make_shared<devmodel_m640::Cache>(path);
}

TabroDeviceM210::TabroDeviceM210(std::shared_ptr<devconn::Provider> provider, std::uint16_t machineId,
                                 std::uint32_t modelCode)
    : TabroDevice(devmodel_m210::kLayout, std::move(provider), machineId, modelCode) {}

// Caches for this family use the m210 cache type at the given path.
std::shared_ptr<TabroDeviceDataCache> TabroDeviceM210::openCache(const std::filesystem::path& path) {
  return std::make_shared<devmodel_m210::Cache>(path);
}

TabroDevice::Bytes TabroDeviceM210::readFaces(TabroDeviceDataCache&, const ChangeMask& faceMask,
                                              jobs::Progress* progress) {
  // No exchange: a zero-filled buffer of the same shape as the base class returns, one template
  // per set bit.
  Bytes faces(countSet(faceMask) * clockdata::kFaceTemplateSize, 0);
  report(progress, 1.0);
  return faces;
}

// No exchange; an empty face index is returned and progress is left at zero.
TabroDevice::Bytes TabroDeviceM210::readFaceIndex(TabroDeviceDataCache&, jobs::Progress* progress) {
  report(progress, 0.0);
  return {};
}

// Face templates are not sent; progress is reported as complete.
void TabroDeviceM210::writeFaces(TabroDeviceDataCache&, const Bytes&, const ChangeMask&, jobs::Progress* progress) {
  report(progress, 1.0);
}

// The face index is not sent; progress is reported as complete.
void TabroDeviceM210::writeFaceIndex(TabroDeviceDataCache&, const Bytes&, const ChangeMask&,
                                     jobs::Progress* progress) {
  report(progress, 1.0);
}
