// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli download as a real process against simulated clocks served by
// this test process.
#include <gtest/gtest.h>

#include <set>

#include "base/texts.h"
#include "base/utf.h"
#include "cli/sim_cli.h"
#include "engine/xls_probe.h"
#include "support/period_cases.h"

namespace {

using cli_testing::Result;

class Download : public cli_testing::SimCliTest {
 protected:
  void SetUp() override {
    clocksim::SeedOptions seed;
    seed.users = 40;
    seed.days = 5;
    setUpClocks({{clocksim::Family::M640, 0x00006400'00000001ull, 2, "Front"},
                 {clocksim::Family::M210, 0x00002100'00000002ull, 3, "Back"}},
                seed);
  }
};

TEST_F(Download, WritesTheWorkbooksIntoTheNodesFolder) {
  const auto groupFolder = dir.path() / "work" / ("group" + groupId);
  const auto clockFolder = dir.path() / "work" / "device00002100-00000002";
  struct Case {
    std::vector<std::string> args;
    std::filesystem::path workbook;
  } cases[] = {
      {{"download", "management-log", "--node", "group:" + groupId, "--quiet"}, groupFolder / "ManagementLog.xls"},
      {{"download", "attend-setting", "--node", "clock:00002100-00000002"}, clockFolder / "AttendSetting.xls"},
      {{"download", "attend-record", "--node", "group:" + groupId, "--from", "2024-06-26", "--to", "2024-06-30", "--quiet"},
       groupFolder / "AttendRecord.xls"},
      {{"download", "abnormal-report", "--node", "group:" + groupId, "--from", "2024-06-01", "--to", "2024-07-01", "--quiet"},
       groupFolder / "AbnormalReport.xls"},
      {{"download", "attend-report", "--node", "group:" + groupId, "--from", "2024-06-01", "--to", "2024-06-30", "--quiet"},
       groupFolder / "AttendReport.xls"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const Result r = spawn(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.workbook.string() + "\n");
    const auto book = engine_testing::readWithXlrd(c.workbook);
    EXPECT_EQ(book.error, "");
    // The management log has a sheet per clock, the attendance report a
    // form sheet per three employees after its two tables, the others one.
    if (c.args[1] == "attend-report") ASSERT_GE(book.sheets.size(), 2u + 40u / 3u);
    else ASSERT_EQ(book.sheets.size(), c.args[1] == "management-log" ? 2u : 1u);
    EXPECT_FALSE(book.sheets[0].cells.empty());
  }
  // The attendance record lists the employees of both clocks once, each
  // with the period's five days.
  const auto record = engine_testing::readWithXlrd(groupFolder / "AttendRecord.xls");
  ASSERT_EQ(record.sheets.size(), 1u);
  std::set<std::string> ids;
  for (const auto& [key, cell] : record.sheets[0].cells)
    if (key.second == 0 && cell.value == "工号：") {
      const auto& id = record.sheets[0].cells.at({key.first, 3}).value;
      EXPECT_TRUE(ids.insert(id).second) << id;
      EXPECT_EQ(record.sheets[0].cells.at({key.first + 1, 4}).value, "30.0");
      EXPECT_EQ(record.sheets[0].cells.at({key.first + 1, 5}).type, engine_testing::kXlBlank);
    }
  EXPECT_GE(ids.size(), 40u);
  // The abnormal report's rows lie inside the 31 days.
  const auto abnormal = engine_testing::readWithXlrd(groupFolder / "AbnormalReport.xls");
  ASSERT_EQ(abnormal.sheets.size(), 1u);
  int rows = 0;
  for (const auto& [key, cell] : abnormal.sheets[0].cells)
    if (key.first >= 4 && key.second == 3) {
      ++rows;
      EXPECT_TRUE(cell.value.rfind("2024-6-", 0) == 0 || cell.value == "2024-7-1 0:0:0") << cell.value;
    }
  EXPECT_GT(rows, 0);
  // All three attendance reports at once, in their order.
  {
    const Result all = spawn({"download", "all", "--node", "group:" + groupId, "--from", "2024-06-01", "--to", "2024-06-30", "--quiet"});
    ASSERT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(all.out, (groupFolder / "AttendReport.xls").string() + "\n" + (groupFolder / "AbnormalReport.xls").string() + "\n" +
                           (groupFolder / "AttendRecord.xls").string() + "\n");
  }
  // Progress goes to standard error unless --quiet, naming the clock it is
  // fetching ("Back: 51 of 1,000 user records").
  EXPECT_NE(spawn(cases[1].args).err.find("Back: "), std::string::npos);
}

TEST_F(Download, AClockLeftOutGivesItsOwnStatusAndReason) {
  // A third clock of the group asks for a password that is not stored; with
  // no terminal and no password file the prompt is canceled, so the run
  // finishes without it.
  clocksim::ClockOptions o;
  o.uniqueId = 0x00006400'00000003ull;
  o.password = 4321;
  auto locked = std::make_shared<clocksim::Clock>(o);
  net.addClock(locked);
  ASSERT_EQ(inProcess({"org", "add-clock", "00006400-00000003", "Locked", "--group", groupId, "--password", "1"}).code, 0);

  const Result r = spawn({"download", "management-log", "--node", "group:" + groupId, "--quiet"});
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_NE(r.err.find("\nvodude2r-cli: skipped 00006400-00000003  Locked: wrong communication password\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("skipped 00006400-00000001"), std::string::npos) << r.err;
  const auto workbook = dir.path() / "work" / ("group" + groupId) / "ManagementLog.xls";
  EXPECT_EQ(r.out, workbook.string() + "\n");
  EXPECT_EQ(engine_testing::readWithXlrd(workbook).sheets.size(), 2u);
  // Every clock done: 0.
  EXPECT_EQ(spawn({"download", "management-log", "--node", "clock:00006400-00000001", "--quiet"}).code, 0);
  // --timing: the run's timeline on standard error, the output unchanged.
  const Result timed = spawn({"download", "management-log", "--node", "clock:00006400-00000001", "--quiet", "--timing"});
  EXPECT_EQ(timed.code, 0) << timed.err;
  EXPECT_EQ(timed.out, dir.path().string() + "/work/device00006400-00000001/ManagementLog.xls\n");
  for (const char* expected : {"vodude2r-cli: timing\n", "\nrun: fetch at ", "\nrun: engine at ", "\nrun: save at ",
                               "\n  connect: ", "\n  authenticate: ", "\n  management log: ", "commands ",
                               "\n00006400-00000001 "})
    EXPECT_NE(timed.err.find(expected), std::string::npos) << expected << " in\n" << timed.err;
}

TEST_F(Download, TheEmployeeWorkbookIsWrittenThenSynchronized) {
  const auto workbook = dir.path() / "work" / ("group" + groupId) / "EnrollInfo.xls";
  const Result created = spawn({"download", "enroll-info", "--node", "group:" + groupId, "--quiet"});
  ASSERT_EQ(created.code, 0) << created.err;
  const std::string head = workbook.string() + "\nNew employee workbook: no time clock was changed.\n";
  ASSERT_EQ(created.out.substr(0, head.size()), head);
  // The generated clocks give IDs different names: each such employee is named.
  const std::string differences = created.out.substr(head.size());
  EXPECT_EQ(differences.rfind("Employee ", 0), 0u) << differences;
  const auto book = engine_testing::readWithXlrd(workbook);
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].name, "员工信息表");
  // One row per employee of either clock, with the machines that hold it.
  int rows = 0;
  for (const auto& [key, cell] : book.sheets[0].cells)
    if (key.first >= 4 && key.second == 3) {
      ++rows;
      EXPECT_TRUE(cell.value == "2" || cell.value == "3" || cell.value == "2, 3") << cell.value;
    }
  EXPECT_GE(rows, 40);

  // The unchanged workbook changes no clock, names the same differences,
  // and a dry run does not rewrite it.
  const Result first = spawn({"download", "enroll-info", "--node", "group:" + groupId, "--quiet"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string bytes = cli_testing::slurp(workbook);
  // In the organization's order.
  const std::string unchanged = "Machine 3 'Back': no change\nMachine 2 'Front': no change\n";
  EXPECT_EQ(first.out, workbook.string() + "\n" + unchanged + differences);
  const Result dry = spawn({"download", "enroll-info", "--dry-run", "--node", "group:" + groupId, "--quiet"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, unchanged + differences);
  EXPECT_EQ(cli_testing::slurp(workbook), bytes);
  const Result sync = spawn({"download", "enroll-info", "--node", "group:" + groupId, "--quiet"});
  ASSERT_EQ(sync.code, 0) << sync.err;
  EXPECT_EQ(sync.out, workbook.string() + "\n" + unchanged + differences);
}

TEST_F(Download, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"download", "enroll-list"}, 2, "unknown report 'enroll-list'"},
      {{"download", "management-log", "--node", "group:x"}, 2, "'x' is not a group id"},
      {{"download", "management-log", "--node", "clock:12"}, 2, "'12' is not a unique ID"},
      {{"download", "management-log", "--node", "group:999"}, 1, "There is no group 999."},
      {{"download", "management-log", "--answer", "maybe"}, 2, ""},
      {{"download", "attend-record", "--from", "2024-06-01", "--to", "2024-07-02"}, 2, "Date period cannot exceed 31 days."},
      {{"download", "attend-record", "--from", "2024-06-10", "--to", "2024-06-09"}, 2, "'From' date must be earlier than 'To' date."},
      {{"download", "abnormal-report", "--from", "2024-02-30", "--to", "2024-03-01"}, 2, "Please input valid date."},
      {{"download", "abnormal-report", "--from", "2024-06-01"}, 2, "Please input valid date."},
  };
  for (const Case& c : cases) {
    const Result r = inProcess(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[1];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // The periods the window's date dialog refuses, with its texts
  // (tests/ui/dialogs_test.cpp takes the same table); an accepted one goes
  // on to the clocks.
  for (const auto& c : testing_support::kPeriodCases) {
    if (c.text == 0) continue;
    const Result r = inProcess({"download", "attend-report", "--from", c.from, "--to", c.to});
    EXPECT_EQ(r.code, 2) << c.from << " " << c.to;
    EXPECT_NE(r.err.find(base::toUtf8(base::loadText(c.text))), std::string::npos) << r.err;
  }
  for (const char* start : {"1999-12-31", "2100-01-01", "2024-02-30"}) {
    const Result r = inProcess({"download", "shift-setting", "--start", start});
    EXPECT_EQ(r.code, 2) << start;
    EXPECT_NE(r.err.find("Please input valid date."), std::string::npos) << r.err;
  }
  // A node without clocks.
  {
    const Result r = inProcess({"org", "add-group", "Spare"});
    const std::string id = r.out.substr(0, r.out.find('\n'));
    const Result d = inProcess({"download", "attend-setting", "--node", "group:" + id});
    EXPECT_EQ(d.code, 1);
    EXPECT_NE(d.err.find("Please add some time clocks and then try download or upload."), std::string::npos) << d.err;
  }
}

}  // namespace
