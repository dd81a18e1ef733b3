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
#include "config/elevated_apply.h"
#include "config/organization.h"
#include "config/settings_file.h"
#include "config/store.h"

namespace cli {

namespace {

// The diagnostic behind a failed export or import, when there is one.
std::u16string detail(const base::Exception& e) { return e.message().empty() ? u"" : u" (" + e.message() + u")"; }

const char* periodName(std::int32_t period) {
  switch (period) {
    case config::kPeriodDaily:
      return "daily";
    case config::kPeriodWeekly:
      return "weekly";
    case config::kPeriodMonthly:
      return "monthly";
    default:
      return "off";
  }
}

int show(Context& ctx) {
  const config::Configuration cfg = ctx.loadConfiguration();
  ctx.out << "server:        " << utf8(config::formatIpv4(cfg.server_address)) << "\n"
          << "port:          " << cfg.server_port << "\n"
          << "work folder:   " << utf8(cfg.work_dir) << "\n"
          << "auto start:    " << (cfg.auto_start ? "on" : "off") << "\n"
          << "auto download: " << periodName(cfg.auto_download_period);
  if (cfg.auto_download_period != config::kPeriodNone) ctx.out << " at " << cfg.auto_download_time;
  ctx.out << "\n"
          << "manager lock:  " << (cfg.password.empty() ? "off" : "on") << "\n"
          << "history keep:  " << cfg.history_keep << "\n";
  for (const config::ThresholdRange& range : config::kThresholdRanges) {
    const std::string name = range.name + std::string(":");
    ctx.out << std::left << std::setw(19) << name << cfg.health.*range.field << "\n";
  }
  ctx.out << "store:         " << ctx.store.path().string() << "\n";
  return kSuccess;
}

// The folder made absolute, as the folder-browse control gives it.
std::u16string absoluteFolder(const std::string& text) {
  std::filesystem::path path(text);
  if (path.is_relative()) path = std::filesystem::current_path() / path;
  std::string s = path.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return utf16(s);
}

// The work folder rule of the settings dialog: a changed folder must be
// creatable.
bool checkWorkDir(Context& ctx, const config::Configuration& stored, const config::Configuration& next) {
  if (next.work_dir == stored.work_dir || config::makeDirectories(utf8(next.work_dir))) return true;
  ctx.error(base::Format(base::loadText(config::text::kCannotCreateDirectory), next.work_dir));
  return false;
}

int set(Context& ctx, Args& args) {
  const auto server = args.option("--server");
  const auto port = args.option("--port");
  const auto workDir = args.option("--work-dir");
  const auto historyKeep = args.option("--history-keep");
  // The thresholds of the clocks' health: --offline-hours N, ...
  std::vector<std::pair<const config::ThresholdRange*, std::string>> thresholds;
  for (const config::ThresholdRange& range : config::kThresholdRanges)
    if (auto value = args.option(std::string("--") + range.name)) thresholds.emplace_back(&range, *value);
  args.positional(0, 0);
  if (!server && !port && !workDir && !historyKeep && thresholds.empty())
    throw UsageError{
        "nothing to set (--server, --port, --work-dir, --history-keep, --offline-hours, --offset-seconds, "
        "--loss-days, --capacity-percent)"};
  const config::Configuration stored = ctx.loadConfiguration();
  config::Configuration next = stored;
  if (server && !config::parseIpv4(utf16(*server), next.server_address)) {
    ctx.error(u"'" + utf16(*server) + u"' is not an IPv4 address.");
    return kFailure;
  }
  if (port) {
    const bool digits = !port->empty() && port->size() <= 5 && port->find_first_not_of("0123456789") == std::string::npos;
    const long value = digits ? std::stol(*port) : 0;
    if (value < 1 || value > 65535) {
      ctx.error(base::uiLanguage() == base::kLangEnglish ? u"Please enter an integer between 1 and 65535."
                                                           : u"请输入一个介于 1 和 65535 之间的整数。");
      return kFailure;
    }
    next.server_port = static_cast<std::uint32_t>(value);
  }
  if (workDir) next.work_dir = absoluteFolder(*workDir);
  if (historyKeep) {
    const bool digits = !historyKeep->empty() && historyKeep->size() <= 4 &&
                        historyKeep->find_first_not_of("0123456789") == std::string::npos;
    const unsigned long value = digits ? std::stoul(*historyKeep) : config::kMaxHistoryKeep + 1;
    if (value > config::kMaxHistoryKeep) {
      ctx.error(base::uiLanguage() == base::kLangEnglish ? u"Please enter an integer between 0 and 1000."
                                                           : u"请输入一个介于 0 和 1000 之间的整数。");
      return kFailure;
    }
    next.history_keep = static_cast<std::uint32_t>(value);
  }
  for (const auto& [range, text] : thresholds) {
    const bool digits = !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long value = digits ? std::stoul(text) : 0;
    if (value < range->min || value > range->max) {
      ctx.error(base::Format(base::uiLanguage() == base::kLangEnglish ? u"Please enter an integer between {0} and {1}."
                                                                      : u"请输入一个介于 {0} 和 {1} 之间的整数。",
                             base::toText(static_cast<std::int64_t>(range->min)),
                             base::toText(static_cast<std::int64_t>(range->max))));
      return kFailure;
    }
    next.health.*range->field = static_cast<std::uint32_t>(value);
  }
  if (!checkWorkDir(ctx, stored, next)) return kFailure;
  ctx.saveConfiguration(next);
  return kSuccess;
}

// The manager program, which runs the elevated apply and is what the
// auto-start entry installs: VODUDE2R_MANAGER, else "vodude2r" next to this
// program or in the build tree's app folder.
std::filesystem::path managerProgram(const Context& ctx) {
  if (const char* m = std::getenv("VODUDE2R_MANAGER"); m != nullptr && *m != '\0') return m;
  const std::filesystem::path dir = std::filesystem::path(ctx.self).parent_path();
  for (const auto& candidate : {dir / "vodude2r", dir / ".." / "app" / "vodude2r"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal();
  }
  throw base::Exception(u"The manager program vodude2r was not found (set VODUDE2R_MANAGER).");
}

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
  config::Configuration stored = ctx.loadConfiguration();
  next.history_keep = stored.history_keep;  // not in settings files
  next.health = stored.health;
  // What the settings dialog's OK does with the working copy.
  if (!checkWorkDir(ctx, stored, next)) return kFailure;
  if (!next.auto_start) next.auto_download_period = config::kPeriodNone;
  if (stored.auto_start || next.auto_start) {
    const std::filesystem::path manager = managerProgram(ctx);
    try {
      config::applyAutoStart(stored, next, {manager});
    } catch (...) {
      if (!config::applyElevated(ctx.store, stored, stored, next, manager)) {
        ctx.err << "vodude2r-cli: canceled; the settings were not changed\n";
        return kCanceled;
      }
    }
  }
  ctx.saveConfiguration(next);
  return kSuccess;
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
  throw UsageError{"unknown subcommand '" + sub + "'"};
}

}  // namespace cli
