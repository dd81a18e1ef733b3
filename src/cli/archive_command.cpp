// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli archive: the punches kept in the archive (on this computer or
// the shared server), exported for payroll and other systems, counted,
// backed up, and copied into another archive.
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/texts.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "cli/cli.h"
#include "cli/clock_commands.h"
#include "config/archive_setting.h"
#include "config/text_forms.h"
#include "operations/clock_selection.h"
#include "operations/outcome_texts.h"
#include "operations/period.h"
#include "operations/punch_export.h"

namespace cli {

namespace {

std::u16string tr(const char16_t* english, const char16_t* chinese) {
  return base::uiLanguage() == base::kLangEnglish ? english : chinese;
}

std::u16string number(std::uint64_t value) { return base::toText(static_cast<std::int64_t>(value)); }

// The archive the setting `archive` names: the file on this computer or the
// shared server.
std::unique_ptr<archive::Archive> openDefault(Context& ctx) { return archive::openConfigured(ctx.loadConfiguration()); }

int exportPunches(Context& ctx, Args& args) {
  // Any number of days, as the window's export takes.
  base::Period period;
  const std::uint32_t periodError = periodOption(args, 0, period);
  const auto node = args.option("--node");
  const auto format = args.option("--format");
  const auto output = args.option("--output");
  archive::ExportOptions options;
  options.bom = args.flag("--bom");
  args.positional(0, 0);
  if (format == "json")
    options.format = archive::ExportFormat::kJson;
  else if (format != "csv")
    throw UsageError{"--format takes csv or json"};
  if (periodError != 0) {
    ctx.error(base::loadText(periodError));
    return kUsage;
  }
  // Without a node, or for the company, every clock the archive knows, also
  // those no longer in the organization; as the window's export.
  const config::Configuration cfg = ctx.loadConfiguration();
  operations::Node exported;
  if (node) {
    Args nodeArgs({"--node", *node});
    exported = nodeOption(cfg, nodeArgs);
  }
  // --to counts its whole day. With nothing to export (a node without
  // clocks, nothing archived of its clocks on those days) the export says
  // why and writes nothing, as the window's does.
  const operations::PunchExport request =
      operations::punchExport(cfg, exported, operations::dayRange(period.firstDay, period.lastDay()), options);
  if (!output) {
    operations::exportPunches(request, ctx.out);
    return kSuccess;
  }
  const std::size_t rows = operations::exportPunchesToFile(request, *output);
  ctx.err << base::toUtf8(operations::punchesExported(rows)) << "\n";
  ctx.out << *output << "\n";
  return kSuccess;
}

int stats(Context& ctx, Args& args) {
  args.positional(0, 0);
  const auto store = openDefault(ctx);
  const archive::Summary summary = store->summary();
  auto when = [](const std::optional<std::uint32_t>& t) {
    std::string text;
    if (!t) return std::string("-");
    archive::appendClockDate(text, *t);
    text += ' ';
    archive::appendClockTimeOfDay(text, *t);
    return text;
  };
  std::uint64_t punches = 0;
  for (const auto& c : summary.clocks) {
    ctx.out << base::toUtf8(base::Format(tr(u"{0}  {1} ({2}, machine {3}): {4} punches, first {5}, last {6}; "
                                             u"{7} management records",
                                             u"{0}  {1}（{2}，机号 {3}）：{4} 条打卡记录，最早 {5}，最晚 {6}；"
                                             u"{7} 条管理记录"),
                                          config::formatUniqueId(c.clock.uniqueId), c.clock.name, c.clock.family, number(c.clock.machineId),
                                          number(c.attendanceRecords), utf16(when(c.firstPunch)),
                                          utf16(when(c.lastPunch)), number(c.managementRecords)))
            << "\n";
    punches += c.attendanceRecords;
  }
  ctx.out << base::toUtf8(base::Format(summary.clocks.size() == 1
                                           ? tr(u"{0}: 1 clock, {1} punches, {2} bytes", u"{0}：1 台考勤机，{1} 条打卡记录，{2} 字节")
                                           : tr(u"{0}: {3} clocks, {1} punches, {2} bytes",
                                                u"{0}：{3} 台考勤机，{1} 条打卡记录，{2} 字节"),
                                       store->where(), number(punches), number(summary.fileBytes),
                                       number(summary.clocks.size())))
          << "\n";
  return kSuccess;
}

// Copies the configured archive (or --from's) into another one: a server's
// URL, "sqlite" for the file on this computer, or any archive file.
int copy(Context& ctx, Args& args) {
  const auto to = args.option("--to");
  const auto from = args.option("--from");
  args.positional(0, 0);
  if (!to) throw UsageError{"archive copy needs --to URL|FILE"};
  for (const auto& location : {from, to}) {
    if (!location || !config::isDatabaseUrl(*location)) continue;
    if (const auto error = config::archiveSettingError(*location)) {
      ctx.error(*error);
      return kUsage;
    }
  }
  // A mistyped source file would be created empty and copy nothing.
  if (from && !config::isDatabaseUrl(*from) && *from != config::kSqliteArchive && !std::filesystem::is_regular_file(*from)) {
    ctx.error(base::Format(tr(u"There is no punch archive at \"{0}\".", u"\"{0}\" 处没有打卡记录档案。"), utf16(*from)));
    return kFailure;
  }
  const auto source = from ? archive::openLocation(*from) : openDefault(ctx);
  const auto target = archive::openLocation(*to);
  const archive::CopyResult result = archive::copyArchive(
      *source, *target, [&ctx](const archive::ClockIdentity& clock, const archive::IngestResult& added) {
        ctx.err << base::toUtf8(base::Format(tr(u"{0}  {1}: {2} punches and {3} management records added",
                                                u"{0}  {1}：新增 {2} 条打卡记录、{3} 条管理记录"),
                                             config::formatUniqueId(clock.uniqueId), clock.name,
                                             number(added.attendanceAdded), number(added.managementAdded)))
                << "\n";
      });
  ctx.out << base::toUtf8(base::Format(tr(u"{0} clocks copied from {1} to {2}: {3} punches and {4} management "
                                          u"records added",
                                          u"已将 {0} 台考勤机从 {1} 复制到 {2}：新增 {3} 条打卡记录、{4} 条管理记录"),
                                       number(result.clocks), source->where(), target->where(),
                                       number(result.attendanceAdded), number(result.managementAdded)))
          << "\n";
  return kSuccess;
}

}  // namespace

int runArchive(Context& ctx, const std::string& sub, Args& args) {
  if (sub == "export") return exportPunches(ctx, args);
  if (sub == "stats") return stats(ctx, args);
  if (sub == "copy") return copy(ctx, args);
  if (sub == "backup") {
    const std::string target = args.positional(1, 1)[0];
    openDefault(ctx)->backup(target);
    ctx.out << target << "\n";
    return kSuccess;
  }
  throw UsageError{"unknown subcommand '" + sub + "' (export, stats, backup or copy)"};
}

}  // namespace cli
