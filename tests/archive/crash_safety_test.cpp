// SPDX-License-Identifier: GPL-3.0-or-later
// The archive under the worst a writer can suffer: killed at any moment
// while adding records, or out of disk space. Either way the archive must
// hold every batch whole or not at all, and stay a sound database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "support.h"
#include "support/temp_dir.h"

namespace {

using archive_testing::RawDatabase;

constexpr std::size_t kBatch = 3000;
const archive::ClockIdentity kClock{0x0000640000000001ull, 1, u"M640", u"Door"};

// Batch n: kBatch records no other batch holds, and the clock's employees.
archive::ClockBatch batch(std::size_t n, std::vector<std::uint8_t>& raw) {
  std::vector<archive_testing::Attendance> records;
  for (std::size_t i = 0; i < kBatch; ++i)
    records.push_back({static_cast<std::uint32_t>(100000 + (n * kBatch + i) * 30), static_cast<std::uint32_t>(i % 1000), 0});
  raw = archive_testing::rawAttendance(records);
  auto b = archive_testing::batchOf(kClock, raw);
  for (std::uint32_t id = 0; id < 200; ++id)
    b.employees.push_back({id, u"Employee " + std::u16string(1, static_cast<char16_t>(u'A' + n % 26)), u"Dept"});
  return b;
}

std::uint64_t records(const std::filesystem::path& path) {
  return std::stoull(RawDatabase(path).value("SELECT count(*) FROM attendance"));
}

TEST(ArchiveCrashSafety, KilledWritersLeaveWholeBatches) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "archive.sqlite";
  std::vector<std::uint8_t> raw;
  archive::openArchive(path)->ingest(batch(0, raw));
  // Kills land within the first few ingests, however fast this build is.
  std::chrono::microseconds oneIngest{};
  {
    auto a = archive::openArchive(dir.path() / "timing.sqlite");
    const auto start = std::chrono::steady_clock::now();
    a->ingest(batch(0, raw));
    oneIngest = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }
  const auto window = static_cast<std::uint32_t>(std::max<std::int64_t>(2000, 4 * oneIngest.count()));
  std::mt19937 random(27);
  int kills = 0;
  std::uint64_t last = records(path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 30 && std::chrono::steady_clock::now() < deadline; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Adds the next batches until killed.
      auto a = archive::openArchive(path);
      for (std::size_t n = a->summary().clocks.at(0).attendanceRecords / kBatch;; ++n) {
        std::vector<std::uint8_t> bytes;
        a->ingest(batch(n, bytes));
      }
    }
    // Most kills land within the first ingests; every third waits longer,
    // so that kills also meet later batches and the log's checkpoints.
    const std::uint32_t spread = round % 3 == 2 ? 6 * window : window;
    ::usleep(static_cast<useconds_t>(1000 + random() % spread));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own (status " << status << ")";
    ++kills;

    RawDatabase db(path);
    ASSERT_EQ(db.value("PRAGMA integrity_check"), "ok") << "round " << round;
    const std::uint64_t count = records(path);
    EXPECT_EQ(count % kBatch, 0u) << "round " << round << ": half a batch";
    EXPECT_GE(count, last) << "round " << round;
    EXPECT_EQ(db.value("SELECT count(*) FROM employees"), "200") << "round " << round;
    last = count;
  }
  EXPECT_GE(kills, 10);
  // The kills let the writers get somewhere.
  EXPECT_GT(last, kBatch);
  std::cerr << kills << " writers killed; the archive holds " << last / kBatch << " whole batches\n";
}

TEST(ArchiveCrashSafety, AFullDiskFailsTheIngestAndKeepsTheArchive) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "archive.sqlite";
  std::vector<std::uint8_t> raw;
  archive::openArchive(path)->ingest(batch(0, raw));
  const std::uint64_t before = records(path);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No file of this process may grow beyond 256 KiB, as on a disk that is
    // full: the write-ahead log of a large batch cannot be written.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int code = 0;
    try {
      auto a = archive::openArchive(path);
      std::vector<std::uint8_t> big;
      for (std::size_t n = 1; n <= 40; ++n) {
        std::vector<std::uint8_t> part;
        batch(n, part);
        big.insert(big.end(), part.begin(), part.end());
      }
      try {
        a->ingest(archive_testing::batchOf(kClock, big));
        code = 1;  // it should not fit
      } catch (const archive::ArchiveError& e) {
        if (e.message().empty()) code = 2;
      }
      // The same connection goes on with the archive as it was.
      if (code == 0 && a->summary().clocks.at(0).attendanceRecords != kBatch) code = 3;
    } catch (...) {
      code = 4;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no failure, 2: no message, 3: records added, 4: other failure";
  EXPECT_EQ(RawDatabase(path).value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(records(path), before);
  // With room again, the same batch goes in.
  std::vector<std::uint8_t> more;
  EXPECT_EQ(archive::openArchive(path)->ingest(batch(1, more)).attendanceAdded, kBatch);
}

}  // namespace
