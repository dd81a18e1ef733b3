// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli status --detail and --json over simulated clocks: each cause
// of attention from real sessions, and a fleet that is only probed.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>

#include "cli/sim_cli.h"
#include "device/protocol.h"

namespace {

using cli_testing::Result;

constexpr const char* kAhead = "0102A0B0-00000031";
constexpr const char* kBusy = "0102A0B0-00000032";
constexpr const char* kGone = "0102A0B0-00000033";  // never registered at the server

// The JSON line of one clock (status --json writes one per line).
std::string clockLine(const std::string& json, const std::string& uniqueId) {
  std::istringstream lines(json);
  std::string line;
  while (std::getline(lines, line))
    if (line.find("\"unique_id\":\"" + uniqueId + "\"") != std::string::npos) return line;
  return {};
}

std::string attention(const std::string& json, const std::string& uniqueId) {
  const std::string line = clockLine(json, uniqueId);
  const auto at = line.find("\"attention\":");
  return at == std::string::npos ? "(no clock)" : line.substr(at + 12, line.find(']', at) - at - 11);
}

class HealthCommand : public cli_testing::SimCliTest {};

TEST_F(HealthCommand, DetailAndJsonTellWhichClockNeedsAttentionAndWhy) {
  clocksim::SeedOptions seed;
  seed.users = 300;
  seed.days = 30;
  const device::LocalTime today = device::localNow();
  seed.lastDay = {today.year, today.month, today.day};
  setUpClocks({{clocksim::Family::M640, 0x0102A0B0'00000031ULL, 1, "Ahead"},
               {clocksim::Family::M210, 0x0102A0B0'00000032ULL, 2, "Busy"}},
              seed);
  ASSERT_EQ(inProcess({"org", "add-clock", kGone, "Gone", "--group", groupId}).code, 0);
  {
    // Ahead runs five minutes fast: someone punched just now, by its time.
    std::lock_guard lock(clocks[0]->mutex());
    clocks[0]->setClockTime(clocksim::hostClockTime() + 300);
    clocks[0]->appendAttendance(clocks[0]->clockTime(), 1);
  }

  // The scheduled download: Gone cannot be reached and is skipped.
  const Result scheduled = inProcess({"download", "all", "--scheduled", "--answer", "ignore", "--quiet"});
  ASSERT_EQ(scheduled.code, 4) << scheduled.err;

  Result json = inProcess({"status", "--json"});
  EXPECT_EQ(json.code, 4) << json.err;
  EXPECT_EQ(json.out.rfind("{\"clocks\":[", 0), 0u) << json.out;
  EXPECT_EQ(attention(json.out, kAhead), "[\"time-offset\"]") << json.out;
  EXPECT_EQ(attention(json.out, kBusy), "[]") << json.out;
  EXPECT_EQ(attention(json.out, kGone), "[\"scheduled-download-failed\"]") << json.out;
  const std::string ahead = clockLine(json.out, kAhead);
  for (const char* part : {"\"online\":true", "\"healthy\":false", "\"last_download\":{\"all\":\"",
                           "\"last_scheduled_download\":\"", "\"users\":{\"used\":300,\"capacity\":1000}"})
    EXPECT_NE(ahead.find(part), std::string::npos) << part << " in " << ahead;
  // At least the five minutes it ran ahead, less the test's own seconds.
  const auto offset = ahead.find("\"time_ahead_seconds\":");
  ASSERT_NE(offset, std::string::npos);
  const int seconds = std::stoi(ahead.substr(offset + 21));
  EXPECT_GE(seconds, 240);
  EXPECT_LE(seconds, 300);
  EXPECT_NE(clockLine(json.out, kGone).find("\"online\":false"), std::string::npos);

  // Stricter thresholds: the M210's smaller ring at this punch rate is
  // overwritten within a year; 300 users fill more than a quarter.
  ASSERT_EQ(inProcess({"settings", "set", "--loss-days", "365", "--capacity-percent", "25"}).code, 0);
  json = inProcess({"status", "--json", "--node", std::string("clock:") + kBusy});
  EXPECT_EQ(json.code, 4);
  EXPECT_EQ(attention(json.out, kBusy), "[\"records-at-risk\",\"capacity\"]") << json.out;
  const Result wrong = inProcess({"settings", "set", "--loss-days", "366"});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("between 1 and 365"), std::string::npos) << wrong.err;
  ASSERT_EQ(inProcess({"settings", "set", "--loss-days", "14", "--capacity-percent", "90"}).code, 0);

  // Synchronizing its time settles Ahead; then it is healthy.
  ASSERT_EQ(inProcess({"sync-time", "--node", std::string("clock:") + kAhead, "--quiet"}).code, 0);
  const Result detail = inProcess({"status", "--detail", "--node", std::string("clock:") + kAhead});
  EXPECT_EQ(detail.code, 0) << detail.out << detail.err;
  for (const char* part : {"0102A0B0-00000031  Ahead\n", "  Status: online\n", "  Last contact: ", "  Last connection: ",
                           "  Last download of all: ", "  Last scheduled download: ", "  Time: no offset seen",
                           "  Attendance log: ", "  Capacity: users 300/1000"})
    EXPECT_NE(detail.out.find(part), std::string::npos) << part << " in\n" << detail.out;
  EXPECT_EQ(detail.out.find("! "), std::string::npos) << detail.out;
  // And the next download leaves it so: the punch of its fast time is still
  // on the clock, but it was logged before the time was set.
  ASSERT_EQ(inProcess({"download", "all", "--node", std::string("clock:") + kAhead, "--quiet"}).code, 0);
  json = inProcess({"status", "--json", "--node", std::string("clock:") + kAhead});
  EXPECT_EQ(json.code, 0) << json.out;
  EXPECT_EQ(attention(json.out, kAhead), "[]") << json.out;

  // The same in Chinese.
  setenv("VODUDE2R_LANG", "zh_CN", 1);
  const Result chinese = inProcess({"status", "--detail", "--node", std::string("clock:") + kGone});
  EXPECT_EQ(chinese.code, 4);
  EXPECT_NE(chinese.out.find("! 上次自动下载失败："), std::string::npos) << chinese.out;
  EXPECT_NE(chinese.out.find("状态：离线"), std::string::npos) << chinese.out;
}

TEST_F(HealthCommand, AFleetIsOnlyProbedNeverOpened) {
  setUpClocks({}, {});
  constexpr int kClocks = 100;
  std::vector<std::shared_ptr<clocksim::Clock>> fleet;
  for (int i = 0; i < kClocks; ++i) {
    clocksim::ClockOptions o;
    o.uniqueId = 0x0F1EE700'00000000ULL + static_cast<std::uint64_t>(i);
    fleet.push_back(std::make_shared<clocksim::Clock>(o));
    if (i % 4 != 3) net.addClock(fleet.back());  // every fourth one is unreachable
    char id[18];
    std::snprintf(id, sizeof id, "%08X-%08X", static_cast<unsigned>(o.uniqueId >> 32),
                  static_cast<unsigned>(o.uniqueId));
    ASSERT_EQ(inProcess({"org", "add-clock", id, "Clock " + std::to_string(i)}).code, 0);
  }
  const auto start = std::chrono::steady_clock::now();
  const Result detail = inProcess({"status", "--detail"});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(detail.code, 0) << detail.err;  // offline since just now: not yet a cause
  std::size_t blocks = 0, offline = 0;
  for (std::size_t at = detail.out.find("  Status: "); at != std::string::npos; at = detail.out.find("  Status: ", at + 1)) {
    ++blocks;
    const std::string offlineLine = "  Status: offline\n";
    offline += detail.out.compare(at, offlineLine.size(), offlineLine) == 0 ? 1 : 0;
  }
  EXPECT_EQ(blocks, static_cast<std::size_t>(kClocks));
  EXPECT_EQ(offline, static_cast<std::size_t>(kClocks / 4));
  std::uint64_t sessions = 0;
  for (const auto& clock : fleet) {
    std::lock_guard lock(clock->mutex());
    sessions += clock->stats().connections;
  }
  EXPECT_EQ(sessions, 0u);
  std::printf("status --detail over %d clocks took %lld ms\n", kClocks, static_cast<long long>(took.count()));
}

}  // namespace
