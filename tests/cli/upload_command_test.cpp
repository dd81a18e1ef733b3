// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli upload against simulated clocks served by this test process.
#include <gtest/gtest.h>

#include "cli/sim_cli.h"
#include "device/protocol.h"
#include "engine/upload_workbook.h"

namespace {

using cli_testing::Result;

class Upload : public cli_testing::SimCliTest {
 protected:
  void SetUp() override {
    clocksim::SeedOptions seed;
    seed.users = 20;
    seed.days = 2;
    setUpClocks({{clocksim::Family::M640, 0x00006400'00000001ull, 2, "Front"},
                 {clocksim::Family::M640, 0x00006400'00000002ull, 3, "Back"}},
                seed);
  }

  std::uint64_t settingsWrites(std::size_t clock) {
    std::lock_guard lock(clocks[clock]->mutex());
    return clocks[clock]->stats().commands[device::cmd::kWriteSettings];
  }
};

TEST_F(Upload, SendsTheDownloadedWorkbookBackToEveryClockOfTheGroup) {
  const std::string node = "group:" + groupId;
  ASSERT_EQ(spawn({"download", "attend-setting", "--node", node, "--quiet"}).code, 0);
  const Result r = spawn({"upload", "attend-setting", "--node", node});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "uploaded to Back\nuploaded to Front\n");  // tree order
  EXPECT_NE(r.err.find("Writing data to time clock..."), std::string::npos) << r.err;
  EXPECT_EQ(settingsWrites(0), 1u);
  EXPECT_EQ(settingsWrites(1), 1u);
}

TEST_F(Upload, NamesTheWrongCellAndRefusesWhatItCannotDo) {
  engine_testing::UploadSheetDef sheet;
  sheet.text(0, 0, u"dravo_tabro-v1.0");
  sheet.text(6, 3, u"25:00");
  const auto bytes = engine_testing::uploadWorkbook({sheet});
  const auto edited = dir.path() / "edited.xls";
  std::ofstream(edited, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  {
    // The job's messages go to the process's standard error: run it for real.
    const Result r = spawn({"upload", "attend-setting", "--file", edited.string(), "--quiet"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Error while processing tabro file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("edited.xls: cell D7: not a valid time"), std::string::npos) << r.err;
  }
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"upload", "management-log"}, 2, "unknown workbook 'management-log'"},
      {{"upload", "shift-setting", "--node", "group:" + groupId, "--quiet"}, 1, "Cannot load file '"},
      {{"upload", "attend-setting", "--file", (dir.path() / "absent.xls").string(), "--quiet"}, 1, "absent.xls'"},
  };
  for (const Case& c : cases) {
    const Result r = spawn(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[1];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(settingsWrites(0), 0u);
  EXPECT_EQ(settingsWrites(1), 0u);
}

TEST_F(Upload, TheShiftWorkbookGoesDownAndBackUp) {
  const std::string node = "group:" + groupId;
  for (const char* bad : {"2024-13-01", "2023-02-29", "1999-12-31", "tomorrow", "2024-1-5"}) {
    const Result r = inProcess({"download", "shift-setting", "--start", bad, "--node", node});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.err.find("Please input valid date."), std::string::npos) << r.err;
  }
  const Result down = spawn({"download", "shift-setting", "--node", node, "--quiet"});
  ASSERT_EQ(down.code, 0) << down.err;
  const auto workbook = dir.path() / "work" / ("group" + groupId) / "ShiftSetting.xls";
  EXPECT_EQ(down.out, workbook.string() + "\n");
  const Result up = spawn({"upload", "shift-setting", "--node", node, "--quiet"});
  ASSERT_EQ(up.code, 0) << up.err;
  EXPECT_EQ(settingsWrites(0), 1u);
  EXPECT_EQ(settingsWrites(1), 1u);
}

}  // namespace
