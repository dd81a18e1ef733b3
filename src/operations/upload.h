// SPDX-License-Identifier: GPL-3.0-or-later
// The upload side of the report job: the upload buttons' plans, and the
// write phase that sends each clock what the engine changed in its working
// copy.
//
//   fetch -> working copy -> engine (upload reader per clock) -> write phase
//
// Write phase, one thread per fetched clock, all at once:
//   disable -> users -> user names -> settings -> [schedule] -> [fingerprints]
//   -> [faces] -> enable
// Only the records that differ from what was fetched are sent (the settings
// always are by a settings upload); a clock with nothing to send is not
// even disabled. The first failing clock cancels the others and becomes the
// job's error; clocks that finished keep their new data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/tabro_device.h"
#include "engine/readers/upload_failure.h"
#include "jobs/basic_job.h"
#include "operations/download.h"

namespace jobs {
class Progress;
}

namespace operations {

// The upload buttons' type numbers.
constexpr int kAttendSettingUpload = 1;
constexpr int kShiftSettingUpload = 2;
// Nothing for a type that has no upload.
std::optional<DownloadPlan> uploadPlan(int reportType);

// One bit per record of `working`, set where it differs from `fetched`
// (a record that `fetched` lacks counts as different).
TabroDevice::ChangeMask changedRecords(const std::vector<std::uint8_t>& working, const std::vector<std::uint8_t>& fetched,
                                       std::size_t recordSize);

// What the write plan of one clock sends: the records of the working copy
// that differ from what was fetched, for the tables the data flags cover.
struct ClockChanges {
  TabroDevice::ChangeMask users, attributes, schedule, fingerprintIndex, fingerprints, faceIndex, faces;
  bool settings = false;
  bool any() const;
};

// settingsAlways: the settings image counts as changed whatever it holds.
ClockChanges clockChanges(const TabroDeviceData& fetched, const TabroDeviceData& working, std::uint32_t dataFlags,
                          bool settingsAlways);

// The write plan of one clock, in order, with its progress weights.
void writeClockData(TabroDevice& device, TabroDeviceDataCache& cache, const TabroDeviceData& working,
                    const ClockChanges& changes, std::uint32_t dataFlags, jobs::Progress* progress);

struct ClockWrite {
  TabroDevice* device = nullptr;
  TabroDeviceDataCache* cache = nullptr;
  const TabroDeviceData* working = nullptr;
  ClockChanges changes;
  std::string lane;  // the clock's lane on the run's timeline
};

// Writes every clock given in parallel; progress goes into
// [from, from + share) of the job. Throws the first clock's exception, or
// CancelException.
void writeClocks(jobs::BasicJob& job, const std::vector<ClockWrite>& clocks, std::uint32_t dataFlags, float from,
                 float share);

// "Error while processing tabro file", then a line naming the workbook, the
// place in it (left out when empty) and what is wrong, in the user-interface
// language.
std::u16string workbookProblemMessage(const std::u16string& fileName, const std::u16string& place,
                                      const std::u16string& problem);
// "cell D7" for row * 65536 + column, in the user-interface language.
std::u16string cellPlace(std::uint32_t location);

// The message of the InfoException for a failed engine run of a workbook: "Error while
// processing tabro file", and after an upload reader's failure (the run's
// session's lastUploadFailure) a line that names the workbook, the cell (A1
// form) and what is wrong with it, in the user-interface language.
std::u16string engineFailureMessage(const std::u16string& fileName, const engine::UploadFailure& failure);

}  // namespace operations
