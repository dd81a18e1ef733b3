// SPDX-License-Identifier: GPL-3.0-or-later
// Two engine sessions on two threads at once: each workbook comes out byte
// for byte as when it is built alone, each session's progress reaches only
// its own handler, and an upload failure stays with the session that met
// it. Its own binary, so that it also runs under ThreadSanitizer cheaply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/ui_handler.h"
#include "clockdata/tabro_device_data.h"
#include "engine/enroll_info.h"
#include "engine/errors.h"
#include "engine/host/embedded_file_system.h"
#include "engine/report_operations.h"
#include "engine/session.h"

namespace engine {
namespace {

namespace cd = clockdata;

constexpr int hm(int h, int m) { return h * 60 + m; }

// A clock of `users` employees on a day shift, with punches (and management
// records) drawn from seed over the 40 days from firstDay.
TabroDeviceData clock(std::uint32_t seed, std::uint32_t users, std::uint32_t firstDay) {
  TabroDeviceData data;
  data.clear();
  data.logCapacity = 100000;
  std::uint8_t* s = data.settings.data();
  cd::putU32(s + cd::settings::kDateFormat, 1);
  cd::putU32(s + cd::settings::kMachineNumber, seed % 200 + 1);
  cd::settings::setSegmentWord(s, 0, 0, cd::segment::encode(hm(8, 0), hm(12, 0)));
  cd::settings::setSegmentWord(s, 0, 1, cd::segment::encode(hm(13, 0), hm(17, 0)));
  std::mt19937 rng(seed);
  for (std::uint32_t slot = 0; slot < users; ++slot) {
    cd::putU32(data.users.data() + slot * cd::kUserSlotSize, 1000 + slot * 3 + seed);
    for (std::uint32_t day = 0; day < 40; ++day)
      for (int punch = 0; punch < 4; ++punch) {
        std::uint8_t r[cd::kAttendanceLogRecordSize] = {};
        const std::uint32_t minute = hm(7, 30) + punch * 150 + rng() % 60;
        cd::putU32(r, (firstDay - 1 + day) * 86400 + minute * 60 + rng() % 60);
        cd::putU32(r + 4, 1000 + slot * 3 + seed);
        data.attendanceLog.insert(data.attendanceLog.end(), r, r + sizeof r);
      }
  }
  for (std::uint32_t k = 0; k < 300; ++k) {
    std::uint8_t r[cd::kManagementLogRecordSize] = {};
    cd::putU32(r, (firstDay - 1) * 86400 + k * 3600);
    cd::putU32(r + 4, 1000 + rng() % users * 3 + seed);
    cd::putU32(r + 8, (1000 + rng() % users * 3 + seed) | (rng() % 8) << 27);
    data.managementLog.insert(data.managementLog.end(), r, r + sizeof r);
  }
  return data;
}

// Counts the progress reports of one session and remembers their captions.
class Progress : public IUiHandler {
 public:
  bool isCanceled() override { return false; }
  int showMessage(const char16_t*, const char16_t*, unsigned) override { return 1; }
  void setStatus(const char16_t* caption, const char16_t*, int) override {
    ++reports;
    if (caption != nullptr) captions.emplace_back(caption);
  }
  int reports = 0;
  std::vector<std::u16string> captions;
};

struct Build {
  std::function<int(Session&, EmbeddedFileSystem&)> run;
  std::vector<std::uint8_t> workbook;  // what it gives alone
};

std::vector<std::uint8_t> build(const Build& b, Session& session, int& code) {
  EmbeddedFileSystem fs;
  code = b.run(session, fs);
  return code == 0 ? fs.contents(u"work_file") : std::vector<std::uint8_t>{};
}

TEST(ConcurrentSessions, TwoThreadsBuildTheSameBytesAsOneAfterTheOther) {
  const std::uint32_t firstDay = cd::dayNumber(26, 11, 1);
  const TabroDeviceData a = clock(1, 40, firstDay);
  const TabroDeviceData b = clock(2, 25, firstDay + 3);
  const TabroDeviceData c = clock(3, 10, firstDay);
  // Each build works on copies of its clocks: an operation reads the bound
  // record in place.
  const RunDates november{{base::dayNumber({2026, 11, 1}), 30}, {2026, 12, 1}, 9, 30, 0};
  const RunDates fortnight{{base::dayNumber({2026, 11, 5}), 14}, {2026, 11, 20}, 17, 5, 9};
  std::vector<Build> first = {
      {[&](Session& s, EmbeddedFileSystem& fs) {
         TabroDeviceData data = a;
         s.bind(data);
         return downloadAttendReport(s, fs, november);
       }},
      {[&](Session& s, EmbeddedFileSystem& fs) {
         TabroDeviceData data = a;
         s.bind(data);
         return downloadAttendRecord(s, fs, fortnight);
       }},
  };
  std::vector<Build> second = {
      {[&](Session& s, EmbeddedFileSystem& fs) {
         TabroDeviceData one = b, two = c;
         return downloadManagementLog(s, fs, {&one, &two});
       }},
      {[&](Session& s, EmbeddedFileSystem& fs) {
         TabroDeviceData data = b;
         s.bind(data);
         return downloadAbnormalReport(s, fs, fortnight);
       }},
  };
  for (auto* builds : {&first, &second})
    for (Build& each : *builds) {
      Session alone;
      int code = 0;
      each.workbook = build(each, alone, code);
      ASSERT_EQ(code, 0);
      ASSERT_FALSE(each.workbook.empty());
    }
  ASSERT_NE(first[0].workbook, first[1].workbook);

  // Each thread runs its builds a few times over on one session of its own
  // (with a small arena, so the paged stores evict while the other runs).
  struct Outcome {
    Progress progress;
    std::vector<int> codes;
    std::vector<bool> same;
  };
  Outcome outcomes[2];
  std::latch start(2);
  auto worker = [&start](const std::vector<Build>& builds, Outcome& out) {
    Session session(std::size_t{96} << 10);
    session.setUiHandler(&out.progress);
    start.arrive_and_wait();  // both sessions at work at the same time
    for (int round = 0; round < 3; ++round)
      for (const Build& each : builds) {
        int code = 0;
        const std::vector<std::uint8_t> workbook = build(each, session, code);
        out.codes.push_back(code);
        out.same.push_back(workbook == each.workbook);
      }
  };
  std::thread one(worker, std::cref(first), std::ref(outcomes[0]));
  std::thread two(worker, std::cref(second), std::ref(outcomes[1]));
  one.join();
  two.join();

  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(outcomes[t].codes, std::vector<int>(6, 0));
    EXPECT_EQ(outcomes[t].same, std::vector<bool>(6, true));
    EXPECT_GT(outcomes[t].progress.reports, 0);
  }
  // The captions each session sent are those of its own reports only.
  const std::vector<std::u16string>& firstCaptions = outcomes[0].progress.captions;
  const std::vector<std::u16string>& secondCaptions = outcomes[1].progress.captions;
  for (const std::u16string& caption : firstCaptions)
    EXPECT_EQ(std::count(secondCaptions.begin(), secondCaptions.end(), caption), 0);
}

TEST(ConcurrentSessions, UploadFailureStaysWithItsSession) {
  // One session reads a file that is no workbook while the other writes and
  // reads back an employee workbook; only the first records a failure.
  EnrollWorkbook rows;
  rows.company = u"Example";
  for (std::uint32_t id = 1; id <= 50; ++id) {
    EnrollEmployee e;
    e.id = id;
    e.name = u"E" + std::u16string(1, static_cast<char16_t>(u'A' + id % 26));
    e.machines = {1, 2};
    rows.employees.push_back(e);
  }
  int badCode = 0, goodCode = 0, goodRead = 0;
  UploadFailure badFailure, goodFailure;
  std::size_t readBack = 0;
  std::latch start(2);
  std::thread bad([&] {
    Session session;
    start.arrive_and_wait();
    for (int round = 0; round < 5; ++round) {
      EmbeddedFileSystem fs;
      fs.put(u"work_file", "not a workbook at all", 21);
      EnrollWorkbook sheet;
      badCode = readEnrollInfo(session, fs, sheet);
    }
    badFailure = session.lastUploadFailure();
  });
  std::thread good([&] {
    Session session;
    start.arrive_and_wait();
    for (int round = 0; round < 5; ++round) {
      EmbeddedFileSystem fs;
      goodCode = writeEnrollInfo(session, fs, rows);
      EnrollWorkbook sheet;
      goodRead = readEnrollInfo(session, fs, sheet);
      readBack = sheet.employees.size();
    }
    goodFailure = session.lastUploadFailure();
  });
  bad.join();
  good.join();
  EXPECT_EQ(badCode, kErrNotWorkbook);
  EXPECT_EQ(badFailure.problem, UploadProblem::kFormat);
  EXPECT_EQ(goodCode, 0);
  EXPECT_EQ(goodRead, 0);
  EXPECT_EQ(readBack, rows.employees.size());
  EXPECT_EQ(goodFailure.problem, UploadProblem::kNone);
}

}  // namespace
}  // namespace engine
