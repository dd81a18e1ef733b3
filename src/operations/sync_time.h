// SPDX-License-Identifier: GPL-3.0-or-later
// Setting every clock under a node to the computer's local time, as the
// window and the command line both run it: one thread and one P2P client
// per clock; each clock gets the time read at the moment its connection is
// ready. A clock skipped at the connection is left out and said why; the
// first failure cancels the other clocks and ends the job with it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "config/configuration.h"
#include "device/protocol.h"
#include "operations/clock_network.h"
#include "operations/clock_selection.h"
#include "operations/outcome_texts.h"

namespace jobs {
class BasicJob;
class Job;
}  // namespace jobs

namespace operations {

struct SyncTimeInput {
  std::vector<config::ClockRecord> clocks;
  ClockNetwork network;
  // Reads the local time; empty is device::localNow.
  std::function<device::LocalTime()> now;
  // Where the clocks' health facts are kept (clock_health.h): a location as
  // archive::openLocation takes it (the setting `archive`); empty: the file
  // at archive::defaultArchivePath().
  std::filesystem::path archiveFile;
};

// The clocks under the node and the archive of the settings, on `network`.
// No clocks: the caller tells the user (text 172).
SyncTimeInput syncTimeInput(const config::Configuration& cfg, const Node& node, ClockNetwork network);

// What became of each clock, in the input's order: its time set, or skipped
// at the connection with the reason (timeSetLines says it).
struct SyncTimeOutcome {
  std::vector<TimeSetOutcome> clocks;
  bool allSet() const;
};

// The job's body: runs on the job's thread. Throws the first clock's error,
// or CancelException when the job was canceled.
SyncTimeOutcome synchronizeTime(jobs::BasicJob& job, const SyncTimeInput& input);

// The job, not started; when it has succeeded, *outcome (if given) holds
// what synchronizeTime returned. Ending with CancelException (Abort at a
// question) counts as canceled.
std::shared_ptr<jobs::Job> createSyncTimeJob(SyncTimeInput input, std::shared_ptr<SyncTimeOutcome> outcome = nullptr);

}  // namespace operations
