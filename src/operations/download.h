// SPDX-License-Identifier: GPL-3.0-or-later
// The report job shared by the downloads (and later the uploads): fetch the
// data of every clock in parallel, then run the workbook engine once per
// report over all fetched clocks and save the workbooks in the report folder.
//
//   fetch (one thread per clock)        engine (the job's thread)
//   connect -> disable -> read -> enable   for each report: clock 1, 2, ... -> save
//
// The first clock failure cancels the other clocks and becomes the job's
// error; a clock the opener skips is missing from the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/calendar.h"
#include "base/timeline.h"
#include "config/configuration.h"
#include "operations/clock_selection.h"
#include "operations/connect_clock.h"
#include "operations/report_catalogue.h"
#include "device/protocol.h"
#include "device/tabro_device.h"
#include "engine/host/embedded_file_system.h"
#include "engine/run_dates.h"
#include "engine/session.h"
#include "jobs/basic_job.h"

namespace operations {

// Which clock tables a run fetches besides the users, user names, settings
// and log capacity, which it always fetches.
namespace data_flag {
constexpr std::uint32_t kAttendanceLog = 0x02;
constexpr std::uint32_t kManagementLog = 0x04;
constexpr std::uint32_t kSchedule = 0x08;
constexpr std::uint32_t kFingerprints = 0x10;  // index and templates
constexpr std::uint32_t kFaces = 0x20;         // index and templates
}  // namespace data_flag

// The cache refresh flags (device::refresh) for those data flags.
std::uint32_t refreshFlags(std::uint32_t dataFlags);

namespace file_flag {
constexpr unsigned kLoad = 1;       // load the existing workbook into "work_file" first
constexpr unsigned kSave = 2;       // write "work_file" to the workbook afterwards
constexpr unsigned kMustExist = 4;  // with kLoad: a missing workbook is an error
}  // namespace file_flag

// One fetched clock as a report item that speaks about several clocks at
// once sees it: what the clock holds and the data the write phase sends it
// (the same record when the run does not write back).
struct FetchedClock {
  const config::ClockRecord* record = nullptr;
  const TabroDeviceData* fetched = nullptr;
  TabroDeviceData* working = nullptr;
};

// Runs once over every fetched clock, in clock order, in place of a
// per-clock engine entry; allFetched: no clock of the run was skipped.
// Returns 0 or the engine error code.
using GroupEntry =
    std::function<int(engine::Session&, engine::EmbeddedFileSystem&, std::vector<FetchedClock>&, bool allFetched)>;

struct ReportItem {
  int (*entry)(engine::Session&, engine::EmbeddedFileSystem&, const engine::RunDates&) = nullptr;  // one engine operation
  std::uint32_t fileName = 0;                           // text number of the workbook name
  float weight = 1.0f;                                  // share of the progress
  unsigned fileFlags = 0;
  // Run for the first fetched clock only: a settings workbook shows one
  // clock's settings, the first one's, as the merged shift workbook does.
  bool firstClockOnly = false;
  // Set instead of entry: the employee synchronization, whose rows speak
  // about several clocks.
  GroupEntry group;
  // Write back: the write phase sends the settings image even when it is
  // unchanged, as a settings upload does (the workbook is the settings'
  // whole record). Otherwise a clock whose data did not change gets nothing.
  bool settingsAlways = false;
  // Write back: what the write phase would change, one line each, in the
  // user-interface language, for the question asked before it (set when
  // the item can say it).
  std::function<std::vector<std::u16string>()> plannedSummary;
};

// What a download of one report button does.
struct DownloadPlan {
  std::uint32_t dataFlags = 0;
  std::vector<ReportItem> items;
  // A wrong communication password fails the run instead of asking: the
  // batch of all attendance reports runs without anyone to answer.
  bool unattended = false;
  // The write phase follows the engine: the clocks receive what it changed.
  bool writeBack = false;
};

// Nothing for a type whose workbook cannot be produced yet.
std::optional<DownloadPlan> downloadPlan(int reportType);

// Opens one clock for the run, on that clock's worker thread with its own
// branch of the job (for questions and cancellation); nullptr skips the
// clock. It reports progress in 0..kConnectShare of that branch, the rest
// being the clock's reading.
using ClockOpener = std::function<std::unique_ptr<TabroDevice>(const config::ClockRecord&, jobs::BasicJob&)>;

constexpr float kConnectShare = 0.2f;

constexpr std::size_t kDefaultArenaBytes = std::size_t{1} << 20;

// What the write phase of a run is about to send, for the question before
// it.
struct PlannedWrite {
  std::vector<const config::ClockRecord*> clocks;  // those that would receive something, in clock order
  std::vector<std::u16string> summary;             // the items' planned summaries; may be empty
};

struct ReportContext {
  std::vector<config::ClockRecord> clocks;
  std::filesystem::path folder;
  std::uint32_t dataFlags = 0;
  std::vector<ReportItem> items;
  ClockOpener openClock;
  // Where a clock's cache file lives; unset: clockCacheFile of its unique ID.
  std::function<std::filesystem::path(const config::ClockRecord&)> cacheFile;
  std::size_t arenaBytes = kDefaultArenaBytes;
  // Uploads: the engine changes a working copy of each clock's data, and the
  // write phase sends the clocks what changed (operations/upload.h).
  bool writeBack = false;
  // The workbook to load and save instead of folder / the item's file name.
  std::filesystem::path workbook;
  // When set, the engine runs once over this image of all fetched clocks
  // instead of once per clock (operations/shift_merge.h).
  std::function<TabroDeviceData(const std::vector<const TabroDeviceData*>&)> merge;
  // The statistics period of the reports over the attendance log (the shift
  // workbook's 31 days); days 0: the run's reports take none.
  base::Period period;
  // The local date and time the workbooks are made at; unset: now.
  std::function<device::LocalTime()> now;
  // Fetch and run the engine, but save no workbook and write no clock.
  bool dryRun = false;
  // The punch archive: the logs a run fetches are added to it before any
  // workbook is written, and a report period that a clock's ring no longer
  // reaches back to is completed from it. archiveFile: where the archive
  // is (archive::openLocation: a file, or the URL of a PostgreSQL archive,
  // as the setting names it); empty: the file at archive::defaultArchivePath().
  bool useArchive = true;
  std::filesystem::path archiveFile;
  // How many earlier copies of each workbook its folder's History keeps
  // (0: a workbook is simply replaced).
  unsigned historyKeep = config::kDefaultHistoryKeep;
  // The clocks' health facts (clock_health.h): which workflow this run is
  // (empty: "download", also for the employee synchronization, which the
  // user starts as a download) and which report (its ReportKind's name,
  // report_catalogue.h). Kept in the archive's file unless useArchive is off
  // or the run is a dry run.
  std::string workflow;
  std::string report;
  // Why the opener skipped a clock (ReportSessions::attach sets it).
  std::function<SkipReason(std::uint64_t)> skipReasonOf;
  // Write back: asked once on the job's thread, after every clock was
  // fetched and the engine ran and before any workbook is saved or clock
  // written, only when some clock would receive something (typically
  // through job.showMessage with Yes/No). False cancels the run
  // (CancelException) with nothing saved or written.
  std::function<bool(jobs::BasicJob&, const PlannedWrite&)> confirmWrite;
  // Where the run notes how long each of its steps took, per clock (a lane
  // named by laneName) and in all (base::kRunLane); null: not noted.
  std::shared_ptr<base::Timeline> timeline;
};

// The timeline lane of a clock: its unique ID and name.
std::string laneName(const config::ClockRecord& clock);

struct ReportOutcome {
  std::vector<bool> fetched;                      // by clock: its data went into the reports
  std::vector<std::filesystem::path> written;     // the workbooks saved, in item order
  std::vector<std::filesystem::path> notWritten;  // saves skipped: no clock and nothing loaded
};

// Runs the whole operation on the job's worker thread. Throws the first
// clock's exception, CancelException, InfoException "Error while processing
// tabro file" for an engine failure (shown to the user as it is, with the
// failing cell of an upload), InfoException for a workbook that cannot be
// loaded or saved.
ReportOutcome runReportOperation(jobs::BasicJob& job, const ReportContext& context);

// A report's workbook in a node's folder: the name in the user-interface
// language (text fileText), or, when only that one is missing, the name in
// the other language, so that the workbooks downloaded before the language
// changed are still found, loaded and replaced.
std::filesystem::path workbookFile(const std::filesystem::path& folder, std::uint32_t fileText);

// The node's report folder: "organization", "group{id}" or "device{id}"
// under the working folder, the single clock's folder when the node covers
// exactly one clock.
std::filesystem::path reportFolder(const config::Configuration& cfg, const Node& node);

}  // namespace operations
