// SPDX-License-Identifier: GPL-3.0-or-later
// What is known of each clock's state without opening a session with it:
// the facts every session, status probe and scheduled download leaves in the
// punch archive's database, and the rules that say from them which clock
// needs attention. The window and the command line show the same facts and
// apply the same rules, with the thresholds of the settings.
//
// Moments are seconds since the epoch (UTC) unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "config/configuration.h"
#include "operations/connect_path.h"

namespace operations {

// The workflows whose end is kept: the names are the facts' keys and the
// command line's JSON values.
namespace workflow {
constexpr const char* kDownload = "download";
constexpr const char* kScheduledDownload = "scheduled-download";
constexpr const char* kUpload = "upload";
constexpr const char* kSyncTime = "sync-time";
}  // namespace workflow

// A log ring as last fetched, and how long before the records it logs since
// then are overwritten unarchived.
struct LogFill {
  std::int64_t fetched = 0;       // when it was last fetched
  std::uint64_t held = 0;         // records it held then
  std::uint64_t capacity = 0;     // records it holds at most
  double perDay = 0;              // records a day over the 14 days before that fetch (from the archive)
  std::uint64_t unarchived = 0;   // estimated records logged since (perDay × the days since)
  // Days from now until the first unarchived record is overwritten (can be
  // 0 or less: records may be lost already); none at a rate of 0.
  std::optional<double> daysLeft;
};

struct TableUse {
  std::uint64_t used = 0;
  std::uint64_t capacity = 0;  // 0: the model has no such table
};

struct RunEnd {
  std::int64_t when = 0;
  std::string workflow;     // workflow::k...
  std::string report;       // the report's command-line name for downloads and uploads, else empty
  std::u16string message;   // failures: what went wrong, in the language of the moment
};

struct ClockHealth {
  config::ClockRecord clock;
  std::optional<bool> online;              // the state now, when a probe has told it
  std::optional<std::int64_t> lastContact; // last seen online by a status probe
  std::optional<std::int64_t> watchedSince;  // first probed: "offline for long" counts from here without a contact
  std::optional<PathRecord> lastConnection;  // the path memory of the connecting step
  std::map<std::string, std::int64_t> lastSuccess;  // by workflow, and by "download:<report>" per report kind
  std::optional<RunEnd> lastFailure;
  // How far the clock's time ran ahead of this computer's at the last
  // session that fetched a log: records dated after the moment they were
  // fetched prove it (the clocks cannot be asked for their time). 0 after a
  // time synchronization, and the records the clock held before it count no
  // more (they keep the dates of its old time); none when nothing showed an
  // offset.
  std::optional<std::int64_t> aheadSeconds;
  std::optional<std::int64_t> aheadMeasured;
  std::optional<LogFill> attendance, management;
  std::optional<std::int64_t> tablesFetched;
  TableUse users, fingerprints, faces;
};

enum class Cause {
  kOffline,          // offline for longer than the threshold
  kScheduledFailed,  // the last scheduled download failed for this clock
  kTimeOffset,       // its time is off by more than the threshold
  kRecordsAtRisk,    // fewer days than the threshold before unarchived records are overwritten
  kCapacity,         // a user, fingerprint or face table fuller than the threshold
};

// The causes, in the order above; empty: healthy.
std::vector<Cause> needsAttention(const ClockHealth& health, const config::HealthThresholds& limits, std::int64_t now);

// A short English key for the JSON output and tests: "offline", "scheduled-download-failed",
// "time-offset", "records-at-risk", "capacity".
const char* causeKey(Cause cause);
// One line saying why, in the user-interface language, with the numbers
// (for kCapacity the tables past the threshold, and only those).
std::u16string causeText(const ClockHealth& health, Cause cause, const config::HealthThresholds& limits,
                         std::int64_t now);

// The facts of the clocks, in the order given, read from the archive (and
// the connecting step's path memory) at `now`; online stays unset.
std::vector<ClockHealth> loadHealth(archive::Archive& store, const std::vector<config::ClockRecord>& clocks,
                                    std::int64_t now);
// The same from the archive of the settings, as the window and the command
// line both read it; throws archive::ArchiveError when that archive cannot
// be opened or read.
std::vector<ClockHealth> loadHealth(const config::Configuration& cfg, const std::vector<config::ClockRecord>& clocks,
                                    std::int64_t now);

// The facts as lines for a person (the command line's --detail, the
// window's detail line and tooltip), in the user-interface language: one
// line per fact that is known.
std::vector<std::u16string> healthLines(const ClockHealth& health, const std::vector<Cause>& causes,
                                       const config::HealthThresholds& limits, std::int64_t now);

// The facts as one JSON object (stable keys, see the README).
std::string healthJson(const ClockHealth& health, const std::vector<Cause>& causes, std::int64_t now);

// Whether to tell the user (a desktop notification) of this cause of this
// clock now: once a day per clock and cause, kept in the archive so that a
// second start does not repeat it. Marks it told when true. Never throws
// (false when the archive cannot be used).
bool claimNotice(archive::Archive& store, std::uint64_t uniqueId, Cause cause, std::int64_t now);

// ---- Recording -------------------------------------------------------------

// What one session learnt of a clock it fetched.
struct SessionFacts {
  std::uint64_t uniqueId = 0;
  std::int64_t when = 0;             // the end of the fetch
  std::uint32_t localClockTime = 0;  // the same moment as this computer's local time in clock seconds
  // A log ring as fetched (fetchedLog below).
  struct Log {
    std::uint64_t held = 0;      // records
    std::uint64_t capacity = 0;  // the ring's size
    std::uint32_t end = 0;       // the ring index its next record goes to
    // The newest record time among the ring's last n records, for every n,
    // as steps {n, time}, both rising: the newest of the last m records is
    // the time of the last step with n <= m. Which of the newest records
    // count for the offset is only known from the archive's facts, and a
    // few steps answer that for any number without every record's time.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> newest;
  };
  std::optional<Log> attendance, management;
  TableUse users, fingerprints, faces;
};

// The facts of a fetched ring: its records oldest first, `width` bytes each
// starting with the record's time (clock seconds); capacity is the ring's
// size, end the ring index its next record goes to.
SessionFacts::Log fetchedLog(const std::vector<std::uint8_t>& records, std::size_t width, std::uint64_t capacity,
                             std::uint32_t end);

// Where a clock's log rings ended (the ring indexes their next records go
// to).
struct LogEnds {
  std::uint32_t attendance = 0;
  std::uint32_t management = 0;
};

// The facts of one ended run for its clocks: the fetched clocks' session
// facts, a success for every fetched clock when the run succeeded, and the
// failure (message) for the clocks it did not fetch (or for all of them
// when the run failed as a whole).
struct RunFacts {
  std::string workflow;
  std::string report;
  std::int64_t when = 0;
  std::vector<SessionFacts> sessions;       // fetched clocks
  std::vector<std::uint64_t> succeeded;     // clocks the run ended well for
  std::map<std::uint64_t, std::u16string> failed;  // clocks it failed for, with why
  // A time synchronization: where the rings of each clock whose time was
  // set ended just after it. The records before these ends keep the dates
  // of the clock's old time, so they count no more for its offset.
  std::map<std::uint64_t, LogEnds> synchronized;
};

// Writes the run's facts to the archive (a time synchronization's
// successes set the offsets to 0). Never throws: the facts only inform, and
// a run must not fail because of them.
void recordRun(archive::Archive& store, const RunFacts& run);
// The same, opening the archive at a location (archive::openLocation: the
// setting `archive`, a file, or empty for the default file).
void recordRun(const std::filesystem::path& archiveFile, const RunFacts& run);

// What the status probes saw, written at most once per clock every
// kContactEvery seconds (the probes run every two seconds). Not thread-safe:
// one owner calls it (the status monitor's observer).
class ContactRecorder {
 public:
  static constexpr std::int64_t kContactEvery = 300;
  // archiveFile: as recordRun's; now: seconds since the epoch.
  ContactRecorder(std::filesystem::path archiveFile, std::function<std::int64_t()> now);
  ~ContactRecorder();
  // online: the clock answered this probe. Never throws.
  void seen(std::uint64_t uniqueId, bool online);
  // Writes what is pending now (the command line's single round).
  void flush();

 private:
  std::filesystem::path file_;
  std::function<std::int64_t()> now_;
  std::map<std::uint64_t, std::int64_t> written_;  // last contact written per clock
  std::set<std::uint64_t> watched_;                // clocks whose first probe was noted
  archive::FactUpdate pending_;
  std::int64_t lastFlush_ = 0;
};

}  // namespace operations
