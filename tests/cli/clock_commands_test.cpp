// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "clock-sim/clock.h"
#include "config/store.h"
#include "device/protocol.h"
#include "integration/sim_network.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kDoor = "0102A0B0-00000001";
constexpr const char* kGate = "0102A0B0-00000002";
// This is kDoor read as one 64-bit number, the part before the dash forming the high half.
constexpr std::uint64_t kDoorId = 0x0102A0B0'00000001ULL;

// Result holds the exit code and the captured standard output and standard error.
struct Result {
  int code;
  std::string out, err;
};

// The CLI against simulated clocks behind an in-process stand-in server.
class ClockCommands : public ::testing::Test {
 protected:
  // The environment sets a temporary documents folder and English texts. It also clears any
  // inherited communication password so that it cannot answer a prompt.
  void SetUp() override {
    setenv("VODUDE2R_DOCUMENTS_DIR", (dir.path() / "docs").c_str(), 1);
    setenv("VODUDE2R_LANG", "en", 1);
    unsetenv("VODUDE2R_COMM_PASSWORD");
    clocksim::ClockOptions o;
    o.uniqueId = kDoorId;
    o.password = 4321;
    // Only the door is added to the network, so the gate added below is never reachable and shows
    // offline.
    door = std::make_shared<clocksim::Clock>(o);
    net.addClock(door);
    // This points the CLI's settings at the in-process server's actual port.
    ASSERT_EQ(run({"settings", "set", "--server", "127.0.0.1", "--port", std::to_string(net.server->port())}).code, 0);
    // The stored password 1 differs from the clock's 4321, so the clock refuses it and a prompt is
    // needed.
    ASSERT_EQ(run({"org", "add-clock", kDoor, "Door", "--password", "1"}).code, 0);  // a wrong password
    ASSERT_EQ(run({"org", "add-clock", kGate, "Gate"}).code, 0);                     // never registered
  }
  void TearDown() override {
    unsetenv("VODUDE2R_DOCUMENTS_DIR");
    unsetenv("VODUDE2R_LANG");
    unsetenv("VODUDE2R_COMM_PASSWORD");
  }

  // Every call gets "--store" with the temporary store path, so all commands in a test share one
  // configuration.
  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", store.string()});
    std::ostringstream out, err;
    const int code = cli::runCli(args, out, err, nullptr);
    return {code, out.str(), err.str()};
  }
  std::uint64_t timesSet() {
    // The set-time count is read under the clock's own mutex.
    std::lock_guard lock(door->mutex());
    return door->stats().commands[device::cmd::kSetTime];
  }

  testing_support::TempDir dir;
  std::filesystem::path store = dir.path() / "store.reg";
  testing_support::SimNetwork net;
  std::shared_ptr<clocksim::Clock> door;
};

TEST_F(ClockCommands, StatusPrintsEveryClockUnderTheNode) {
  const Result all = run({"status"});
  ASSERT_EQ(all.code, 0) << all.err;
  // Each line has the state padded to a column, then the unique ID and the name. A clock node
  // narrows the list to that one clock.
  EXPECT_EQ(all.out, "online     0102A0B0-00000001  Door\noffline    0102A0B0-00000002  Gate\n");
  const Result one = run({"status", "--node", std::string("clock:") + kDoor});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, "online     0102A0B0-00000001  Door\n");
}

// The cases run in order on one fixture, so timesSet is cumulative: 0, then 1, then 2. A skipped
// clock ends the run with code 4.
TEST_F(ClockCommands, SyncTimeTakesThePromptsPasswordFromAFileOrTheEnvironment) {
  const auto file = dir.path() / "password";
  std::ofstream(file) << "4321\n";
  const std::string node = std::string("clock:") + kDoor;
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* env;
    std::string out;
    std::uint64_t set;
    int code;
  } cases[] = {
      {"no password: the clock is skipped", {}, nullptr, "skipped   0102A0B0-00000001  Door: wrong communication password\n", 0, 4},
      {"from a file", {"--password-file", file.string()}, nullptr, "time set  0102A0B0-00000001  Door\n", 1, 0},
      {"from the environment", {}, "4321", "time set  0102A0B0-00000001  Door\n", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable is set only for its own case and cleared after it, so the next case cannot
    // inherit it.
    if (c.env != nullptr) setenv("VODUDE2R_COMM_PASSWORD", c.env, 1);
    std::vector<std::string> args{"sync-time", "--node", node, "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(timesSet(), c.set);
    unsetenv("VODUDE2R_COMM_PASSWORD");
  }
}

// Malformed values exit with code 2. Well-formed group or clock ids the organization lacks exit
// with code 1. Group ids run from 0 to 2147483647, so one more is a syntax error.
TEST_F(ClockCommands, NodeMistakes) {
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"sync-time", "--node", "shop"}, 2, "--node takes company, group:ID or clock:UNIQUE_ID"},
      {{"sync-time", "--node", "group:x"}, 2, "is not a group id"},
      {{"status", "--node", "group:77"}, 1, "There is no group 77."},
      // Every id the store can hold is a group id; only the organization says whether it is there.
      {{"status", "--node", "group:40000"}, 1, "There is no group 40000."},
      {{"status", "--node", "group:2147483648"}, 2, "'2147483648' is not a group id (0..2147483647)"},
      {{"org", "add-clock", "0102A0B0-0000000E", "X", "--group", "2147483647"}, 1, "There is no group 2147483647."},
      {{"org", "add-clock", "0102A0B0-0000000E", "X", "--group", "-2"}, 2, "'-2' is not a group id (0..2147483647 or none)"},
      {{"sync-time", "--node", "clock:0102A0B0-0000000F"}, 1, "There is no time clock 0102A0B0-0000000F."},
      {{"status", "extra"}, 2, ""},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // A password of 11 digits from the environment is refused as a usage error before any clock is
  // contacted.
  setenv("VODUDE2R_COMM_PASSWORD", "12345678901", 1);
  EXPECT_EQ(run({"sync-time"}).code, 2);
}

}  // namespace
