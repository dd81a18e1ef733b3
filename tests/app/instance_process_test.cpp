// SPDX-License-Identifier: GPL-3.0-or-later
// Real processes of the manager competing for the single-instance block.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

// Declared here so the Copy constructor can read this test process's own environment and pass a
// filtered version of it to each spawned copy.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One spawned manager process, with its standard error written to a log file. The destructor kills
// and reaps it unless waitExit has already seen it end.
class Copy {
 public:
  // Builds the child's environment by copying this process's environment, leaving out some
  // variables and then setting XDG_RUNTIME_DIR and VODUDE2R_INSTANCE to the test's values. Every
  // copy that one test starts therefore gets the same runtime folder and the same instance name.
  Copy(const fs::path& binary, const fs::path& runtime, const std::string& instance, const fs::path& log,
       std::vector<std::string> args = {})
      : log_(log) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      // These variables are dropped here so that each one appears only once, with the value
      // appended below.
      if (v.starts_with("XDG_RUNTIME_DIR=") || v.starts_with("VODUDE2R_INSTANCE=")) continue;
      // These copies run without a window whatever display the tests have.
      if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=")) continue;
      env.push_back(v);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    env.push_back("VODUDE2R_INSTANCE=" + instance);
    // envp and argv point into the strings held by env and argStore, so those vectors must live
    // until posix_spawn returns. They do, because all of them are locals of this constructor.
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{binary.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error (fd 2) goes to the log, truncated and created with mode 0600. Standard input
    // comes from /dev/null, so any read by the child sees end of file at once.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn returns an error number when it fails. A pid_ of -1 records the failure, and the
    // destructor then skips the kill.
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Kills and reaps the child so that no copy outlives its test or stays a zombie. The kill is
  // skipped once waitExit has reaped the child, because by then its pid could belong to another
  // process.
  ~Copy() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Reads the whole log again on every call, so each call sees everything the copy has written up
  // to that point.
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Polls every 20 ms until the text appears and returns false once the limit has passed. With the
  // default 10 s limit, that is at most about 500 reads.
  bool waitForLog(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The exit code, or -1 if the copy still runs after `limit`.
  int waitExit(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the child is still running. A child ended by a
      // signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  pid_t pid() const { return pid_; }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Each test gets a fresh temporary folder, with its own runtime folder and an instance name that
// no other test uses.
class InstanceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = dir.path() / "run";
    fs::create_directory(runtime);
    // Replacing the permissions with owner_all gives the folder mode 0700.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // The name combines this test process's pid with a counter that each SetUp increments. Tests
    // in one run, and test processes running side by side, therefore never share a name.
    instance = "proc" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  }
  // Puts a copy of the same binary under another folder. The OtherPathTakesOver test uses it to
  // start a copy from a different path.
  fs::path copyBinaryTo(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path target = folder / "vodude2r";
    fs::copy_file(VODUDE2R_BINARY, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all);
    return target;
  }
  // Returns a prvalue, so guaranteed copy elision builds the Copy directly in the caller. No
  // temporary Copy exists whose destructor could kill the process.
  Copy start(const fs::path& binary, const std::string& logName, std::vector<std::string> args = {}) {
    return Copy(binary, runtime, instance, dir.path() / logName, std::move(args));
  }

  static inline int counter = 0;
  testing_support::TempDir dir;
  fs::path runtime;
  std::string instance;
};

constexpr const char* kRunning = "running in the background";

// A second copy from the same path ends with 0 without reaching the running state. The first copy
// logs the activation, and its 100 ms wait timing out with -1 shows it is still alive.
TEST_F(InstanceProcess, SamePathActivatesTheRunningCopy) {
  Copy first = start(VODUDE2R_BINARY, "first.log");
  ASSERT_TRUE(first.waitForLog(kRunning));
  Copy second = start(VODUDE2R_BINARY, "second.log");
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(second.log().find(kRunning), std::string::npos);
  EXPECT_TRUE(first.waitForLog("activation requested"));
  EXPECT_EQ(first.waitExit(100ms), -1);  // untouched
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitExit(), 0);
}

// A copy started from another path makes the running copy log "quit requested" and end with 0. The
// new copy then goes on to run itself.
TEST_F(InstanceProcess, OtherPathTakesOver) {
  Copy first = start(VODUDE2R_BINARY, "first.log");
  ASSERT_TRUE(first.waitForLog(kRunning));
  Copy second = start(copyBinaryTo(dir.path() / "other"), "second.log");
  EXPECT_EQ(first.waitExit(), 0);
  EXPECT_NE(first.log().find("quit requested"), std::string::npos);
  ASSERT_TRUE(second.waitForLog(kRunning));
  second.signal(SIGTERM);
  EXPECT_EQ(second.waitExit(), 0);
}

// SIGKILL gives the first copy no chance to clean up, and waitExit reaps it. The second copy must
// still reach the running state.
TEST_F(InstanceProcess, BlockOfACrashedCopyDoesNotBlockTheStart) {
  Copy first = start(VODUDE2R_BINARY, "first.log");
  ASSERT_TRUE(first.waitForLog(kRunning));
  first.signal(SIGKILL);
  first.waitExit();
  Copy second = start(VODUDE2R_BINARY, "second.log");
  ASSERT_TRUE(second.waitForLog(kRunning));
  second.signal(SIGTERM);
  EXPECT_EQ(second.waitExit(), 0);
}

// Any exit code passes here, as long as the apply-mode copy has ended within 10 s. The first
// copy's log must show no activation.
TEST_F(InstanceProcess, ApplyModeSkipsTheInstanceCheck) {
  Copy first = start(VODUDE2R_BINARY, "first.log");
  ASSERT_TRUE(first.waitForLog(kRunning));
  Copy apply = start(VODUDE2R_BINARY, "apply.log", {"/Apply", "somepipe"});
  // It runs beside the interactive copy and does not activate it.
  EXPECT_NE(apply.waitExit(), -1);
  EXPECT_EQ(first.log().find("activation requested"), std::string::npos);
  first.signal(SIGTERM);
  EXPECT_EQ(first.waitExit(), 0);
}

// Each pass adds a separator and 40 characters. A 30-character temp path, for example, grows to
// 71, 112, and so on, until it reaches 276 after six passes.
TEST_F(InstanceProcess, OverlongExecutablePathEndsAtOnce) {
  fs::path folder = dir.path();
  while (folder.native().size() < 270) folder /= std::string(40, 'd');
  Copy copy = start(copyBinaryTo(folder), "long.log");
  EXPECT_EQ(copy.waitExit(), 0);
  EXPECT_EQ(copy.log().find(kRunning), std::string::npos);
}

}  // namespace
