// SPDX-License-Identifier: GPL-3.0-or-later
// One opened time clock: the operations through which the workflows read and
// write it. Every block read goes through the cache (chunks the clock reports
// unchanged come from the file, the rest from the clock and into the file);
// every write sends only the chunks holding changed records and updates the
// file to match. Reads and writes that walk a block report progress after
// each chunk (the sink may be null); reads report it as counts of records
// (jobs::Progress::reportCount), from 0 before the first exchange.
//
// Failures: devconn::DeviceException for the transport and for a clock that
// refuses (with the operation's own text), base::Exception for corrupted or
// foreign packets.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "device/cache.h"
#include "device/layout.h"
#include "device/protocol.h"

namespace devconn {
class Provider;
}
namespace jobs {
class Progress;
}

class TabroDevice {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // One bit per record (per byte for the schedule); set = differs from the
  // clock. Bits beyond the mask's size count as clear.
  using ChangeMask = std::vector<bool>;
  using Settings = std::array<std::uint8_t, clockdata::kSettingsSize>;

  // Counts a close on the provider.
  virtual ~TabroDevice();
  TabroDevice(const TabroDevice&) = delete;
  TabroDevice& operator=(const TabroDevice&) = delete;

  virtual std::shared_ptr<TabroDeviceDataCache> openCache(const std::filesystem::path& path) = 0;
  // Sets the fetch bits of the flagged blocks (refresh::k...) by comparing
  // the clock's block hashes with the file's; never fills any data.
  virtual void refreshCache(TabroDeviceDataCache& cache, std::uint32_t flags);
  virtual void disable();
  virtual void enable();
  // Aborts the provider's connection, so that a blocked exchange returns.
  virtual void close();
  virtual bool verifyPassword(std::uint32_t password);
  virtual void readSettings(Settings& settings);
  // The log ring's maximum index.
  virtual std::uint32_t readLogCapacity();
  // Where the two log rings start and end, as the clock answers (ring
  // indexes; the end is where its next record goes).
  struct LogPositions {
    std::uint32_t attendanceStart = 0;
    std::uint32_t attendanceEnd = 0;
    std::uint32_t managementStart = 0;
    std::uint32_t managementEnd = 0;
  };
  virtual LogPositions readLogPositions();
  // The ring's entries from its start to its end position, oldest first.
  virtual Bytes readAttendanceLog(TabroDeviceDataCache& cache, jobs::Progress* progress);
  virtual Bytes readManagementLog(TabroDeviceDataCache& cache, jobs::Progress* progress);
  virtual Bytes readSchedule(TabroDeviceDataCache& cache, jobs::Progress* progress);
  // False when the clock has no template at that index (nothing written).
  virtual bool readFingerprint(TabroDeviceDataCache& cache, std::uint8_t* buffer, std::uint32_t index);
  virtual Bytes readUsers(TabroDeviceDataCache& cache, jobs::Progress* progress);
  virtual Bytes readFingerprintIndex(TabroDeviceDataCache& cache, jobs::Progress* progress);
  // Chunks without a used user slot (userMask) are left zero.
  virtual Bytes readUserAttributes(TabroDeviceDataCache& cache, const ChangeMask& userMask, jobs::Progress* progress);
  // One template per set bit of faceMask, in slot order (slots from the face
  // capacity on stay zero).
  virtual Bytes readFaces(TabroDeviceDataCache& cache, const ChangeMask& faceMask, jobs::Progress* progress);
  virtual Bytes readFaceIndex(TabroDeviceDataCache& cache, jobs::Progress* progress);
  virtual void writeSettings(const Settings& settings);
  virtual void writeSchedule(TabroDeviceDataCache& cache, const Bytes& schedule, const ChangeMask& mask,
                             jobs::Progress* progress);
  virtual void writeUsers(TabroDeviceDataCache& cache, const Bytes& users, const ChangeMask& mask,
                          jobs::Progress* progress);
  virtual void writeUserAttributes(TabroDeviceDataCache& cache, const Bytes& records, const ChangeMask& mask,
                                   jobs::Progress* progress);
  virtual void writeFingerprintIndex(TabroDeviceDataCache& cache, const Bytes& entries, const ChangeMask& mask,
                                     jobs::Progress* progress);
  virtual void writeFingerprint(TabroDeviceDataCache& cache, const std::uint8_t* fingerprint, std::uint32_t index);
  // Templates by face slot; mask bit i sends template i.
  virtual void writeFaces(TabroDeviceDataCache& cache, const Bytes& templates, const ChangeMask& mask,
                          jobs::Progress* progress);
  virtual void writeFaceIndex(TabroDeviceDataCache& cache, const Bytes& entries, const ChangeMask& mask,
                              jobs::Progress* progress);
  virtual void setTime(const device::LocalTime& time);

  std::uint32_t modelCode() const { return modelCode_; }
  std::uint16_t machineId() const { return session_.machineId(); }
  bool hashEnabled() const { return (modelCode_ & device::kHashOffBit) == 0; }
  const device::FamilyLayout& layout() const { return layout_; }

  // A bit per user slot whose user ID is not -1.
  static ChangeMask userMask(const Bytes& users);
  // A bit per used user slot with the face-enrolled status bit.
  static ChangeMask faceMask(const Bytes& users);

 protected:
  TabroDevice(const device::FamilyLayout& layout, std::shared_ptr<devconn::Provider> provider, std::uint16_t machineId,
              std::uint32_t modelCode);

  device::CommandSession& session() { return session_; }
  // Throws base::Exception "Invalid parameter." for a cache of another family.
  void checkCache(const TabroDeviceDataCache& cache) const;

 private:
  Bytes readRange(TabroDeviceDataCache& cache, device::BlockType type, std::uint16_t command, const ChangeMask* userMask,
                  jobs::Progress* progress);
  Bytes readRing(TabroDeviceDataCache& cache, device::BlockType type, std::uint16_t command, jobs::Progress* progress);
  void writeRange(TabroDeviceDataCache& cache, device::BlockType type, std::uint16_t command, const Bytes& data,
                  const ChangeMask& mask, const char16_t* failure, jobs::Progress* progress);
  void resultOrFail(const char16_t* failure);

  const device::FamilyLayout& layout_;
  device::CommandSession session_;
  const std::uint32_t modelCode_;
};

class TabroDeviceM640 : public TabroDevice {
 public:
  TabroDeviceM640(std::shared_ptr<devconn::Provider> provider, std::uint16_t machineId, std::uint32_t modelCode);
  std::shared_ptr<TabroDeviceDataCache> openCache(const std::filesystem::path& path) override;
};

// No face blocks: the face operations never talk to the clock.
class TabroDeviceM210 : public TabroDevice {
 public:
  TabroDeviceM210(std::shared_ptr<devconn::Provider> provider, std::uint16_t machineId, std::uint32_t modelCode);
  std::shared_ptr<TabroDeviceDataCache> openCache(const std::filesystem::path& path) override;
  Bytes readFaces(TabroDeviceDataCache& cache, const ChangeMask& faceMask, jobs::Progress* progress) override;
  Bytes readFaceIndex(TabroDeviceDataCache& cache, jobs::Progress* progress) override;
  void writeFaces(TabroDeviceDataCache& cache, const Bytes& templates, const ChangeMask& mask,
                  jobs::Progress* progress) override;
  void writeFaceIndex(TabroDeviceDataCache& cache, const Bytes& entries, const ChangeMask& mask,
                      jobs::Progress* progress) override;
};

// Finds out which clock answers on the provider and opens it as its family:
// probe, model code, and for the M210 the name length limit. Throws
// devconn::DeviceException "Error checking device status" /
// "Error checking device compatibility", DeviceIncompatibleException
// "Unknown device model" / "Name length limit does not match", or the
// protocol's failures.
std::unique_ptr<TabroDevice> openClock(std::shared_ptr<devconn::Provider> provider);
