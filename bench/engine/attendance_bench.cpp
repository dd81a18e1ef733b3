// SPDX-License-Identifier: GPL-3.0-or-later
// The reports over the attendance log on a full M640: 1000 users and a full
// ring of 300001 punches spread over 60 days, reported for the last 31 of
// them, with the default 1 MiB arena; also the three attendance reports of
// "Download All Reports" in a row. Reported: time, the largest the
// engine's file store grew, and the process's peak resident set (run one
// benchmark per process, --benchmark_filter, for a peak of its own).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/ui_handler.h"
#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/host/engine_host.h"
#include "engine/report_operations.h"
#include "peak_memory.h"

namespace {

namespace cd = clockdata;

constexpr std::size_t kArenaBytes = 1 << 20;
constexpr std::uint32_t kDays = 60;
const std::uint32_t kFirstDay = cd::dayNumber(24, 8, 23);

using bench_support::peakRssKb;
using bench_support::resetPeakRss;

class StoreWatch : public IUiHandler {
 public:
  explicit StoreWatch(engine::EmbeddedFileSystem*& fs) : fs_(fs) {}
  bool isCanceled() override { return false; }
  int showMessage(const char16_t*, const char16_t*, unsigned) override { return 1; }
  void setStatus(const char16_t*, const char16_t*, int) override {
    std::size_t bytes = 0;
    for (const auto& name : fs_->names()) bytes += fs_->find(name)->blocks().size() * engine::kFileBlockSize;
    peak = std::max(peak, bytes);
  }
  std::size_t peak = 0;

 private:
  engine::EmbeddedFileSystem*& fs_;
};

TabroDeviceData fullClock() {
  TabroDeviceData data;
  data.clear();
  data.logCapacity = cd::kAttendanceLogCapacity - 1;
  std::uint8_t* s = data.settings.data();
  cd::putU32(s + cd::settings::kDateFormat, 1);
  cd::settings::setSegmentWord(s, 0, 0, cd::segment::encode(480, 720));
  cd::settings::setSegmentWord(s, 0, 1, cd::segment::encode(780, 1020));
  cd::settings::setSegmentWord(s, 1, 0, cd::segment::encode(1320, 360));
  // Schedule from the first day: weekdays shift 0 (every fifth user the
  // night shift), weekends off.
  data.schedule[0] = 24;
  data.schedule[1] = 8;
  data.schedule[2] = 23;
  for (std::uint32_t u = 0; u < cd::kUserCapacity; ++u) {
    cd::putU32(data.users.data() + u * cd::kUserSlotSize, 1000 + u * 7);
    cd::putU32(data.users.data() + u * cd::kUserSlotSize + 4, cd::user::kNameBit);
    cd::putText(data.userAttributes.data() + u * cd::kUserNameSize + cd::user_name::kName, 4, u"员工");
    cd::putText(data.userAttributes.data() + u * cd::kUserNameSize + cd::user_name::kDepartment, 4, u"Ops");
    for (std::uint32_t d = 0; d < 100; ++d) {
      const unsigned w = cd::weekday(kFirstDay + d);
      data.schedule[3 + 100 * u + d] = w == 0 || w == 6 ? cd::kNoShift : (u % 5 == 0 ? 1 : 0);
    }
  }
  data.attendanceLog.resize(cd::kAttendanceLogCapacity * cd::kAttendanceLogRecordSize);
  const int times[5] = {475, 722, 778, 1025, 1330};
  for (std::uint32_t k = 0; k < cd::kAttendanceLogCapacity; ++k) {
    const std::uint32_t day = kFirstDay + (k / 5000) % kDays;
    const std::uint32_t user = k % 1000;
    const int minute = times[(k / 1000) % 5] + static_cast<int>((k * 7919) % 23) - 11;
    std::uint8_t* r = data.attendanceLog.data() + std::size_t{k} * cd::kAttendanceLogRecordSize;
    cd::putU32(r, (day - 1) * 86400 + static_cast<std::uint32_t>(minute) * 60 + k % 60);
    cd::putU32(r + 4, 1000 + user * 7);
  }
  return data;
}

// The benchmarks' 31-day period at the end of the logged days (kFirstDay is
// a clock day: 2000-01-01 is day 1).
const engine::RunDates kDates{{std::int64_t{kFirstDay} + kDays - 31 - 1, 31}, {2024, 12, 1}, 9, 0, 0};

using Operation = int (*)(engine::Session&, engine::EmbeddedFileSystem&, const engine::RunDates&);

// The clock data of the running benchmark: an operation ends by unbinding
// it, so a benchmark of several operations binds it again before each.
TabroDeviceData* g_data = nullptr;

void run(benchmark::State& state, Operation operation) {
  TabroDeviceData data = fullClock();
  g_data = &data;
  std::vector<std::uint8_t> arena(kArenaBytes);
  engine::EmbeddedFileSystem* current = nullptr;
  StoreWatch watch(current);
  engine::Session session(arena.data(), arena.size());
  session.setUiHandler(&watch);
  std::size_t output = 0;
  for (auto _ : state) {
    engine::EmbeddedFileSystem fs;
    current = &fs;
    session.bind(data);
    if (operation(session, fs, kDates) != 0) state.SkipWithError("download failed");
    output = fs.find(u"work_file")->size();
  }
  state.counters["workbook_kb"] = static_cast<double>(output) / 1024.0;
  state.counters["store_peak_kb"] = static_cast<double>(watch.peak) / 1024.0;
  state.counters["peak_rss_mb"] = static_cast<double>(peakRssKb()) / 1024.0;
}

void BM_AttendRecordFullClock(benchmark::State& state) { run(state, engine::downloadAttendRecord); }
void BM_AbnormalReportFullClock(benchmark::State& state) { run(state, engine::downloadAbnormalReport); }
void BM_AttendReportFullClock(benchmark::State& state) { run(state, engine::downloadAttendReport); }
// The engine's part of "Download All Reports": the three workbooks one
// after the other, each in a file store of its own as the report job runs
// them (workbook_kb is the last one's).
void BM_AllAttendanceReportsFullClock(benchmark::State& state) {
  run(state, [](engine::Session& session, engine::EmbeddedFileSystem& fs, const engine::RunDates& dates) {
    for (auto* report : {engine::downloadAttendReport, engine::downloadAbnormalReport}) {
      engine::EmbeddedFileSystem own;
      if (const int code = report(session, own, dates); code != 0) return code;
      session.bind(*g_data);
    }
    return engine::downloadAttendRecord(session, fs, dates);
  });
}

// A node's attendance record is built clock by clock over the work file,
// each run carrying the node's employees and the period's punches so far
// ("/GLOG") into the next. The site's 1,000 employees punch 5,000 times a
// day over 60 days (a full ring in all), spread over the node's clocks:
// what a run carries is bounded by the site, not by the clock count, so the
// time per clock should stay flat as clocks are added. full=1 gives every
// clock the whole site's log instead (every punch at every clock), the case
// where the carried punches grow with each clock.
// report=1 and 2 run the shift and the attendance-settings workbooks of the
// node the same way (each run carries the earlier clocks' sheets over).
void BM_AttendRecordNode(benchmark::State& state) {
  const auto clocks = static_cast<std::uint32_t>(state.range(0));
  const bool full = state.range(1) != 0;
  const Operation reports[] = {engine::downloadAttendRecord, engine::downloadShiftSetting, engine::downloadAttendSetting};
  const Operation report = reports[state.range(2)];
  const TabroDeviceData site = fullClock();
  TabroDeviceData withoutLog = site;
  withoutLog.attendanceLog = {};
  std::vector<TabroDeviceData> node(clocks, full ? site : withoutLog);
  if (!full) {
    for (std::uint32_t c = 0; c < clocks; ++c) {
      std::vector<std::uint8_t> log;
      log.reserve((cd::kAttendanceLogCapacity / clocks + 1) * cd::kAttendanceLogRecordSize);
      for (std::uint32_t k = c; k < cd::kAttendanceLogCapacity; k += clocks) {
        const std::uint8_t* r = site.attendanceLog.data() + std::size_t{k} * cd::kAttendanceLogRecordSize;
        log.insert(log.end(), r, r + cd::kAttendanceLogRecordSize);
      }
      node[c].attendanceLog = std::move(log);
    }
  }
  // The peak of the run: the node's data is resident throughout.
  resetPeakRss();
  std::vector<std::uint8_t> arena(kArenaBytes);
  engine::EmbeddedFileSystem* current = nullptr;
  StoreWatch watch(current);
  engine::Session session(arena.data(), arena.size());
  session.setUiHandler(&watch);
  for (auto _ : state) {
    engine::EmbeddedFileSystem fs;
    current = &fs;
    for (TabroDeviceData& clock : node) {
      session.bind(clock);
      if (report(session, fs, kDates) != 0) {
        state.SkipWithError("download failed");
        break;
      }
    }
  }
  state.counters["ms_per_clock"] = benchmark::Counter(static_cast<double>(clocks) / 1000.0,
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["peak_rss_mb"] = static_cast<double>(peakRssKb()) / 1024.0;
}

BENCHMARK(BM_AttendRecordFullClock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AbnormalReportFullClock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttendReportFullClock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllAttendanceReportsFullClock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttendRecordNode)
    ->Args({1, 0, 0})
    ->Args({10, 0, 0})
    ->Args({60, 0, 0})
    ->Args({255, 0, 0})
    ->Args({1, 1, 0})
    ->Args({4, 1, 0})
    ->Args({16, 1, 0})
    ->Args({1, 0, 1})
    ->Args({10, 0, 1})
    ->Args({60, 0, 1})
    ->Args({1, 0, 2})
    ->Args({10, 0, 2})
    ->Args({60, 0, 2})
    ->ArgNames({"clocks", "full", "report"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
