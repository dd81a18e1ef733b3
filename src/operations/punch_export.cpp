// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/punch_export.h"

#include <algorithm>
#include <limits>

#include "platform/files.h"

namespace operations {

std::optional<std::vector<std::uint64_t>> exportClocks(const config::Configuration& cfg, const Node& node) {
  if (node.kind == Node::Company) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (const config::ClockRecord& clock : clocksUnder(cfg, node)) ids.push_back(clock.unique_id);
  return ids;
}

ArchiveRange dayRange(std::int64_t firstDay, std::int64_t lastDay) {
  auto seconds = [](std::int64_t day) {
    constexpr std::int64_t kLast = std::numeric_limits<std::uint32_t>::max();
    const std::int64_t s = std::clamp<std::int64_t>(day, 0, kLast / 86400 + 1) * 86400;
    return static_cast<std::uint32_t>(s > kLast ? kLast : s);
  };
  return {seconds(firstDay), seconds(lastDay + 1)};
}

std::size_t exportPunchesToFile(archive::Archive& store, const ArchiveRange& range,
                                const std::optional<std::vector<std::uint64_t>>& clocks,
                                const archive::ExportOptions& options, const std::filesystem::path& output) {
  std::size_t rows = 0;
  // The punches are personal data, like the archive they come from.
  platform::writeFileAtomically(output, 0600, [&](std::ostream& out) {
    // A node without clocks exports the header alone, not every clock.
    const bool none = clocks && clocks->empty();
    rows = archive::exportPunches(store, range.from, none ? range.from : range.to, clocks.value_or(std::vector<std::uint64_t>{}),
                                  options, out);
  });
  return rows;
}

}  // namespace operations
