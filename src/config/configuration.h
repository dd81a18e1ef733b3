// SPDX-License-Identifier: GPL-3.0-or-later
// The organization (company, groups, time clocks) and the program settings:
// one plain record, copied freely. Field names are the store's value names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace config {

// A moment as eight 16-bit fields: year, month, day of week, day, hour,
// minute, second, milliseconds (UTC).
struct SystemTime {
  std::uint16_t year = 0, month = 0, day_of_week = 0, day = 0, hour = 0, minute = 0, second = 0,
                milliseconds = 0;
  bool operator==(const SystemTime&) const = default;
};

struct GroupRecord {
  std::u16string name;  // never empty, no white space at either end
  std::u16string desc;
  std::int32_t id = 0;  // 0..32767, unique among the groups
  bool operator==(const GroupRecord&) const = default;
};

constexpr std::int32_t kNoGroup = -1;

struct ClockRecord {
  std::u16string name;          // never empty
  std::uint64_t unique_id = 0;  // unique among the clocks; fixed once added
  std::int32_t group = kNoGroup;
  std::int32_t device_id = 1;   // 1..255
  std::uint32_t password = 0;   // communication password, 0..99999999, 0 for none
  bool operator==(const ClockRecord&) const = default;
};

enum AutoDownloadPeriod : std::int32_t { kPeriodNone = 0, kPeriodDaily = 1, kPeriodWeekly = 2, kPeriodMonthly = 3 };

// Our own stand-in P2P server on the same machine, at the port every peer
// uses by default; a real deployment sets its server's address once.
constexpr std::uint32_t kDefaultServerAddress = 0x7F000001;  // 127.0.0.1
constexpr std::uint32_t kDefaultServerPort = 4000;
constexpr std::uint32_t kDefaultHistoryKeep = 24;
constexpr std::uint32_t kMaxHistoryKeep = 1000;

// When a clock needs attention. Kept in the store only, like history_keep.
struct HealthThresholds {
  std::uint32_t offline_hours = 24;       // offline for longer
  std::uint32_t offset_seconds = 60;      // its time off by more
  std::uint32_t loss_days = 14;           // fewer days before unarchived records are overwritten
  std::uint32_t capacity_percent = 90;    // a user, fingerprint or face table fuller than this
  bool operator==(const HealthThresholds&) const = default;
};
// The accepted range of each threshold, in the order above.
struct ThresholdRange {
  const char* name;  // the store's value name and the command line's option without "--"
  std::uint32_t HealthThresholds::*field;
  std::uint32_t min, max;
};
inline constexpr ThresholdRange kThresholdRanges[] = {
    {"offline-hours", &HealthThresholds::offline_hours, 1, 8760},
    {"offset-seconds", &HealthThresholds::offset_seconds, 1, 86400},
    {"loss-days", &HealthThresholds::loss_days, 1, 365},
    {"capacity-percent", &HealthThresholds::capacity_percent, 1, 100},
};

struct Configuration {
  std::u16string work_dir;
  std::uint32_t server_address = 0;  // IPv4, most significant byte first
  std::uint32_t server_port = 0;
  std::u16string company_name;
  std::u16string company_desc;
  std::vector<GroupRecord> groups;
  std::vector<ClockRecord> devices;
  bool auto_start = false;
  std::int32_t auto_download_period = kPeriodNone;
  std::int32_t auto_download_time = 0;
  bool auto_download_ever = false;
  SystemTime auto_download_last_time;
  // The manager password as a salted Argon2id hash string (see password.h);
  // empty means no lock.
  std::u16string password;
  // How many earlier copies of each workbook a report folder's History
  // keeps (0: none). Kept in the store only; settings files do not carry it.
  std::uint32_t history_keep = kDefaultHistoryKeep;
  HealthThresholds health;
  // Where the punch archive lives (config/archive_setting.h): "sqlite" or a
  // PostgreSQL URL without a password. Kept in the store only.
  std::u16string archive = u"sqlite";

  bool operator==(const Configuration&) const = default;

  const GroupRecord* findGroup(std::int32_t id) const;
  GroupRecord* findGroup(std::int32_t id);
  const ClockRecord* findClock(std::uint64_t uniqueId) const;
  ClockRecord* findClock(std::uint64_t uniqueId);
};

// "a.b.c.d" for an address held most significant byte first.
std::u16string formatIpv4(std::uint32_t address);
// Strict dotted-decimal form, four parts of 0..255; false otherwise.
bool parseIpv4(std::u16string_view text, std::uint32_t& address);

}  // namespace config
