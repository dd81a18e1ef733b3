// SPDX-License-Identifier: GPL-3.0-or-later
// The clock cache file after the worst: a download killed in the middle of
// writing it, bytes damaged or cut off, a disk too full to take it. The
// next download must bring the clock's own data, never what the damaged
// file holds, and leave the file matching the clock again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "device/providers.h"
#include "device/tabro_device.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Download {
  Bytes users, attributes, attendance, management, schedule;
  bool operator==(const Download&) const = default;
};

struct Clock {
  std::shared_ptr<clocksim::Clock> sim;
  explicit Clock(std::uint64_t seed) {
    clocksim::ClockOptions options;
    options.family = clocksim::Family::M640;
    options.machineId = 7;
    sim = std::make_shared<clocksim::Clock>(options);
    clocksim::SeedOptions s;
    s.seed = seed;
    s.users = 150;
    s.days = 30;
    sim->generate(s);
  }
  // Reads what a report needs through a cache file (or none for an empty
  // path); also returns how many data reads travelled.
  Download download(const std::filesystem::path& cacheFile, std::uint64_t* dataReads = nullptr) {
    auto provider = std::make_shared<testing_support::SimProvider>(sim);
    auto device = openClock(provider);
    auto cache = device->openCache(cacheFile);
    device->refreshCache(*cache, device::refresh::kAll);
    {
      std::lock_guard lock(sim->mutex());
      sim->stats() = {};
    }
    Download d;
    d.users = device->readUsers(*cache, nullptr);
    d.attributes = device->readUserAttributes(*cache, TabroDevice::userMask(d.users), nullptr);
    d.attendance = device->readAttendanceLog(*cache, nullptr);
    d.management = device->readManagementLog(*cache, nullptr);
    d.schedule = device->readSchedule(*cache, nullptr);
    if (dataReads != nullptr) {
      std::lock_guard lock(sim->mutex());
      *dataReads = 0;
      for (const auto& [code, n] : sim->stats().commands)
        if (code != device::cmd::kRequestHashes && code != device::cmd::kReadLogPositions) *dataReads += n;
    }
    return d;
  }
};

TEST(CacheDamage, DamagedFilesAreNeverTrustedAndAreRebuilt) {
  Clock clock(11);
  const Download truth = clock.download({});
  testing_support::TempDir dir;
  const auto file = dir.path() / "cache.bin";
  ASSERT_EQ(clock.download(file), truth);
  const auto size = std::filesystem::file_size(file);

  std::mt19937 random(5);
  const std::function<void()> damages[] = {
      [&] {  // scattered bytes flipped
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        for (int i = 0; i < 200; ++i) {
          f.seekp(static_cast<std::streamoff>(random() % size));
          f.put(static_cast<char>(random()));
        }
      },
      [&] { std::filesystem::resize_file(file, size / 3); },  // cut off
      [&] {  // someone else's bytes entirely, and more of them
        std::ofstream f(file, std::ios::binary | std::ios::trunc);
        for (std::uintmax_t i = 0; i < size + 4096; ++i) f.put(static_cast<char>(random()));
      },
      [&] { std::ofstream(file, std::ios::binary | std::ios::trunc); },  // empty
  };
  for (std::size_t i = 0; i < std::size(damages); ++i) {
    damages[i]();
    std::uint64_t reads = 0;
    EXPECT_EQ(clock.download(file, &reads), truth) << "damage " << i;
    EXPECT_GT(reads, 0u) << "damage " << i;
    // Rebuilt: the next download takes everything from the file.
    EXPECT_EQ(clock.download(file, &reads), truth) << "damage " << i;
    EXPECT_EQ(reads, 0u) << "damage " << i;
  }
}

TEST(CacheDamage, DownloadsKilledWhileWritingTheFileLeaveNothingTrusted) {
  Clock clock(12);
  const Download truth = clock.download({});
  testing_support::TempDir dir;
  const auto file = dir.path() / "cache.bin";
  std::mt19937 random(9);
  int kills = 0;
  // The killed downloads come from clocks that hold other data, so each
  // one rewrites the file while it is killed.
  Clock others[] = {Clock(100), Clock(101)};
  for (int round = 0; round < 25; ++round) {
    Clock& other = others[round % 2];
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) other.download(file);
    }
    ::usleep(static_cast<useconds_t>(random() % 30000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    kills += WIFSIGNALED(status) ? 1 : 0;
    ASSERT_EQ(clock.download(file), truth) << "round " << round;
  }
  EXPECT_EQ(kills, 25);
}

TEST(CacheDamage, AFullDiskStillDownloadsTheClocksData) {
  Clock clock(13);
  const Download truth = clock.download({});
  testing_support::TempDir dir;
  const auto file = dir.path() / "cache.bin";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(clock.download(file) == truth ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LE(std::filesystem::file_size(file), 64u * 1024);
  // With room again, the file catches up with the clock.
  EXPECT_EQ(clock.download(file), truth);
  std::uint64_t reads = 0;
  EXPECT_EQ(clock.download(file, &reads), truth);
  EXPECT_EQ(reads, 0u);
}

}  // namespace
