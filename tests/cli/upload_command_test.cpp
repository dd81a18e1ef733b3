// vodude2r-cli upload against simulated clocks served by this test process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "device/protocol.h"
#include "engine/upload_workbook.h"
#include "integration/sim_network.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace cd = clockdata;

struct Result {
  int code;
  std::string out, err;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VODUDE2R_LANG", "en", 1);
    setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    for (auto [id, machine] : {std::pair{0x00006400'00000001ull, 2}, std::pair{0x00006400'00000002ull, 3}}) {
      clocksim::ClockOptions o;
      o.uniqueId = id;
      o.machineId = static_cast<std::uint16_t>(machine);
      auto clock = std::make_shared<clocksim::Clock>(o);
      clocksim::SeedOptions seed;
      seed.users = 20;
      seed.days = 2;
      clock->generate(seed);
      net.addClock(clock);
      clocks.push_back(clock);
    }
    std::filesystem::create_directory(dir.path() / "work");
    ASSERT_EQ(inProcess({"settings", "set", "--server", "127.0.0.1", "--port", std::to_string(net.server->port()),
                         "--work-dir", (dir.path() / "work").string()})
                  .code,
              0);
    const Result group = inProcess({"org", "add-group", "Doors"});
    ASSERT_EQ(group.code, 0) << group.err;
    groupId = group.out.substr(0, group.out.find('\n'));
    ASSERT_EQ(inProcess({"org", "add-clock", "00006400-00000001", "Front", "--group", groupId}).code, 0);
    ASSERT_EQ(inProcess({"org", "add-clock", "00006400-00000002", "Back", "--group", groupId}).code, 0);
  }
  void TearDown() override {
    unsetenv("VODUDE2R_LANG");
    unsetenv("XDG_CACHE_HOME");
  }

  Result inProcess(std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", store.string()});
    std::ostringstream out, err;
    const int code = cli::runCli(args, out, err, nullptr);
    return {code, out.str(), err.str()};
  }

  Result spawn(std::vector<std::string> args) {
    args.insert(args.begin(), {VODUDE2R_CLI_BINARY, "--store", store.string()});
    const auto outFile = dir.path() / "out.txt", errFile = dir.path() / "err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {-1, {}, "spawn failed"};
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outFile), slurp(errFile)};
  }

  std::uint64_t settingsWrites(std::size_t clock) {
    std::lock_guard lock(clocks[clock]->mutex());
    return clocks[clock]->stats().commands[device::cmd::kWriteSettings];
  }

  testing_support::TempDir dir;
  std::filesystem::path store = dir.path() / "store.reg";
  testing_support::SimNetwork net;
  std::vector<std::shared_ptr<clocksim::Clock>> clocks;
  std::string groupId;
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
