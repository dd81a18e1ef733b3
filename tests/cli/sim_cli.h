// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli, in this process or as a real process, against two simulated
// clocks served by this test process and kept in one group "Doors".
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "integration/sim_network.h"
#include "support/temp_dir.h"

extern char** environ;

namespace cli_testing {

struct Result {
  int code;
  std::string out, err;
};

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct SimClockDef {
  clocksim::Family family;
  std::uint64_t uniqueId;
  std::uint16_t machine;
  const char* name;
};

class SimCliTest : public ::testing::Test {
 protected:
  // Serves the clocks with seeded data, points the store at the stand-in
  // server and a work folder, and adds the clocks to the group in order.
  void setUpClocks(const std::vector<SimClockDef>& defs, const clocksim::SeedOptions& seed) {
    setenv("VODUDE2R_LANG", "en", 1);
    setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);  // the punch archive
    for (const SimClockDef& def : defs) {
      clocksim::ClockOptions o;
      o.family = def.family;
      o.uniqueId = def.uniqueId;
      o.machineId = def.machine;
      auto clock = std::make_shared<clocksim::Clock>(o);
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
    for (const SimClockDef& def : defs) {
      char id[18];
      std::snprintf(id, sizeof id, "%08X-%08X", static_cast<unsigned>(def.uniqueId >> 32),
                    static_cast<unsigned>(def.uniqueId));
      ASSERT_EQ(inProcess({"org", "add-clock", id, def.name, "--group", groupId}).code, 0);
    }
  }
  void TearDown() override {
    unsetenv("VODUDE2R_LANG");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_DATA_HOME");
  }

  Result inProcess(std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", store.string()});
    std::ostringstream out, err;
    const int code = cli::runCli(args, out, err, nullptr);
    return {code, out.str(), err.str()};
  }

  // The program with no terminal, its output in files; killed after 60 s.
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

  testing_support::TempDir dir;
  std::filesystem::path store = dir.path() / "store.reg";
  testing_support::SimNetwork net;
  std::vector<std::shared_ptr<clocksim::Clock>> clocks;
  std::string groupId;
};

}  // namespace cli_testing
