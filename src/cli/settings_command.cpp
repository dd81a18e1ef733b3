// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli settings: show and change the program settings, and move the
// whole configuration in and out as a settings file.
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/texts.h"
#include "cli/cli.h"
#include "config/archive_setting.h"
#include "config/organization.h"
#include "config/settings_apply.h"
#include "config/settings_file.h"
#include "config/store.h"

namespace cli {

namespace {

// The diagnostic behind a failed export or import, when there is one.
std::u16string detail(const base::Exception& e) { return e.message().empty() ? u"" : u" (" + e.message() + u")"; }

// Prints every setting on its own line. The manager password shows only as on or off, and the
// archive is shown with withoutPassword applied.
int show(Context& ctx) {
  const config::Configuration cfg = ctx.loadConfiguration();
  ctx.out << "server:        " << utf8(config::formatIpv4(cfg.server_address)) << "\n"
          << "port:          " << cfg.server_port << "\n"
          << "work folder:   " << utf8(cfg.work_dir) << "\n"
          << "auto start:    " << (cfg.auto_start ? "on" : "off") << "\n"
          << "auto download: " << config::periodName(cfg.auto_download_period);
  // In the form --at takes.
  if (cfg.auto_download_period != config::kPeriodNone)
    ctx.out << " at " << config::formatDownloadTime(cfg.auto_download_period, cfg.auto_download_time);
  ctx.out << "\n"
          << "manager lock:  " << (cfg.password.empty() ? "off" : "on") << "\n"
          << "history keep:  " << cfg.history_keep << "\n"
          << "archive:       " << config::withoutPassword(utf8(cfg.archive)) << "\n";
  // Each threshold's name and colon are padded to 19 columns and its value is read through the
  // range's member pointer.
  for (const config::ThresholdRange& range : config::kThresholdRanges) {
    const std::string name = range.name + std::string(":");
    ctx.out << std::left << std::setw(19) << name << cfg.health.*range.field << "\n";
  }
  ctx.out << "store:         " << ctx.store.path().string() << "\n";
  return kSuccess;
}

// The folder made absolute, as the folder-browse control gives it.
std::u16string absoluteFolder(const std::string& text) {
  // A relative path is resolved against the current directory and normalized, and a trailing slash
  // is dropped unless the path is just "/". For example, "data/" in /home/u becomes /home/u/data.
  std::filesystem::path path(text);
  if (path.is_relative()) path = std::filesystem::current_path() / path;
  std::string s = path.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return utf16(s);
}

// The manager program, which runs the elevated apply and is what the
// auto-start entry installs: VODUDE2R_MANAGER, else "vodude2r" next to this
// program or in the build tree's app folder.
std::filesystem::path managerProgram(const Context& ctx) {
  // A non-empty VODUDE2R_MANAGER wins. Otherwise vodude2r next to this program is tried, then
  // ../app/vodude2r, and if neither is a regular file an exception is thrown.
  if (const char* m = std::getenv("VODUDE2R_MANAGER"); m != nullptr && *m != '\0') return m;
  const std::filesystem::path dir = std::filesystem::path(ctx.self).parent_path();
  for (const auto& candidate : {dir / "vodude2r", dir / ".." / "app" / "vodude2r"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal();
  }
  throw base::Exception(u"The manager program vodude2r was not found (set VODUDE2R_MANAGER).");
}

// Applies the settings as the settings dialog's OK does; a refusal is the
// dialog's message.
int apply(Context& ctx, const config::Configuration& stored, const config::SettingsForm& form) {
  // The manager's path is passed as a callback, so the lookup and its exception happen only if
  // applySettings calls it.
  const config::SettingsOutcome outcome =
      config::applySettings(stored, form, {ctx.store, [&ctx] { return managerProgram(ctx); }, {}});
  // Refused fails with the dialog's message, Declined exits with kCanceled, and Applied succeeds.
  switch (outcome.status) {
    case config::SettingsOutcome::Status::Refused:
      ctx.error(outcome.refusal->message);
      return kFailure;
    case config::SettingsOutcome::Status::Declined:
      ctx.err << "vodude2r-cli: canceled; the settings were not changed\n";
      return kCanceled;
    case config::SettingsOutcome::Status::Applied:
      break;
  }
  return kSuccess;
}

// What --at takes for a period, for the usage messages.
std::string timeHint(std::int32_t period) {
  // The default covers the monthly period.
  switch (period) {
    case config::kPeriodDaily:
      return "a whole hour, 00:00 to 23:00";
    case config::kPeriodWeekly:
      return "a day of the week, sunday to saturday";
    default:
      return "a day of the month, 1 to 31";
  }
}

// --auto-download and --at over the schedule the form holds, with the
// settings dialog's rules: only with auto-start on, and at one of the times
// its list offers for the period.
void setSchedule(config::SettingsForm& form, std::optional<std::int32_t> period, const std::optional<std::string>& at) {
  // Giving neither option leaves the schedule in the form untouched.
  if (!period && !at) return;
  // "off" turns automatic download off but leaves the form's period and time as they were.
  if (period == config::kPeriodNone) {
    if (at) throw UsageError{"--at goes with --auto-download daily, weekly or monthly"};
    form.auto_download = false;
    return;
  }
  if (!form.settings.auto_start) throw UsageError{"automatic download needs auto-start on (--auto-start on)"};
  // The current schedule counts only when download is on and the period is a download period.
  const std::int32_t current =
      form.auto_download && config::isDownloadPeriod(form.period) ? form.period : config::kPeriodNone;
  // --at alone keeps the current period; for example, --at with a daily schedule changes only the
  // hour.
  const std::int32_t next = period.value_or(current);
  if (next == config::kPeriodNone) throw UsageError{"--at needs --auto-download daily, weekly or monthly"};
  // The stored time is kept only when the period stays the same, because a time for one period
  // does not fit another.
  std::optional<std::int32_t> time = next == current ? form.time : std::nullopt;
  if (at) {
    time = config::parseDownloadTime(next, utf16(*at));
    if (!time)
      throw UsageError{"--at '" + *at + "' is no time of a " + config::periodName(next) + " download (" +
                       timeHint(next) + ")"};
  }
  if (!time)
    throw UsageError{std::string("--auto-download ") + config::periodName(next) + " needs --at (" + timeHint(next) +
                     ")"};
  form.auto_download = true;
  form.period = next;
  form.time = time;
}

// Checks the option texts it can check before loading anything, then starts from the dialog form
// of the stored settings, applies the options to it, range-checks the numbers and applies it all
// as the dialog's OK would.
int set(Context& ctx, Args& args) {
  const auto server = args.option("--server");
  const auto port = args.option("--port");
  const auto workDir = args.option("--work-dir");
  const auto historyKeep = args.option("--history-keep");
  const auto autoStartText = args.option("--auto-start");
  const auto autoDownload = args.option("--auto-download");
  const auto at = args.option("--at");
  const auto archive = args.option("--archive");
  // The thresholds of the clocks' health: --offline-hours N, ...
  std::vector<std::pair<const config::ThresholdRange*, std::string>> thresholds;
  for (const config::ThresholdRange& range : config::kThresholdRanges)
    if (auto value = args.option(std::string("--") + range.name)) thresholds.emplace_back(&range, *value);
  args.positional(0, 0);
  // Fails when no option at all is given.
  if (!server && !port && !workDir && !historyKeep && !autoStartText && !autoDownload && !at && !archive &&
      thresholds.empty())
    throw UsageError{
        "nothing to set (--server, --port, --work-dir, --history-keep, --auto-start, --auto-download, --at, "
        "--archive, --offline-hours, --offset-seconds, --loss-days, --capacity-percent)"};
  std::optional<bool> autoStart;
  if (autoStartText) {
    if (*autoStartText != "on" && *autoStartText != "off")
      throw UsageError{"--auto-start takes on or off, not '" + *autoStartText + "'"};
    autoStart = *autoStartText == "on";
  }
  std::optional<std::int32_t> period;
  if (autoDownload) {
    period = config::parsePeriodName(*autoDownload);
    if (!period) throw UsageError{"--auto-download takes daily, weekly, monthly or off, not '" + *autoDownload + "'"};
  }

  const config::Configuration stored = ctx.loadConfiguration();
  // The dialog's fields as it would show the stored settings, then changed
  // by the options.
  config::SettingsForm form = config::settingsForm(stored);
  if (server) form.server_address = utf16(*server);
  if (port) form.server_port = utf16(*port);
  if (workDir) form.settings.work_dir = absoluteFolder(*workDir);
  if (autoStart) form.settings.auto_start = *autoStart;
  if (archive) form.settings.archive = utf16(*archive);
  setSchedule(form, period, at);
  // The dialog's spin boxes cannot leave their ranges; typed numbers can.
  if (historyKeep) {
    // At most four digits keeps stoul from throwing or overflowing. Any other text maps past the
    // limit so the same message is shown. With a limit of 1000, "1000" passes and "1001" or "-5"
    // is refused.
    const bool digits = !historyKeep->empty() && historyKeep->size() <= 4 &&
                        historyKeep->find_first_not_of("0123456789") == std::string::npos;
    const unsigned long value = digits ? std::stoul(*historyKeep) : config::kMaxHistoryKeep + 1;
    if (value > config::kMaxHistoryKeep) {
      ctx.error(base::uiLanguage() == base::kLangEnglish ? u"Please enter an integer between 0 and 1000."
                                                           : u"请输入一个介于 0 和 1000 之间的整数。");
      return kFailure;
    }
    form.settings.history_keep = static_cast<std::uint32_t>(value);
  }
  for (const auto& [range, text] : thresholds) {
    // At most six digits keeps stoul in range.
    const bool digits = !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long value = digits ? std::stoul(text) : 0;
    if (value < range->min || value > range->max) {
      ctx.error(base::Format(base::uiLanguage() == base::kLangEnglish ? u"Please enter an integer between {0} and {1}."
                                                                      : u"请输入一个介于 {0} 和 {1} 之间的整数。",
                             base::toText(static_cast<std::int64_t>(range->min)),
                             base::toText(static_cast<std::int64_t>(range->max))));
      return kFailure;
    }
    // Written through the range's member pointer into the form's health thresholds.
    form.settings.health.*range->field = static_cast<std::uint32_t>(value);
  }
  return apply(ctx, stored, form);
}

// Reading the file comes first. A base::Exception adds its own message in parentheses, another
// std::exception gets only the import-failed text, and either way the stored settings stay
// unchanged.
int importFile(Context& ctx, const std::string& file) {
  config::Configuration next;
  try {
    next = config::importSettings(file);
  } catch (const base::Exception& e) {
    ctx.error(base::loadText(config::text::kFailedToImport) + detail(e));
    return kFailure;
  } catch (const std::exception&) {
    ctx.error(base::loadText(config::text::kFailedToImport));
    return kFailure;
  }
  const config::Configuration stored = ctx.loadConfiguration();
  // Settings files do not carry these three values, so the stored ones are kept.
  next.history_keep = stored.history_keep;  // not in settings files
  next.health = stored.health;
  next.archive = stored.archive;
  // What the settings dialog's OK does after an import.
  return apply(ctx, stored, config::settingsForm(next));
}

}  // namespace

int runSettings(Context& ctx, const std::string& sub, Args& args) {
  if (sub == "show") {
    args.positional(0, 0);
    return show(ctx);
  }
  if (sub == "set") return set(ctx, args);
  if (sub == "export") {
    const auto pos = args.positional(1, 1);
    const config::Configuration cfg = ctx.loadConfiguration();
    try {
      // An error while exporting is reported with its detail and fails; the configuration is only
      // read here, never saved.
      config::exportSettings(pos[0], cfg);
    } catch (const base::Exception& e) {
      ctx.error(base::loadText(config::text::kFailedToExport) + detail(e));
      return kFailure;
    }
    return kSuccess;
  }
  if (sub == "import") {
    const auto pos = args.positional(1, 1);
    return importFile(ctx, pos[0]);
  }
  // Any other subcommand is a UsageError.
  throw UsageError{"unknown subcommand '" + sub + "'"};
}

}  // namespace cli
