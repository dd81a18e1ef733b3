// SPDX-License-Identifier: GPL-3.0-or-later
// Applying changed program settings, the one sequence behind the settings
// dialog's OK and the command line's "settings set" and "settings import":
//   1. the server address and port as typed (an invalid address, a port
//      outside 1..65535 is refused first);
//   2. a changed work folder is created (refused when it cannot be); the
//      punch archive's place must be "sqlite" or a URL without a password;
//   3. with auto-start and automatic download both asked for, a period and
//      one of the times offered for it must be chosen; otherwise the
//      automatic download is turned off;
//   4. the auto-start installation (the program copy and the login entry),
//      through the elevation command when it needs rights; the user may
//      decline;
//   5. the new configuration is saved, and only then returned.
// A refusal, a declined prompt or an error leaves the store as it was; the
// configuration in use is the caller's to replace with the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "config/organization.h"
#include "platform/registry.h"

namespace config {

// Text numbers of the schedule's messages.
namespace text {
constexpr std::uint32_t kSelectPeriod = 163;
constexpr std::uint32_t kSelectTime = 164;
constexpr std::uint32_t kSunday = 156;  // to 162, Saturday
}  // namespace text

// The settings as the dialog's fields hold them.
struct SettingsForm {
  // Everything else as wanted (folder, auto-start, the earlier copies kept,
  // thresholds, the organization carried along). Its server address and
  // port and its schedule are replaced by the fields below.
  Configuration settings;
  std::u16string server_address;  // dotted decimal, as typed
  std::u16string server_port;     // as typed
  bool auto_download = false;     // counts only with settings.auto_start
  std::int32_t period = kPeriodNone;  // kPeriodNone: none chosen
  std::optional<std::int32_t> time;   // nothing: none chosen
};

// The form the dialog fills from a configuration: a period or a time the
// lists do not offer shows as none chosen.
SettingsForm settingsForm(const Configuration& cfg);

enum class SettingsField { ServerAddress, ServerPort, WorkDir, Archive, Period, Time };

struct SettingsRefusal {
  std::u16string message;  // in the user-interface language
  SettingsField field;     // the one to correct
  Icon icon;
};

// What applying needs of the platform.
struct SettingsPlatform {
  platform::RegistryFile& store;
  // The manager program the auto-start entry starts and the elevated step
  // runs (empty: the running program); asked only when auto-start is or
  // was on.
  std::function<std::filesystem::path()> program;
  // Told true before the elevated step and false after it, however it ends.
  std::function<void(bool busy)> elevating;
};

struct SettingsOutcome {
  enum class Status { Applied, Refused, Declined };
  Status status = Status::Refused;
  // Applied: the new configuration, saved. Declined: what the store holds.
  Configuration settings;
  std::optional<SettingsRefusal> refusal;  // Refused
};

// inUse: the configuration in use (what the store holds). Raises
// base::Exception / base::Win32Exception when the installation or the save
// fails; the store is then unchanged.
SettingsOutcome applySettings(const Configuration& inUse, const SettingsForm& wanted,
                              const SettingsPlatform& platform);

// A port: decimal digits between optional white space, 1..65535.
std::optional<std::uint32_t> parseServerPort(std::u16string_view text);

// The times the dialog offers for a period, in its order: the hour (0..23)
// for daily, the day of the week (0 Sunday..6 Saturday) for weekly, the day
// of the month (1..31) for monthly; none for kPeriodNone.
std::vector<std::int32_t> downloadTimes(std::int32_t period);
bool isDownloadPeriod(std::int32_t period);  // daily, weekly or monthly

// "daily", "weekly", "monthly", "off" and back.
const char* periodName(std::int32_t period);
std::optional<std::int32_t> parsePeriodName(std::string_view name);

// A download time in its written form: "HH:00" for daily, the English day
// name ("monday") for weekly, the day ("31") for monthly.
std::string formatDownloadTime(std::int32_t period, std::int32_t time);
// The written form back, only for a time the dialog offers: "HH:MM" (a
// whole hour) for daily; a day name, English in full or in three letters
// (any case) or as the user-interface language writes it, for weekly; the
// day for monthly.
std::optional<std::int32_t> parseDownloadTime(std::int32_t period, std::u16string_view text);

}  // namespace config
