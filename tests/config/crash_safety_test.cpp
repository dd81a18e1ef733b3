// SPDX-License-Identifier: GPL-3.0-or-later
// The store under the worst a writer can suffer: killed at any moment while
// saving, or out of disk space. Whatever happens, the next start must find
// the old or the new configuration, never a damaged or empty one, and no
// debris may pile up next to it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/exceptions.h"
#include "base/utf.h"
#include "config/store.h"
#include "support.h"

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two configurations that differ everywhere; the second is large, so that a
// save takes long enough to be caught in the middle.
config::Configuration versionA(const config_testing::IsolatedEnvironment& env) {
  config::Configuration cfg = config_testing::sampleConfiguration();
  cfg.work_dir = base::fromUtf8((env.root() / "work").string());
  cfg.company_name = u"Before";
  return cfg;
}

config::Configuration versionB(const config_testing::IsolatedEnvironment& env) {
  config::Configuration cfg = versionA(env);
  cfg.company_name = u"After";
  cfg.devices.clear();
  for (std::uint64_t i = 1; i <= 400; ++i)
    cfg.devices.push_back({u"Clock " + std::u16string(40, u'x'), 0x1000000000ull + i, config::kNoGroup, 1, 0});
  return cfg;
}

// What a load gives after a complete save of `cfg` (the store keeps its own
// order of groups and clocks).
config::Configuration asLoaded(const config_testing::IsolatedEnvironment& env, const config::Configuration& cfg) {
  const auto path = env.root() / "reference.reg";
  std::filesystem::remove(path);
  platform::RegistryFile store(path);
  config::save(store, cfg);
  config::Configuration back;
  config::load(store, back);
  return back;
}

std::size_t debrisNextTo(const std::filesystem::path& store) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(store.parent_path())) {
    const std::string name = e.path().filename().string();
    if (name != store.filename().string() && name != store.filename().string() + ".lock") ++n;
  }
  return n;
}

TEST(StoreCrashSafety, KilledWritersLeaveTheOldOrTheNewConfiguration) {
  config_testing::IsolatedEnvironment env;
  const auto a = asLoaded(env, versionA(env));
  const auto b = asLoaded(env, versionB(env));
  {
    platform::RegistryFile store(env.storePath());
    config::save(store, a);
  }
  // Kills land anywhere in the first few saves, however fast this build is.
  std::chrono::microseconds oneSave{};
  {
    const auto scratch = env.root() / "timing.reg";
    platform::RegistryFile store(scratch);
    const auto start = std::chrono::steady_clock::now();
    config::save(store, b);
    oneSave = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::filesystem::remove(scratch);
    std::filesystem::remove(scratch.string() + ".lock");
  }
  const auto window = static_cast<std::uint32_t>(std::max<std::int64_t>(1000, 3 * oneSave.count()));
  std::mt19937 random(2024);
  int kills = 0, sawA = 0, sawB = 0;
  // Sanitizer builds save slowly: they need the longer bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  for (int round = 0; round < 300 && std::chrono::steady_clock::now() < deadline; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves the two versions in turn until killed.
      platform::RegistryFile store(env.storePath());
      for (int i = 0;; ++i) config::save(store, i % 2 ? a : b);
    }
    // Most kills land within the first saves; every fourth waits up to four
    // windows, since on a loaded machine a save takes longer than the one
    // timed above and the kills must also land after the later saves.
    const std::uint32_t spread = round % 4 == 3 ? 4 * window : window;
    ::usleep(static_cast<useconds_t>(random() % spread));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";
    ++kills;

    platform::RegistryFile store(env.storePath());
    config::Configuration cfg;
    ASSERT_EQ(config::load(store, cfg), 0) << "round " << round;
    EXPECT_FALSE(store.takeSetAsideNotice().has_value()) << "round " << round;
    ASSERT_TRUE(cfg == a || cfg == b) << "round " << round << ":\n" << slurp(env.storePath());
    (cfg == a ? sawA : sawB)++;
  }
  EXPECT_GE(kills, 100);
  // Both versions were caught, so the kills did land in the middle of saves.
  EXPECT_GT(sawA, 0);
  EXPECT_GT(sawB, 0);
  // The next save clears what the killed writers left half done.
  {
    platform::RegistryFile store(env.storePath());
    config::save(store, a);
  }
  EXPECT_EQ(debrisNextTo(env.storePath()), 0u);
  std::cerr << kills << " writers killed; the store held the old version " << sawA << " times, the new " << sawB
            << " times\n";
}

TEST(StoreCrashSafety, AFullDiskKeepsThePreviousStoreAndSaysSo) {
  config_testing::IsolatedEnvironment env;
  const auto a = asLoaded(env, versionA(env));
  {
    platform::RegistryFile store(env.storePath());
    config::save(store, a);
  }
  const std::string before = slurp(env.storePath());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No file of this process may grow beyond 1 KiB: the larger version
    // cannot be written, as on a disk that is full.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    platform::RegistryFile store(env.storePath());
    try {
      config::save(store, versionB(env));
    } catch (const base::Win32Exception& e) {
      ::_exit(e.message() == u"[REG] Failed to set value" && (e.error() == EFBIG || e.error() == ENOSPC) ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save reported success, 2: another error";
  EXPECT_EQ(slurp(env.storePath()), before);
  EXPECT_EQ(debrisNextTo(env.storePath()), 0u);
  platform::RegistryFile store(env.storePath());
  config::Configuration cfg;
  ASSERT_EQ(config::load(store, cfg), 0);
  EXPECT_TRUE(cfg == a);
}

}  // namespace
