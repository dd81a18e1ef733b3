// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/timeline.h"

#include <algorithm>
#include <cstdio>

namespace base {

namespace {

// Per-thread state that LaneScope sets and Step and Count read; a thread that has never entered a
// LaneScope has no timeline, so its steps and counts are dropped.
thread_local std::shared_ptr<Timeline> tlTimeline;
thread_local std::string tlLane;

// Formats a duration in seconds with three decimals, e.g. one and a half seconds as "1.500 s".
std::string seconds(Timeline::Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace

Timeline::Timeline() : origin_(Clock::now()) {}

// laneOrder_ keeps lanes in the order they first recorded a span or a count, and report's per-lane
// lines follow it; a span's start is stored as an offset from origin_.
void Timeline::record(const std::string& lane, const std::string& step, Clock::time_point start,
                      Clock::time_point end) {
  std::lock_guard lock(mutex_);
  if (std::find(laneOrder_.begin(), laneOrder_.end(), lane) == laneOrder_.end()) laneOrder_.push_back(lane);
  spans_.push_back(Span{lane, step, start - origin_, end - start});
}

void Timeline::count(const std::string& lane, const std::string& what, std::uint64_t n) {
  std::lock_guard lock(mutex_);
  if (std::find(laneOrder_.begin(), laneOrder_.end(), lane) == laneOrder_.end()) laneOrder_.push_back(lane);
  counts_[lane][what] += n;
}

std::vector<Timeline::Span> Timeline::spans() const {
  std::lock_guard lock(mutex_);
  return spans_;
}

std::map<std::string, std::map<std::string, std::uint64_t>> Timeline::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

Timeline::Clock::duration Timeline::total(const std::string& step) const {
  std::lock_guard lock(mutex_);
  Clock::duration sum{};
  for (const Span& s : spans_)
    if (s.step == step) sum += s.length;
  return sum;
}

// Sums the step's spans per lane first, so a lane that ran it three times for 2 s each counts as 6
// s; returns the largest sum, or zero when no span has that name.
Timeline::Clock::duration Timeline::longest(const std::string& step) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, Clock::duration> byLane;
  for (const Span& s : spans_)
    if (s.step == step) byLane[s.lane] += s.length;
  Clock::duration most{};
  for (const auto& [lane, d] : byLane) most = std::max(most, d);
  return most;
}

std::string Timeline::report(bool perLane) const {
  std::lock_guard lock(mutex_);
  std::string out;
  // The run's own steps, in the order they started.
  for (const Span& s : spans_)
    if (s.lane == kRunLane) out += "run: " + s.step + " at " + seconds(s.start) + ", took " + seconds(s.length) + "\n";

  // Every other step name: its total over the lanes, and the slowest lane.
  std::vector<std::string> stepOrder;
  // Groups spans by step and then lane; stepOrder keeps step names in the order of their first
  // span, because the map itself is sorted by name.
  std::map<std::string, std::map<std::string, Clock::duration>> byStep;
  std::size_t lanes = 0;
  // Counts every lane but the run lane, including lanes that only recorded counts.
  for (const std::string& lane : laneOrder_) lanes += lane != kRunLane;
  for (const Span& s : spans_) {
    if (s.lane == kRunLane) continue;
    if (!byStep.count(s.step)) stepOrder.push_back(s.step);
    byStep[s.step][s.lane] += s.length;
  }
  if (!stepOrder.empty()) out += "steps over " + std::to_string(lanes) + " clocks (total, slowest clock):\n";
  for (const std::string& step : stepOrder) {
    Clock::duration sum{}, most{};
    std::string slowest;
    for (const auto& [lane, d] : byStep[step]) {
      sum += d;
      // With >=, when lanes tie for the most time, the last one in name order is reported as the
      // slowest.
      if (d >= most) {
        most = d;
        slowest = lane;
      }
    }
    out += "  " + step + ": " + seconds(sum) + ", " + seconds(most) + " (" + slowest + ")\n";
  }
  // Adds each name's counts over all lanes, the run lane included.
  std::map<std::string, std::uint64_t> allCounts;
  for (const auto& [lane, counts] : counts_)
    for (const auto& [what, n] : counts) allCounts[what] += n;
  if (!allCounts.empty()) {
    out += "counts in all:";
    for (const auto& [what, n] : allCounts) out += " " + what + " " + std::to_string(n) + ";";
    out += "\n";
  }
  if (!perLane) return out;
  // One line per lane in first-seen order, skipping the run lane; its spans come in recorded
  // order, then its counts in name order.
  for (const std::string& lane : laneOrder_) {
    if (lane == kRunLane) continue;
    out += lane + ":";
    for (const Span& s : spans_)
      if (s.lane == lane) out += " " + s.step + " " + seconds(s.length) + ";";
    const auto counts = counts_.find(lane);
    if (counts != counts_.end())
      for (const auto& [what, n] : counts->second) out += " " + what + " " + std::to_string(n) + ";";
    out += "\n";
  }
  return out;
}

// The previous timeline and lane are moved aside here and put back by the destructor, so nested
// scopes unwind in reverse order.
LaneScope::LaneScope(std::shared_ptr<Timeline> timeline, std::string lane)
    : previousTimeline_(std::move(tlTimeline)), previousLane_(std::move(tlLane)) {
  tlTimeline = std::move(timeline);
  tlLane = std::move(lane);
}

LaneScope::~LaneScope() {
  tlTimeline = std::move(previousTimeline_);
  tlLane = std::move(previousLane_);
}

std::shared_ptr<Timeline> currentTimeline() { return tlTimeline; }

std::string currentLane() { return tlLane; }

// The timeline is fixed when the step starts, but the lane is read from the thread only when it
// ends; with no current timeline nothing is timed.
Step::Step(const char* name) : name_(name), timeline_(tlTimeline.get()) {
  if (timeline_) start_ = Timeline::Clock::now();
}

Step::~Step() {
  if (timeline_) timeline_->record(tlLane, name_, start_, Timeline::Clock::now());
}

// Does nothing on a thread without a current timeline.
void Count(const char* what, std::uint64_t n) {
  if (tlTimeline) tlTimeline->count(tlLane, what, n);
}

}  // namespace base
