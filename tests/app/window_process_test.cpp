// SPDX-License-Identifier: GPL-3.0-or-later
// The real manager with its window under a virtual X display (Xvfb), against
// a stand-in server and a simulated clock: locked at start, it downloads the
// attendance reports by its schedule, records the time, and ends cleanly on
// SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/texts.h"
#include "config/password.h"
#include "config/store.h"
#include "config/support.h"
#include "operations/download.h"
#include "operations/sim_clocks.h"

// Declared so environment() can copy this process's environment for the children.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The unique ID of the single simulated clock. The same value is used for the device written into
// the configuration.
constexpr std::uint64_t kClock = 0x0102A0B0'00000011ULL;

// A child process killed and reaped when the test leaves.
class Child {
 public:
  // argv[0] is set to the program name. posix_spawnp searches PATH, so "Xvfb" can be given by name
  // alone, while the manager is given by its full path.
  Child(const std::string& program, std::vector<std::string> args, const std::vector<std::string>& env,
        int keepFd = -1, const fs::path& log = {}) {
    args.insert(args.begin(), program);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = env;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!log.empty()) posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)keepFd;  // inherited: opened without close-on-exec
    // On failure pid_ becomes -1, and running() then reports false.
    if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Kills and reaps a child that has not already been seen to exit, so no Xvfb or manager outlives
  // the test.
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Only tells whether the spawn succeeded, not whether the process is still alive.
  bool running() const { return pid_ > 0; }
  void signal(int sig) { kill(pid_, sig); }
  // Polls every 20 ms. It returns the exit code, or 128 plus the signal number for a child ended
  // by a signal, or -1 if the child still runs after the limit.
  int waitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Removes every display-related variable, so a child sees only the display passed in extra. Xvfb,
// which gets no extra, therefore inherits no display from the test.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") || v.starts_with("QT_QPA_PLATFORM=")) continue;
    env.push_back(v);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The sequence is: write a configuration to the isolated store, start a private X server, start
// the manager against it, wait for the download time to be recorded, then end the manager with
// SIGTERM.
TEST(WindowProcess, LockedWindowDownloadsOnScheduleAndEndsOnSigterm) {
  config_testing::IsolatedEnvironment isolated;
  testing_support::SimClocks clocks(1.0);
  clocks.add(kClock);

  platform::RegistryFile store(isolated.storePath());
  config::Configuration cfg;
  config::resetToDefaults(cfg);
  // A single device carrying kClock's ID. The server port is taken from the simulated server, so
  // the manager's downloads reach the simulated clocks.
  cfg.devices.push_back({u"Front door", kClock, config::kNoGroup, 1, 0});
  cfg.server_address = config::kDefaultServerAddress;
  cfg.server_port = clocks.sim.server->port();
  cfg.password = config::hashManagerPassword(u"secret");  // locked at start
  cfg.auto_download_period = config::kPeriodDaily;
  cfg.auto_download_time = 0;
  cfg.auto_download_ever = true;
  // Last download in 2020, so a daily download is overdue at once. The loop below treats any later
  // year as proof of a new download.
  cfg.auto_download_last_time = {2020, 1, 3, 1, 12, 0, 0, 0};
  config::save(store, cfg);

  // A display of our own: Xvfb writes the number it took to the pipe.
  int pipeFds[2];
  // With -displayfd, Xvfb writes the display number it picked, followed by a newline, to the
  // pipe's write end. The child inherits that end because pipe() does not set close-on-exec.
  ASSERT_EQ(pipe(pipeFds), 0);
  Child xvfb("Xvfb", {"-displayfd", std::to_string(pipeFds[1]), "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
             environment({}), pipeFds[1]);
  // The parent closes its own write end. If Xvfb ends without writing, read then sees end of file
  // instead of blocking forever.
  close(pipeFds[1]);
  ASSERT_TRUE(xvfb.running()) << "Xvfb is needed (scripts/install-deps installs it)";
  std::string display;
  char c;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') display += c;
  close(pipeFds[0]);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";

  // Under the leak checker: the desktop bus library keeps a buffer to the end.
  const fs::path suppressions = isolated.root() / "lsan.supp";
  // LeakSanitizer ignores leaks reported inside these two libraries. The file reaches the manager
  // through LSAN_OPTIONS.
  std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
  const fs::path log = isolated.root() / "vodude2r.log";
  // The instance name is built from this test process's pid, so this manager does not meet an
  // instance started outside the test. English is chosen so its report file names match the ones
  // computed below.
  Child manager(VODUDE2R_BINARY, {},
                environment({"DISPLAY=:" + display, "VODUDE2R_LANG=en",
                             "VODUDE2R_INSTANCE=window" + std::to_string(getpid()),
                             "LSAN_OPTIONS=suppressions=" + suppressions.string()}),
                -1, log);
  ASSERT_TRUE(manager.running());

  // Set to English like the manager, so loadText produces the same file names the manager writes.
  base::setUiLanguage(base::kLangEnglish);
  // Default Node gives the report folder of the root node. Every expected file is expected inside
  // it.
  const fs::path folder = operations::reportFolder(cfg, operations::Node{});
  std::vector<fs::path> expected;
  // A type with no plan is skipped. The check that follows makes sure at least one expected file
  // exists, so the test cannot pass without checking anything.
  for (int type : {3, 4, 5})
    if (const auto plan = operations::downloadPlan(type))
      for (const auto& item : plan->items) expected.push_back(folder / base::loadText(item.fileName));
  ASSERT_FALSE(expected.empty());

  // The first timer tick finds the download overdue; it ends by recording
  // its time in the store.
  bool recorded = false;
  // Reloads the store every 200 ms for up to 120 s. Recording the time is the last step of the
  // download, so the report files can be checked once it is seen.
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!recorded && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    config::Configuration now;
    config::load(store, now);
    recorded = now.auto_download_last_time.year > 2020;
  }
  ASSERT_TRUE(recorded) << "no automatic download was recorded";
  for (const auto& path : expected) EXPECT_TRUE(fs::exists(path)) << path;

  manager.signal(SIGTERM);
  // gtest evaluates the streamed lambda only when the check fails, so the manager's log is read
  // and printed only in that case.
  EXPECT_EQ(manager.waitExit(20s), 0) << [&] {
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    return text.str();
  }();
}

}  // namespace
