// SPDX-License-Identifier: GPL-3.0-or-later
// Setting every clock under a node to the computer's local time: one thread
// and one P2P client per clock; each clock gets the time read at the moment
// its connection is ready. A clock skipped at the connection is left out;
// the first failure cancels the other clocks and ends the job with it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "config/configuration.h"
#include "device/protocol.h"
#include "operations/clock_network.h"
#include "operations/connect_clock.h"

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
  // Told about every clock whose time was set (on that clock's thread).
  std::function<void(const config::ClockRecord&)> onSet;
  // Told about every clock skipped at the connection, with the reason.
  std::function<void(const config::ClockRecord&, SkipReason)> onSkipped;
  // Where the clocks' health facts are kept (clock_health.h): a location as
  // archive::openLocation takes it (the setting `archive`); empty: the file
  // at archive::defaultArchivePath().
  std::filesystem::path archiveFile;
};

// The job's body: runs on the job's thread. Throws the first clock's error,
// or CancelException when the job was canceled.
void synchronizeTime(jobs::BasicJob& job, const SyncTimeInput& input);

// The job, not started. Ending with CancelException (Abort at a question)
// counts as canceled.
std::shared_ptr<jobs::Job> createSyncTimeJob(SyncTimeInput input);

}  // namespace operations
