// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/clock_status.h"

namespace operations {

// Outlives the monitor while probe callbacks are still on their way.
struct ClockStatusMonitor::Shared {
  // Guards every member below; the probe callbacks on the I/O thread take it too.
  mutable std::mutex mutex;
  devconn::P2pManager client;
  std::vector<std::uint64_t> order;
  std::map<std::uint64_t, Entry> entries;
  // Starts at 1 so that the 0 written when a probe is given up never matches a live probe's
  // answer.
  std::uint64_t nextGeneration = 1;
};

ClockStatusMonitor::ClockStatusMonitor(devconn::P2pManager client, Observer observer)
    : shared_(std::make_shared<Shared>()), observer_(std::move(observer)) {
  shared_->client = std::move(client);
}

ClockStatusMonitor::~ClockStatusMonitor() {
  std::map<std::uint64_t, Entry> entries;
  {
    std::lock_guard lock(shared_->mutex);
    entries.swap(shared_->entries);
  }
  // The pending probes are canceled as the entries go.
}

void ClockStatusMonitor::reset(devconn::P2pManager client, const std::vector<std::uint64_t>& clocks) {
  // Declared before the lock, so the old entries and their probes are destroyed only after the
  // lock is released.
  std::map<std::uint64_t, Entry> old;
  std::lock_guard lock(shared_->mutex);
  shared_->client = std::move(client);
  old.swap(shared_->entries);
  shared_->order.clear();
  for (auto id : clocks) {
    // Duplicates are watched once, at their first place: clocks {5, 7, 5} give the order {5, 7}.
    if (shared_->entries.count(id) != 0) continue;
    shared_->entries[id];
    shared_->order.push_back(id);
  }
}

void ClockStatusMonitor::setClocks(const std::vector<std::uint64_t>& clocks) {
  // Destroyed after the lock is released: their probes are canceled.
  std::map<std::uint64_t, Entry> dropped;
  std::lock_guard lock(shared_->mutex);
  std::map<std::uint64_t, Entry> watched;
  shared_->order.clear();
  for (auto id : clocks) {
    if (watched.count(id) != 0) continue;
    // A clock still watched keeps its state and its probe on the way.
    if (auto kept = shared_->entries.extract(id)) watched.insert(std::move(kept));
    else watched[id];
    shared_->order.push_back(id);
  }
  // The entries left after the extractions are the clocks no longer watched; they go to `dropped`,
  // and `watched` takes their place.
  dropped.swap(shared_->entries);
  shared_->entries.swap(watched);
}

void ClockStatusMonitor::tick() {
  std::vector<Report> shown;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto id : shared_->order) {
      Entry& entry = shared_->entries[id];
      if (!entry.probing) {
        // The state reported is the one before the new probe starts, so `probing` is false in
        // every report of a tick.
        shown.push_back({id, entry.online, entry.known, false});
        const std::uint64_t generation = shared_->nextGeneration++;
        devconn::P2pConnectionAttempt::Options options;
        options.resolveOnly = true;
        // The callback holds only a weak pointer and does nothing once the monitor's Shared is
        // gone.
        std::weak_ptr<Shared> weak = shared_;
        entry.generation = generation;
        entry.probing = true;
        entry.ticks = 0;
        entry.probe = devconn::P2pConnectionAttempt(
            shared_->client, static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id >> 32), options,
            [weak, id, generation](devconn::P2pConnectionAttempt::Status status, devconn::P2pConnection) {
              auto shared = weak.lock();
              if (!shared) return;
              std::lock_guard guard(shared->mutex);
              auto it = shared->entries.find(id);
              // A probe given up or replaced must not end the one after it.
              if (it == shared->entries.end() || it->second.generation != generation) return;
              it->second.probing = false;
              it->second.known = true;
              // Any ending status other than online counts as offline.
              it->second.online = status == devconn::P2pConnectionAttempt::online;
            });
      } else if (++entry.ticks > kMaxTicks) {
        entry.probing = false;
        entry.online = false;
        entry.known = true;
        // Generation 0 makes a late answer of the abandoned probe be dropped; resetting the handle
        // cancels that probe.
        entry.generation = 0;
        entry.probe.reset();
      }
    }
  }
  // Called after the lock is released, so the observer may call snapshot without deadlocking.
  if (observer_) observer_(shown);
}

std::vector<ClockStatusMonitor::Report> ClockStatusMonitor::snapshot() const {
  std::vector<Report> reports;
  std::lock_guard lock(shared_->mutex);
  for (auto id : shared_->order) {
    const Entry& entry = shared_->entries.at(id);
    reports.push_back({id, entry.online, entry.known, entry.probing});
  }
  return reports;
}

}  // namespace operations
