// SPDX-License-Identifier: GPL-3.0-or-later
// Exporting punches from the archive to a file, as the window's "Export
// punches..." and the command line's "archive export" both do it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/exceptions.h"
#include "config/configuration.h"
#include "operations/clock_selection.h"

namespace operations {

// The clocks whose punches an export of the node covers: the node's clocks
// in the organization now (none for an empty group). Nothing for the
// company: every clock the archive has, including clocks removed from the
// organization since.
std::optional<std::vector<std::uint64_t>> exportClocks(const config::Configuration& cfg, const Node& node);

// The archive's seconds [from, to) of the whole days firstDay to lastDay
// (day numbers: 2000-01-01 is 0), cut at the end of the clocks' seconds.
struct ArchiveRange {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};
ArchiveRange dayRange(std::int64_t firstDay, std::int64_t lastDay);

// An export that has no punch to write, with why in the user-interface
// language: the node has no clocks, or the archive holds no punch of its
// clocks on those days (never downloaded, or nobody punched then).
class NothingToExport : public base::Exception {
 public:
  using base::Exception::Exception;
};

// Writes the export to `output`, replaced whole (a failed export leaves the
// file as it was); returns the number of punches, at least one. With none,
// throws NothingToExport and writes nothing: a file of a header alone would
// read as "nobody punched". Throws archive::ArchiveError or base::Exception
// (the file) with a message for the user.
std::size_t exportPunchesToFile(archive::Archive& store, const ArchiveRange& range,
                                const std::optional<std::vector<std::uint64_t>>& clocks,
                                const archive::ExportOptions& options,
                                const std::filesystem::path& output);
// The same to a stream (the command line's standard output): nothing is
// written to it when NothingToExport is thrown.
std::size_t exportPunches(archive::Archive& store, const ArchiveRange& range,
                          const std::optional<std::vector<std::uint64_t>>& clocks,
                          const archive::ExportOptions& options, std::ostream& out);

// What the user asked to export, as both front ends ask it: the punches of
// a node's clocks (exportClocks) in the archive of the settings. Made on the
// caller's thread; the export itself may run on another.
struct PunchExport {
  std::string archive;  // archive::archiveLocation of the settings
  std::optional<std::vector<std::uint64_t>> clocks;
  ArchiveRange range;
  archive::ExportOptions options;
};
PunchExport punchExport(const config::Configuration& cfg, const Node& node, const ArchiveRange& range,
                        const archive::ExportOptions& options);
// The export, opening its archive; as the functions above, and throws
// archive::ArchiveError when the archive cannot be opened.
std::size_t exportPunchesToFile(const PunchExport& request, const std::filesystem::path& output);
std::size_t exportPunches(const PunchExport& request, std::ostream& out);

}  // namespace operations
