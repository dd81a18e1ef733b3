// SPDX-License-Identifier: GPL-3.0-or-later
// What a fetch says while it runs: which clock reads what and how far, in
// both languages, at the fractions of the fetch's weighted plan; and a fetch
// over a poor link.
#include "operations/fetch_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/texts.h"
#include "base/utf.h"
#include "device/tabro_device.h"
#include "engine/xls_probe.h"
#include "integration/sim_network.h"
#include "operations/download.h"
#include "operations/report_fixture.h"
#include "support/fake_job.h"
#include "support/temp_dir.h"

namespace {

using operations::FetchTable;

struct Language {
  explicit Language(std::uint16_t language) { base::setUiLanguage(language); }
  ~Language() { base::setUiLanguage(base::kLangEnglish); }
};

TEST(FetchProgress, CountsAreGroupedAndSaidInBothLanguages) {
  const std::pair<std::uint64_t, const char16_t*> grouped[] = {
      {0, u"0"}, {7, u"7"}, {999, u"999"}, {1000, u"1,000"}, {12400, u"12,400"}, {300001, u"300,001"}, {1234567, u"1,234,567"},
  };
  for (const auto& [value, text] : grouped) EXPECT_EQ(operations::groupedCount(value), text) << value;

  struct Case {
    std::uint16_t language;
    FetchTable table;
    std::uint64_t done, total;
    const char16_t* text;
  };
  const Case cases[] = {
      {base::kLangEnglish, FetchTable::kAttendanceLog, 12400, 52000, u"Front door: 12,400 of 52,000 attendance records"},
      {base::kLangEnglish, FetchTable::kUsers, 51, 1000, u"Front door: 51 of 1,000 user records"},
      {base::kLangEnglish, FetchTable::kFingerprints, 0, 380, u"Front door: 0 of 380 fingerprint templates"},
      {base::kLangEnglish, FetchTable::kManagementLog, 10001, 10001, u"Front door: 10,001 of 10,001 management records"},
      {base::kLangChineseSimplified, FetchTable::kAttendanceLog, 12400, 52000, u"Front door：已读取考勤记录 12,400 / 52,000 条"},
      {base::kLangChineseSimplified, FetchTable::kFaces, 3, 150, u"Front door：已读取人脸模板 3 / 150 个"},
      {base::kLangChineseSimplified, FetchTable::kSchedule, 10, 1000, u"Front door：已读取排班表 10 / 1,000 行"},
  };
  for (const Case& c : cases) {
    Language language(c.language);
    EXPECT_EQ(operations::fetchCountText(u"Front door", c.table, c.done, c.total), c.text) << base::toUtf8(c.text);
  }
  Language chinese(base::kLangChineseSimplified);
  EXPECT_EQ(operations::clockStepText(u"前门", base::loadText(125)), u"前门：正在连接考勤机...");
}

// The management log of clocks on the in-process network, saying its steps
// on a job that records every report.
struct FetchFixture {
  FetchFixture() { base::setUiLanguage(base::kLangEnglish); }
  ~FetchFixture() { base::setUiLanguage(base::kLangEnglish); }

  void add(std::uint64_t id, std::u16string name, clock_net::Impairment impairment = {}) {
    clocks.push_back(report_testing::makeClock(id, static_cast<std::uint16_t>(clocks.size() + 1)));
    names.push_back(std::move(name));
    net.addClock(clocks.back(), true, impairment);
  }
  operations::ReportContext context(int report = operations::kManagementLogReport) {
    const auto plan = operations::downloadPlan(report);
    operations::ReportContext c;
    c.folder = dir.path();
    c.dataFlags = plan->dataFlags;
    c.items = plan->items;
    c.writeBack = plan->writeBack;
    c.useArchive = false;
    for (std::size_t i = 0; i < clocks.size(); ++i) {
      config::ClockRecord r;
      r.unique_id = clocks[i]->options().uniqueId;
      r.name = names[i];
      c.clocks.push_back(r);
    }
    report_testing::reachSimClocks(c, net, dir.path());
    return c;
  }
  std::u16string managementRecords(std::size_t clock) {
    return operations::groupedCount(report_testing::managementTargets(*clocks[clock]).size());
  }

  testing_support::SimNetwork net;
  testing_support::TempDir dir;
  std::vector<std::shared_ptr<clocksim::Clock>> clocks;
  std::vector<std::u16string> names;
};

// Where in the whole job a point of one clock's fetch plan lies: the fetch
// is 10 of the job's 11 units (the workbook 1), connecting the first 0.2 of
// the clock's part, the plan (cache check 0.2, users 1, names 1, settings
// 0.1, log capacity 0.1, management log 1, where the rings end 0.1) the rest.
float jobFraction(float planUnits) { return 10.0f / 11.0f * (0.2f + 0.8f * planUnits / 3.5f); }

TEST(FetchProgress, OneClockSaysEachTableAtItsPlaceInTheJob) {
  FetchFixture f;
  f.add(0x00006400'00000001ull, u"Front door");
  testing_support::FakeJob job;
  operations::runReportOperation(job, f.context());
  const auto reports = job.reports();

  const std::u16string records = f.managementRecords(0);
  const struct {
    std::u16string text;
    float fraction;
  } expected[] = {
      {u"Front door: Connecting to time clock...", 0.0f},
      {u"Front door: Getting data from time clock...", jobFraction(0.0f)},
      {u"Front door: 0 of 1,000 user records", jobFraction(0.2f)},
      {u"Front door: 1,000 of 1,000 user records", jobFraction(1.2f)},
      {u"Front door: 0 of 1,000 user names", jobFraction(1.2f)},
      {u"Front door: 1,000 of 1,000 user names", jobFraction(2.2f)},
      {u"Front door: 0 of " + records + u" management records", jobFraction(2.4f)},
      {u"Front door: " + records + u" of " + records + u" management records", jobFraction(3.4f)},
      {u"ManagementLog.xls", 10.0f / 11.0f},
  };
  // Each in this order, with the fraction it belongs at; what comes between
  // (counts within a step) says the same clock, and the bar never goes back.
  std::size_t next = 0;
  float last = 0.0f;
  for (const auto& report : reports) {
    EXPECT_GE(report.fraction, last - 1e-6f);
    last = report.fraction;
    if (!report.text) continue;
    if (next < std::size(expected) && *report.text == expected[next].text) {
      EXPECT_NEAR(report.fraction, expected[next].fraction, 1e-5) << base::toUtf8(*report.text);
      ++next;
    } else if (next < std::size(expected) - 1) {
      EXPECT_TRUE(report.text->starts_with(u"Front door: ")) << base::toUtf8(*report.text);
    }
  }
  EXPECT_EQ(next, std::size(expected)) << "missing: " << base::toUtf8(expected[std::min(next, std::size(expected) - 1)].text);
  EXPECT_FLOAT_EQ(reports.back().fraction, 1.0f);
}

// The employee download reads the schedule, fingerprints and faces: each
// table's last words give its whole count, in the units the user knows
// (schedule rows, not bytes; the enrolled templates, not every slot).
TEST(FetchProgress, EveryTableEndsWithItsWholeCount) {
  FetchFixture f;
  f.add(0x00006400'00000001ull, u"Front door");
  std::uint64_t fingerprints = 0;
  std::uint64_t faces = 0;
  {
    auto& clock = *f.clocks[0];
    std::lock_guard lock(clock.mutex());
    const device::BlockInfo& index = clock.layout().block(device::kFingerprintIndexBlock);
    for (std::size_t i = 0; i < index.capacity; ++i)
      fingerprints += clockdata::index_entry::used(clock.memory().data() + index.region + i * index.recordSize) ? 1 : 0;
    const device::BlockInfo& users = clock.layout().block(device::kUsersBlock);
    const TabroDevice::Bytes table(clock.memory().begin() + static_cast<std::ptrdiff_t>(users.region),
                                   clock.memory().begin() + static_cast<std::ptrdiff_t>(users.region + users.bytes()));
    const auto mask = TabroDevice::faceMask(table);
    faces = static_cast<std::uint64_t>(std::count(mask.begin(), mask.end(), true));
  }
  ASSERT_GT(fingerprints, 0u);
  ASSERT_GT(faces, 0u);
  testing_support::FakeJob job;
  operations::runReportOperation(job, f.context(operations::kEnrollInfoReport));
  std::vector<std::u16string> texts;
  for (const auto& report : job.reports())
    if (report.text) texts.push_back(*report.text);
  auto whole = [](std::uint64_t n, const char16_t* what) {
    const std::u16string count = operations::groupedCount(n);
    return u"Front door: " + count + u" of " + count + what;
  };
  for (const std::u16string& text :
       {whole(1000, u" shift schedule rows"), whole(5000, u" fingerprint index entries"),
        whole(fingerprints, u" fingerprint templates"), whole(500, u" face index entries"), whole(faces, u" face templates")})
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << base::toUtf8(text);
}

// Several clocks under one job: while they are read, the text names the
// clock it speaks of, in the run's language.
TEST(FetchProgress, SeveralClocksEachTextNamesItsClock) {
  FetchFixture f;
  Language chinese(base::kLangChineseSimplified);
  f.add(0x00006400'00000001ull, u"前门");
  f.add(0x00006400'00000002ull, u"大门");
  f.add(0x00006400'00000003ull, u"仓库");
  testing_support::FakeJob job;
  operations::runReportOperation(job, f.context());
  const std::u16string workbook = base::loadText(base::text::kManagementLogFile);
  // Until the clock followed first has said something, the section's words.
  const std::u16string section = base::loadText(base::text::kGettingData);
  bool counted = false;
  for (const auto& report : job.reports()) {
    if (report.text == workbook) break;  // the engine's part of the job
    if (!report.text || *report.text == section) continue;
    const std::u16string& text = *report.text;
    EXPECT_TRUE(text.starts_with(u"前门：") || text.starts_with(u"大门：") || text.starts_with(u"仓库："))
        << base::toUtf8(text);
    counted = counted || text.find(u"：已读取") != std::u16string::npos;
  }
  EXPECT_TRUE(counted);
}

// A clock behind a lossy, slow link (the simulator's impairment): the fetch
// still brings every record, and its counts go on moving meanwhile.
TEST(FetchProgress, APoorLinkSlowsTheFetchButLosesNothing) {
  FetchFixture f;
  f.add(0x00006400'00000001ull, u"Front door", clock_net::Impairment{0.02, std::chrono::milliseconds(5), 3});
  testing_support::FakeJob job;
  const auto outcome = operations::runReportOperation(job, f.context());
  ASSERT_EQ(outcome.written.size(), 1u);
  const std::u16string records = f.managementRecords(0);
  bool complete = false;
  for (const auto& report : job.reports())
    complete = complete || report.text == u"Front door: " + records + u" of " + records + u" management records";
  EXPECT_TRUE(complete);
  const auto book = engine_testing::readWithXlrd(outcome.written[0]);
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 1u);
  std::vector<std::string> targets;
  for (int row = 4; book.sheets[0].cells.count({row, 4}) != 0; ++row) targets.push_back(book.sheets[0].cells.at({row, 4}).value);
  EXPECT_EQ(targets, report_testing::managementTargets(*f.clocks[0]));
}

}  // namespace
