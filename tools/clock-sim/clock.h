// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated time clock of either family: its memory (laid out as the
// family's cache regions, so block hashes are taken over the same bytes),
// its settings, log positions and time, kept in a state file that survives
// restarts, and the faults it can be told to show. Sessions (one per
// connection) run the command protocol against it under its mutex.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "device/layout.h"
#include "device/protocol.h"

namespace clocksim {

enum class Family { M210, M640 };
const device::FamilyLayout& layoutOf(Family family);

struct Faults {
  // The model code carries the hash-off bit and 0x0312 is refused.
  bool hashOff = false;
  // Reported instead of the family's model code (the hash-off bit is still
  // added with hashOff).
  std::optional<std::uint32_t> modelCode;
  // Answered to 0x0313; 0 refuses the query (result code 0).
  std::uint32_t nameLengthLimit = 4;
  // Commands answered with result code 0 (a write is then not applied).
  std::set<std::uint16_t> refused;
  // A connection is dropped once the clock has sent this many bytes on it.
  std::optional<std::uint64_t> dropAfterBytes;
  // Accepts connections and never answers.
  bool silent = false;
  // This command is acknowledged and then answered with another command's
  // answer (the settings as large data).
  std::optional<std::uint16_t> wrongAnswer;
  // The log positions lie far outside the rings.
  bool hugePositions = false;
};

struct ClockOptions {
  Family family = Family::M640;
  std::uint64_t uniqueId = 0;
  std::uint16_t machineId = 1;
  // The communication password; 0 for none.
  std::uint32_t password = 0;
  Faults faults;
};

// What a generated clock holds.
struct SeedOptions {
  std::uint64_t seed = 1;
  unsigned users = 50;  // at most 1000
  unsigned days = 90;   // of punches, up to and including the last day
  device::LocalTime lastDay{2024, 6, 30};
  // Every user with as many fingerprints as the index holds (5 on the M640,
  // 1 on the M210) and, on the M640, a face for every slot that can have one.
  bool full = false;
};

// Counters of one clock, for tests and the benchmark.
struct Stats {
  std::map<std::uint16_t, std::uint64_t> commands;  // by command code
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t hashRequests = 0;
  std::vector<std::uint32_t> hashFlushes;  // the request count of every 0x0312
  std::uint64_t connections = 0;
};

class Clock {
 public:
  // An empty clock (no users, empty logs, default settings) without a file.
  explicit Clock(ClockOptions options);
  // Loads the clock from its state file; when the file does not exist the
  // clock is generated from `seed` (or left empty without one) and the file
  // written. Raises std::runtime_error for an unreadable or foreign file.
  Clock(ClockOptions options, const std::filesystem::path& stateFile, const std::optional<SeedOptions>& seed);
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  const ClockOptions& options() const { return options_; }
  const device::FamilyLayout& layout() const { return layout_; }
  std::uint32_t modelCode() const;

  // Everything below is called with mutex() held.
  std::mutex& mutex() { return mutex_; }
  const std::vector<std::uint8_t>& memory() const { return memory_; }
  std::uint8_t* block(device::BlockType type) { return memory_.data() + layout_.block(type).region; }
  const std::array<std::uint8_t, clockdata::kSettingsWireSize>& settingsWire() const { return settings_; }
  // Attendance start, end, management start, end.
  const std::array<std::uint32_t, 4>& positions() const { return positions_; }
  std::int64_t timeOffset() const { return timeOffset_; }
  Stats& stats() { return stats_; }

  // Changes the memory (and the file).
  void write(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  void writeSettings(const std::uint8_t* wire);
  void setPositions(const std::array<std::uint32_t, 4>& positions);
  // The clock's time as seconds since 2000-01-01: the host's local time
  // shifted by the offset that 0x0314 set.
  void setClockTime(std::uint32_t seconds);
  std::uint32_t clockTime() const;

  // Appends records to a log ring as the clock does when someone punches or
  // a manager acts: the end moves on, the start follows when the ring is full.
  void appendAttendance(std::uint32_t time, std::uint32_t word);
  void appendManagement(std::uint32_t time, std::uint32_t managerWord, std::uint32_t targetWord);

  // Fills the clock with generated data (users, attributes, indexes,
  // templates, schedule, both logs, settings), replacing what it held.
  void generate(const SeedOptions& seed);

 private:
  void saveHeader();
  void saveAll();
  void appendRing(device::BlockType type, std::size_t first, const std::uint8_t* record);

  ClockOptions options_;
  const device::FamilyLayout& layout_;
  std::mutex mutex_;
  std::vector<std::uint8_t> memory_;
  std::array<std::uint8_t, clockdata::kSettingsWireSize> settings_{};
  std::array<std::uint32_t, 4> positions_{};
  std::int64_t timeOffset_ = 0;
  std::filesystem::path file_;
  Stats stats_;
};

// The local time of the host as a clock time value.
std::uint32_t hostClockTime();

}  // namespace clocksim
