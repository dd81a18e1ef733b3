// SPDX-License-Identifier: GPL-3.0-or-later
// The management log of several clocks: one sheet per clock, in clock
// order, written in one pass. It must hold exactly what running the
// single-clock download once per clock over the same work file writes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/errors.h"
#include "engine/report_operations.h"
#include "engine_fixture.h"
#include "support/temp_dir.h"
#include "xls_probe.h"

namespace engine {
namespace {

namespace cd = clockdata;

// A clock with its own machine number and a log of `records` entries whose
// fields depend on the clock, so that a sheet put under the wrong clock or
// a row taken from another sheet shows.
TabroDeviceData logClock(std::uint32_t machine, std::uint32_t records, std::uint32_t seed) {
  TabroDeviceData data;
  data.clear();
  cd::putU32(data.settings.data() + cd::settings::kMachineNumber, machine);
  data.managementLog.assign(std::size_t{records} * cd::kManagementLogRecordSize, 0);
  for (std::uint32_t i = 0; i < records; ++i) {
    std::uint8_t* r = data.managementLog.data() + std::size_t{i} * cd::kManagementLogRecordSize;
    const std::uint32_t k = i + seed;
    cd::putU32(r, 500000000 + k * 97);
    const std::uint32_t manager = k % 7 == 0 ? cd::kRs485ManagerId : (k % 5 == 0 ? 0 : 1000 + k);
    cd::putU32(r + 4, manager | ((k % 32) << 27));
    cd::putU32(r + 8, (k % 3 == 0 ? 0 : k * 10 + 1) | ((k % 32) << 27));
  }
  return data;
}

class ManagementLogTest : public engine_testing::EngineTest {
 protected:
  // What running the single-clock download once per clock leaves.
  std::vector<std::uint8_t> clockByClock(std::vector<TabroDeviceData>& clocks, const std::vector<std::uint8_t>& start) {
    EmbeddedFileSystem one;
    if (!start.empty()) one.put(u"work_file", start.data(), start.size());
    for (TabroDeviceData& clock : clocks) {
      session.bind(clock);
      EXPECT_EQ(downloadManagementLog(session, one), 0);
    }
    return one.contents(u"work_file");
  }
  std::vector<std::uint8_t> onePass(std::vector<TabroDeviceData>& clocks, const std::vector<std::uint8_t>& start) {
    EmbeddedFileSystem all;
    if (!start.empty()) all.put(u"work_file", start.data(), start.size());
    std::vector<TabroDeviceData*> pointers;
    for (TabroDeviceData& clock : clocks) pointers.push_back(&clock);
    EXPECT_EQ(downloadManagementLog(session, all, pointers), 0);
    return all.contents(u"work_file");
  }
  engine_testing::XlrdBook read(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return engine_testing::readWithXlrd(path);
  }
  testing_support::TempDir dir;
};

TEST_F(ManagementLogTest, OnePassWritesWhatTheClockByClockRunsWrite) {
  // Three clocks share a machine number, one has an empty log.
  std::vector<TabroDeviceData> clocks = {logClock(1, 550, 0), logClock(1, 0, 0), logClock(2, 300, 3), logClock(1, 40, 11)};
  const std::vector<std::uint8_t> expected = clockByClock(clocks, {});
  const std::vector<std::uint8_t> got = onePass(clocks, {});
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);

  const engine_testing::XlrdBook book = read(got, "all.xls");
  ASSERT_EQ(book.error, "");
  std::vector<std::string> names;
  for (const auto& sheet : book.sheets) names.push_back(sheet.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1", "1 (2)", "2", "1 (3)"}));
  EXPECT_EQ(book.sheets[0].cells.rbegin()->first.first, 4 + 549);
  EXPECT_EQ(book.sheets[1].cells.rbegin()->first.first, 3);  // the heading only
  EXPECT_EQ(book.sheets[2].cells.rbegin()->first.first, 4 + 299);
  EXPECT_EQ(book.sheets[3].cells.at({4 + 39, 0}).value, "40.0");
  EXPECT_EQ(book.sheets[2].cells.at({4, 1}).value, "2.0");

  // A workbook already in the work file keeps its sheets in front, and
  // their names count when the new ones are named.
  std::vector<TabroDeviceData> more = {logClock(2, 12, 5), logClock(3, 7, 1)};
  EXPECT_TRUE(onePass(more, got) == clockByClock(more, got));
  const engine_testing::XlrdBook grown = read(onePass(more, got), "grown.xls");
  ASSERT_EQ(grown.sheets.size(), 6u);
  EXPECT_EQ(grown.sheets[4].name, "2 (2)");
  EXPECT_EQ(grown.sheets[5].name, "3");
}

TEST_F(ManagementLogTest, ACompanyOf255ClocksOpensInXlrd) {
  // Machine numbers 1..85 three times over: the names run to "85 (3)".
  std::vector<TabroDeviceData> clocks;
  for (std::uint32_t c = 0; c < 255; ++c) clocks.push_back(logClock(1 + c % 85, 1 + c % 4, c));
  const engine_testing::XlrdBook book = read(onePass(clocks, {}), "company.xls");
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 255u);
  EXPECT_EQ(book.sheets[0].name, "1");
  EXPECT_EQ(book.sheets[85].name, "1 (2)");
  EXPECT_EQ(book.sheets[254].name, "85 (3)");
  for (std::size_t c = 0; c < 255; ++c) {
    const auto& cells = book.sheets[c].cells;
    ASSERT_EQ(cells.rbegin()->first.first, 4 + static_cast<int>(c % 4)) << "sheet " << c;
    EXPECT_EQ(cells.at({4, 1}).value, std::to_string(1 + c % 85) + ".0") << "sheet " << c;
  }
}

TEST_F(ManagementLogTest, TheProgressRisesOverAllClocksAndACancelKeepsTheWorkFile) {
  std::vector<TabroDeviceData> clocks = {logClock(1, 3000, 0), logClock(2, 3000, 1), logClock(3, 3000, 2)};
  std::vector<TabroDeviceData*> pointers = {&clocks[0], &clocks[1], &clocks[2]};
  ASSERT_EQ(downloadManagementLog(session, fs, pointers), 0);
  ASSERT_FALSE(ui.statuses.empty());
  EXPECT_EQ(ui.statuses.front().percent, 0);
  EXPECT_EQ(ui.statuses.back().percent, 100);
  bool pastThird = false;
  for (std::size_t i = 1; i < ui.statuses.size(); ++i) {
    EXPECT_GE(ui.statuses[i].percent, ui.statuses[i - 1].percent);
    pastThird = pastThird || (ui.statuses[i].percent > 40 && ui.statuses[i].percent < 60);
  }
  EXPECT_TRUE(pastThird) << "the second clock's rows are the middle of the run";
  EXPECT_FALSE(session.isBound());

  // Canceled in the second clock's rows: the earlier work file is left as it was.
  const std::vector<std::uint8_t> before = fs.contents(u"work_file");
  ui = engine_testing::RecordingUi();
  ui.cancelAfter(4500);
  EXPECT_EQ(downloadManagementLog(session, fs, pointers), kErrCanceled);
  EXPECT_TRUE(fs.contents(u"work_file") == before);
  EXPECT_EQ(fs.names(), std::vector<std::u16string>{u"work_file"});
  EXPECT_FALSE(session.isBound());

  // No clock at all: nothing to report on.
  EXPECT_EQ(downloadManagementLog(session, fs, {}), kErrCannotOpen);
  EXPECT_TRUE(fs.contents(u"work_file") == before);
}

}  // namespace
}  // namespace engine
