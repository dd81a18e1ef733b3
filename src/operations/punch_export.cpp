// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/punch_export.h"

#include <algorithm>
#include <limits>
#include <string>

#include "archive/texts.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "platform/files.h"

namespace operations {

namespace {

constexpr std::uint32_t kTextNoClocks = 172;

// Only the English interface gets the first text; every other language gets the Chinese one.
std::u16string tr(const char16_t* english, const char16_t* chinese) {
  return base::uiLanguage() == base::kLangEnglish ? english : chinese;
}

// A day of the range as the export writes its dates.
std::u16string dayText(std::uint32_t seconds) {
  std::string text;
  archive::appendClockDate(text, seconds);
  return base::fromUtf8(text);
}

// Ends the walk at the first punch: that there is one is all the check needs.
struct PunchFound {};

// Throws NothingToExport, with why, when the export would hold no punch.
void checkSomethingToExport(archive::Archive& store, const ArchiveRange& range,
                            const std::optional<std::vector<std::uint64_t>>& clocks) {
  // A node with an empty list of clocks is refused here, because at the walk below an empty list
  // is also what a missing list (the company) turns into.
  if (clocks && clocks->empty()) throw NothingToExport(base::loadText(kTextNoClocks));
  try {
    // The callback throws at the first row, so the walk stops there instead of reading the whole
    // range; falling out of the walk normally means no punch.
    store.forEachPunch(range.from, range.to, clocks.value_or(std::vector<std::uint64_t>{}),
                       [](const archive::PunchRow&) { throw PunchFound{}; });
  } catch (const PunchFound&) {
    return;
  }
  // The range's end is exclusive, so the message names the day before it: from 0 to 172800 gives
  // 172799, shown as the second day. An empty or inverted range names its start.
  const std::uint32_t last = range.to > range.from ? range.to - 1 : range.from;
  throw NothingToExport(base::Format(
      tr(u"Nothing is archived for these clocks from {0} to {1}: their punches are archived when their attendance "
         u"is downloaded. Download it first, then export.",
         u"本机存档中没有这些考勤机 {0} 至 {1} 的打卡记录：打卡记录在下载考勤数据时存档。请先下载，再导出。"),
      dayText(range.from), dayText(last)));
}

}  // namespace

std::optional<std::vector<std::uint64_t>> exportClocks(const config::Configuration& cfg, const Node& node) {
  // The company gets no list at all, unlike an empty group, which gets an empty one.
  if (node.kind == Node::Company) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (const config::ClockRecord& clock : clocksUnder(cfg, node)) ids.push_back(clock.unique_id);
  return ids;
}

ArchiveRange dayRange(std::int64_t firstDay, std::int64_t lastDay) {
  auto seconds = [](std::int64_t day) {
    constexpr std::int64_t kLast = std::numeric_limits<std::uint32_t>::max();
    // Days are clamped before multiplying so the product cannot overflow: negative days give 0,
    // and day 49711 gives 4295030400, above 4294967295, which is then cut to that maximum.
    const std::int64_t s = std::clamp<std::int64_t>(day, 0, kLast / 86400 + 1) * 86400;
    return static_cast<std::uint32_t>(s > kLast ? kLast : s);
  };
  // Adding one day to lastDay makes the end exclusive yet covers all of lastDay: days 0 to 30 give
  // [0, 2678400).
  return {seconds(firstDay), seconds(lastDay + 1)};
}

std::size_t exportPunchesToFile(archive::Archive& store, const ArchiveRange& range,
                                const std::optional<std::vector<std::uint64_t>>& clocks,
                                const archive::ExportOptions& options, const std::filesystem::path& output) {
  // Checked before the file is touched; the archive only ever gains
  // punches, so the export then finds at least that one.
  checkSomethingToExport(store, range, clocks);
  std::size_t rows = 0;
  // The punches are personal data, like the archive they come from.
  platform::writeFileAtomically(output, 0600, [&](std::ostream& out) {
    rows = archive::exportPunches(store, range.from, range.to, clocks.value_or(std::vector<std::uint64_t>{}), options,
                                  out);
  });
  return rows;
}

std::size_t exportPunches(archive::Archive& store, const ArchiveRange& range,
                          const std::optional<std::vector<std::uint64_t>>& clocks,
                          const archive::ExportOptions& options, std::ostream& out) {
  checkSomethingToExport(store, range, clocks);
  return archive::exportPunches(store, range.from, range.to, clocks.value_or(std::vector<std::uint64_t>{}), options,
                                out);
}

PunchExport punchExport(const config::Configuration& cfg, const Node& node, const ArchiveRange& range,
                        const archive::ExportOptions& options) {
  // The archive is kept as its location and the clocks resolved now, so the request needs neither
  // the configuration nor the node when it runs on another thread.
  return {archive::archiveLocation(cfg), exportClocks(cfg, node), range, options};
}

std::size_t exportPunchesToFile(const PunchExport& request, const std::filesystem::path& output) {
  // Each call opens the archive anew from the stored location.
  return exportPunchesToFile(*archive::openLocation(request.archive), request.range, request.clocks, request.options,
                             output);
}

std::size_t exportPunches(const PunchExport& request, std::ostream& out) {
  return exportPunches(*archive::openLocation(request.archive), request.range, request.clocks, request.options, out);
}

}  // namespace operations
