// SPDX-License-Identifier: GPL-3.0-or-later
// The timeline of one run: which step took how long, per clock and in all,
// so that a slow download can be taken apart (the benchmarks read it, the
// CLI prints it with --timing).
//
// A thread works on one lane at a time (a clock, or the run itself): a
// LaneScope makes a lane the thread's current one, and a Step records how
// long a step of it took. Code that knows nothing of timelines (the clock
// protocol, the connection) records its steps with Step and Count alone; on
// a thread without a lane they cost a thread-local read and nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace base {

class Timeline {
 public:
  using Clock = std::chrono::steady_clock;

  struct Span {
    std::string lane;
    std::string step;
    Clock::duration start;  // from the timeline's creation
    Clock::duration length;
  };

  Timeline();

  void record(const std::string& lane, const std::string& step, Clock::time_point start, Clock::time_point end);
  void count(const std::string& lane, const std::string& what, std::uint64_t n);

  std::vector<Span> spans() const;
  // Per lane: the counts recorded under each name.
  std::map<std::string, std::map<std::string, std::uint64_t>> counts() const;
  // The total time of every step of that name, over all lanes.
  Clock::duration total(const std::string& step) const;
  // The longest time of a step of that name in any one lane.
  Clock::duration longest(const std::string& step) const;

  // A report for people: the run's own steps in order, each step name's
  // total and slowest lane, then one line per lane with its steps and
  // counts. perLane false leaves the lines of the lanes out.
  std::string report(bool perLane = true) const;

 private:
  const Clock::time_point origin_;
  mutable std::mutex mutex_;
  std::vector<Span> spans_;
  std::vector<std::string> laneOrder_;
  std::map<std::string, std::map<std::string, std::uint64_t>> counts_;
};

// The name of the run's own lane (fetch as a whole, engine, archive, save).
inline constexpr const char* kRunLane = "run";

// Makes `lane` of `timeline` the calling thread's current lane until the
// scope ends (the previous one is restored). A null timeline disables
// recording on this thread for the scope.
class LaneScope {
 public:
  LaneScope(std::shared_ptr<Timeline> timeline, std::string lane);
  ~LaneScope();
  LaneScope(const LaneScope&) = delete;
  LaneScope& operator=(const LaneScope&) = delete;

 private:
  std::shared_ptr<Timeline> previousTimeline_;
  std::string previousLane_;
};

// The calling thread's current timeline and lane (null when none).
std::shared_ptr<Timeline> currentTimeline();
std::string currentLane();

// Records one step of the current lane from construction to destruction
// (also when an exception ends it).
class Step {
 public:
  explicit Step(const char* name);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  const char* name_;
  Timeline* timeline_;
  Timeline::Clock::time_point start_;
};

// Adds n to a count of the current lane (round trips, bytes).
void Count(const char* what, std::uint64_t n = 1);

}  // namespace base
