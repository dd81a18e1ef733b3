// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/settings_apply.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/archive_setting.h"
#include "config/elevated_apply.h"
#include "config/store.h"

namespace config {

namespace {

// Indexed by the weekly time, 0 for Sunday to 6 for Saturday, matching downloadTimes.
constexpr std::array<const char*, 7> kDayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                  "thursday", "friday", "saturday"};

// The range from \t to \r covers tab, line feed, vertical tab, form feed and carriage return.
bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string_view trim(std::u16string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// 1 to `maxDigits` ASCII digits, nothing else.
std::optional<std::uint32_t> digits(std::u16string_view text, std::size_t maxDigits) {
  // The digit cap keeps the value within 32 bits: five digits give at most 99999.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    // Leading zeros are accepted: "080" gives 80.
    value = value * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  return value;
}

std::u16string lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// The field messages of the platform's own controls, which the string
// table does not hold.
std::u16string invalidAddressMessage() {
  return base::uiLanguage() == base::kLangEnglish ? u"Please enter a valid IPv4 address." : u"请输入有效的 IPv4 地址。";
}
std::u16string portRangeMessage() {
  return base::uiLanguage() == base::kLangEnglish ? u"Please enter an integer between 1 and 65535."
                                                  : u"请输入一个介于 1 和 65535 之间的整数。";
}

SettingsOutcome refuse(std::u16string message, SettingsField field, Icon icon) {
  SettingsOutcome outcome;
  outcome.status = SettingsOutcome::Status::Refused;
  outcome.refusal = SettingsRefusal{std::move(message), field, icon};
  return outcome;
}

bool isOffered(std::int32_t period, std::int32_t time) {
  // The list is rebuilt on each call. A period with no times, such as kPeriodNone, offers nothing,
  // so the result is false.
  const std::vector<std::int32_t> times = downloadTimes(period);
  return std::find(times.begin(), times.end(), time) != times.end();
}

// Installs or removes the auto-start, with the elevated step when that
// needs rights. False when the user declined (`reloaded` then holds what
// the store has).
bool applyAutoStartStep(const Configuration& inUse, const Configuration& next, const SettingsPlatform& platform,
                        Configuration& reloaded) {
  // When no program callback is given, the path is empty.
  const std::filesystem::path program = platform.program ? platform.program() : std::filesystem::path();
  try {
    // catch(...) treats any failure of the direct attempt as a reason to retry through the
    // elevated step.
    applyAutoStart(inUse, next, {program, true});
    return true;
  } catch (...) {
    // Installing needs rights: the same step through the elevation command.
  }
  // Busy reports false from its destructor, so elevating(false) follows even when applyElevated
  // throws.
  struct Busy {
    const SettingsPlatform& platform;
    explicit Busy(const SettingsPlatform& p) : platform(p) {
      if (platform.elevating) platform.elevating(true);
    }
    ~Busy() {
      if (platform.elevating) platform.elevating(false);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
  } busy(platform);
  // reloaded starts as the configuration in use and is passed to applyElevated to fill.
  reloaded = inUse;
  return applyElevated(platform.store, reloaded, inUse, next, program);
}

}  // namespace

SettingsForm settingsForm(const Configuration& cfg) {
  SettingsForm form;
  // Everything is copied first. Then the server fields and the schedule are turned into the
  // dialog's text and choices.
  form.settings = cfg;
  form.server_address = formatIpv4(cfg.server_address);
  form.server_port = base::fromUtf8(std::to_string(cfg.server_port));
  form.auto_download = cfg.auto_download_period != kPeriodNone;
  if (isDownloadPeriod(cfg.auto_download_period)) {
    form.period = cfg.auto_download_period;
    // A time the list does not offer stays empty. For example, daily with time 24 shows as none
    // chosen.
    if (isOffered(cfg.auto_download_period, cfg.auto_download_time)) form.time = cfg.auto_download_time;
  }
  return form;
}

SettingsOutcome applySettings(const Configuration& inUse, const SettingsForm& wanted,
                              const SettingsPlatform& platform) {
  Configuration next = wanted.settings;
  // On success, parseIpv4 writes the address straight into next.
  if (!parseIpv4(wanted.server_address, next.server_address))
    return refuse(invalidAddressMessage(), SettingsField::ServerAddress, Icon::Warning);
  const std::optional<std::uint32_t> port = parseServerPort(wanted.server_port);
  if (!port) return refuse(portRangeMessage(), SettingsField::ServerPort, Icon::Warning);
  next.server_port = *port;

  // The work folder is created only when it changed, so an unchanged folder that is missing is not
  // refused.
  if (next.work_dir != inUse.work_dir && !makeDirectories(base::toUtf8(next.work_dir)))
    return refuse(base::Format(base::loadText(text::kCannotCreateDirectory), next.work_dir), SettingsField::WorkDir,
                  Icon::Warning);

  // archiveSettingError returns a message only when the setting is refused.
  if (const auto error = archiveSettingError(base::toUtf8(next.archive)))
    return refuse(*error, SettingsField::Archive, Icon::Warning);

  // The schedule runs in the program started with the session: without
  // auto-start there is none.
  if (next.auto_start && wanted.auto_download) {
    if (!isDownloadPeriod(wanted.period))
      return refuse(base::loadText(text::kSelectPeriod), SettingsField::Period, Icon::Information);
    // The period is set before the time is checked. A refusal discards next, so this is harmless.
    next.auto_download_period = wanted.period;
    if (!wanted.time || !isOffered(wanted.period, *wanted.time))
      return refuse(base::loadText(text::kSelectTime), SettingsField::Time, Icon::Information);
    next.auto_download_time = *wanted.time;
  } else {
    // Only the period is cleared; auto_download_time keeps its earlier value.
    next.auto_download_period = kPeriodNone;
  }

  // When auto-start is off both before and after, the installation step is skipped entirely.
  if (inUse.auto_start || next.auto_start) {
    Configuration reloaded;
    if (!applyAutoStartStep(inUse, next, platform, reloaded)) {
      SettingsOutcome outcome;
      outcome.status = SettingsOutcome::Status::Declined;
      outcome.settings = std::move(reloaded);
      return outcome;
    }
  }

  // Saved before the caller replaces the configuration in use, so that a
  // failed save leaves both as they were.
  save(platform.store, next);
  // Reached only after the save returned; a throwing save propagates to the caller instead.
  SettingsOutcome outcome;
  outcome.status = SettingsOutcome::Status::Applied;
  outcome.settings = std::move(next);
  return outcome;
}

std::optional<std::uint32_t> parseServerPort(std::u16string_view text) {
  const std::optional<std::uint32_t> value = digits(trim(text), 5);
  // " 8080 " gives 8080. "0", "65536" and "123456" (six digits) are refused.
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return value;
}

bool isDownloadPeriod(std::int32_t period) {
  return period == kPeriodDaily || period == kPeriodWeekly || period == kPeriodMonthly;
}

// The order of each list is the order the dialog shows it.
std::vector<std::int32_t> downloadTimes(std::int32_t period) {
  std::vector<std::int32_t> times;
  switch (period) {
    case kPeriodDaily:
      for (std::int32_t hour = 0; hour < 24; ++hour) times.push_back(hour);
      break;
    case kPeriodWeekly:
      for (std::int32_t day = 0; day < 7; ++day) times.push_back(day);
      break;
    case kPeriodMonthly:
      for (std::int32_t day = 1; day <= 31; ++day) times.push_back(day);
      break;
    default:
      break;
  }
  return times;
}

const char* periodName(std::int32_t period) {
  switch (period) {
    case kPeriodDaily:
      return "daily";
    case kPeriodWeekly:
      return "weekly";
    case kPeriodMonthly:
      return "monthly";
    default:
      // Every value that is not one of the three periods, kPeriodNone included, is named "off".
      return "off";
  }
}

std::optional<std::int32_t> parsePeriodName(std::string_view name) {
  for (const std::int32_t period : {kPeriodNone, kPeriodDaily, kPeriodWeekly, kPeriodMonthly})
    if (name == periodName(period)) return period;
  return std::nullopt;
}

std::string formatDownloadTime(std::int32_t period, std::int32_t time) {
  if (period == kPeriodDaily) {
    std::string hour = std::to_string(time);
    // A single-digit hour is zero-padded: 7 becomes "07:00".
    return (hour.size() < 2 ? "0" + hour : hour) + ":00";
  }
  // A weekly time outside 0..6 is written as its plain number.
  if (period == kPeriodWeekly && time >= 0 && time < 7) return kDayNames[static_cast<std::size_t>(time)];
  return std::to_string(time);
}

std::optional<std::int32_t> parseDownloadTime(std::int32_t period, std::u16string_view text) {
  std::optional<std::int32_t> time;
  switch (period) {
    case kPeriodDaily: {
      // "H:MM" or "HH:MM", a whole hour: the list offers nothing else.
      const std::size_t colon = text.find(u':');
      if (colon == std::u16string_view::npos) return std::nullopt;
      const auto hour = digits(text.substr(0, colon), 2);
      const auto minute = digits(text.substr(colon + 1), 2);
      // size - colon == 3 requires exactly two characters after the colon: "8:00" and "08:00"
      // pass, "8:0" does not. "24:00" parses here and is refused by the final offer check.
      if (hour && minute && text.size() - colon == 3 && *minute == 0) time = static_cast<std::int32_t>(*hour);
      break;
    }
    case kPeriodWeekly: {
      const std::u16string name = lower(text);
      for (std::size_t day = 0; day < kDayNames.size(); ++day) {
        const std::u16string english = base::fromUtf8(kDayNames[day]);
        // The loop does not stop at a match, so a later day whose name matches overwrites an
        // earlier one. Either a full or three-letter English name, or the lowered string-table
        // name, is accepted.
        if (name == english || name == english.substr(0, 3) ||
            name == lower(base::loadText(text::kSunday + static_cast<std::uint32_t>(day))))
          time = static_cast<std::int32_t>(day);
      }
      break;
    }
    case kPeriodMonthly:
      // Up to two digits. "07" gives 7, and "0" parses but is refused by the offer check below.
      if (const auto day = digits(text, 2)) time = static_cast<std::int32_t>(*day);
      break;
    default:
      break;
  }
  // This is the final filter: only a time that downloadTimes lists for the period is returned.
  if (time && !isOffered(period, *time)) return std::nullopt;
  return time;
}

}  // namespace config
