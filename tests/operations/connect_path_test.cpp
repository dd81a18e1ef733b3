// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/connect_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace operations {
namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;
constexpr std::int64_t kNow = 1'800'000'000;
const std::string kServer = "203.0.113.7:4000";

PathRecord relayRecord(std::int64_t when, std::uint32_t runs = 0, std::string server = kServer) {
  return PathRecord{ConnectPath::kRelay, when, 900, std::move(server), runs};
}

TEST(ConnectOrder, OnlyARecentRelaySuccessThroughTheSameServerStartsWithTheRelay) {
  const struct {
    const char* name;
    std::optional<PathRecord> last;
    ConnectOrder order;
  } cases[] = {
      {"nothing remembered", std::nullopt, ConnectOrder::kDirectFirst},
      {"reached directly", PathRecord{ConnectPath::kDirectUdp, kNow - 60, 300, kServer, 0}, ConnectOrder::kDirectFirst},
      {"reached over TCP", PathRecord{ConnectPath::kTcp, kNow - 60, 300, kServer, 0}, ConnectOrder::kDirectFirst},
      {"relay a minute ago", relayRecord(kNow - 60), ConnectOrder::kRelayFirst},
      {"relay just now", relayRecord(kNow), ConnectOrder::kRelayFirst},
      {"relay 30 days ago", relayRecord(kNow - 30 * kDay), ConnectOrder::kRelayFirst},
      {"relay 30 days and a second ago", relayRecord(kNow - 30 * kDay - 1), ConnectOrder::kDirectFirst},
      {"relay in the future (time set back)", relayRecord(kNow + 3600), ConnectOrder::kDirectFirst},
      {"relay through another server", relayRecord(kNow - 60, 0, "203.0.113.8:4000"), ConnectOrder::kDirectFirst},
      {"relay through another port", relayRecord(kNow - 60, 0, "203.0.113.7:4001"), ConnectOrder::kDirectFirst},
      {"eight relay-first runs", relayRecord(kNow - 60, 8), ConnectOrder::kRelayFirst},
      {"nine relay-first runs: the tenth checks", relayRecord(kNow - 60, 9), ConnectOrder::kDirectFirst},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseOrder(c.last, kNow, kServer), c.order) << c.name;
  }
}

// Connections an hour apart to one clock, each through whatever path the
// network allows then; returns the order each connection started with.
struct ClockHistory {
  std::optional<PathRecord> memory;
  std::int64_t now = kNow;
  std::string server = kServer;

  // `relayOnly`: the network lets only the relay through; otherwise the
  // direct attempt connects (and a relay-first start still connects first).
  ConnectOrder connect(bool relayOnly, bool relayWorks = true) {
    now += 3600;
    const ConnectOrder order = chooseOrder(memory, now, server);
    bool fellBack = false;
    ConnectPath path = relayOnly ? ConnectPath::kRelay : ConnectPath::kDirectUdp;
    if (order == ConnectOrder::kRelayFirst && !relayWorks) {
      fellBack = true;
      path = ConnectPath::kDirectUdp;
    } else if (order == ConnectOrder::kRelayFirst) {
      path = ConnectPath::kRelay;
    }
    memory = nextRecord(memory, order, fellBack, path, now, 500, server);
    return order;
  }
};

TEST(ConnectOrder, EveryTenthConnectionOfARelayOnlyClockRunsTheUsualOrder) {
  ClockHistory clock;
  std::vector<int> usual;
  for (int i = 1; i <= 25; ++i) {
    if (clock.connect(true) == ConnectOrder::kDirectFirst) usual.push_back(i);
  }
  // The first learns the path; then one in ten checks it again.
  EXPECT_EQ(usual, (std::vector<int>{1, 11, 21}));
}

TEST(ConnectOrder, AServerChangeOrAnOldSuccessRelearnsThePath) {
  ClockHistory clock;
  clock.connect(true);
  EXPECT_EQ(clock.connect(true), ConnectOrder::kRelayFirst);
  clock.server = "198.51.100.1:4000";
  EXPECT_EQ(clock.connect(true), ConnectOrder::kDirectFirst);
  EXPECT_EQ(clock.memory->server, clock.server);
  EXPECT_EQ(clock.connect(true), ConnectOrder::kRelayFirst);
  clock.now += 31 * kDay;
  EXPECT_EQ(clock.connect(true), ConnectOrder::kDirectFirst);
  EXPECT_EQ(clock.connect(true), ConnectOrder::kRelayFirst);
}

TEST(ConnectOrder, ARelayThatFailsAndADirectSuccessGoBackToTheUsualOrder) {
  ClockHistory clock;
  clock.connect(true);
  clock.connect(true);
  ASSERT_EQ(clock.memory->relayFirstRuns, 1u);
  // The clock moved to a network that lets UDP through and the relay-first
  // start did not connect: the direct attempt that followed is remembered.
  EXPECT_EQ(clock.connect(false, /*relayWorks=*/false), ConnectOrder::kRelayFirst);
  EXPECT_EQ(clock.memory->path, ConnectPath::kDirectUdp);
  EXPECT_EQ(clock.memory->relayFirstRuns, 0u);
  EXPECT_EQ(clock.connect(false), ConnectOrder::kDirectFirst);
  // A relay-first start that fell back and still ended on the relay counts
  // as a run of the usual order: the next nine start with the relay again.
  const PathRecord relayAfterAll = nextRecord(relayRecord(kNow, 5), ConnectOrder::kRelayFirst, /*fellBack=*/true,
                                             ConnectPath::kRelay, kNow + 60, 31000, kServer);
  EXPECT_EQ(relayAfterAll.relayFirstRuns, 0u);
  EXPECT_EQ(relayAfterAll.tookMs, 31000u);
}

TEST(ConnectPathFile, RoundTripsAndTreatsDamageAsNothingRemembered) {
  const PathRecord record = relayRecord(kNow, 4);
  const std::string text = formatPathRecord(record);
  EXPECT_EQ(parsePathRecord(text), record);
  PathRecord tcp{ConnectPath::kTcp, -5, 0, "", 0};
  EXPECT_EQ(parsePathRecord(formatPathRecord(tcp)), tcp);

  const char* damaged[] = {
      "",
      "path=relay\nwhen=1\ntook-ms=2\nserver=a:1\n",                                  // a field missing
      "path=relay\nwhen=1\ntook-ms=2\nserver=a:1\nrelay-first-runs=0",                // last line cut off
      "path=relay\nwhen=1\ntook-ms=2\nserver=a:1\nrelay-first-runs=0\nwhen=3\n",      // a field twice
      "path=carrier-pigeon\nwhen=1\ntook-ms=2\nserver=a:1\nrelay-first-runs=0\n",     // unknown path
      "path=relay\nwhen=1x\ntook-ms=2\nserver=a:1\nrelay-first-runs=0\n",             // not a number
      "path=relay\nwhen=1\ntook-ms=-2\nserver=a:1\nrelay-first-runs=0\n",             // negative count
      "path=relay\nwhen=1\ntook-ms=2\nserver=a:1\nrelay-first-runs=99999999999\n",    // out of range
      "path=relay\nwhen=1\ntook-ms=2\nserver=a:1\nrelay-first-runs=0\ncolour=red\n",  // unknown field
      "path=relay\nwhen=1\ntook-ms=2\nserver=a:1\nrelay-first-runs=0\n\n",            // stray line
  };
  for (const char* bad : damaged) EXPECT_FALSE(parsePathRecord(bad)) << bad;
}

TEST(ConnectPathFile, IsPrivateAndAMissingOrOversizedFileIsNoMemory) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "connect-path";
  EXPECT_FALSE(loadPathRecord(file));
  EXPECT_FALSE(loadPathRecord({}));
  EXPECT_FALSE(savePathRecord({}, relayRecord(kNow)));

  ASSERT_TRUE(savePathRecord(file, relayRecord(kNow, 2)));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(loadPathRecord(file), relayRecord(kNow, 2));
  // A server text that would break the format is not written.
  EXPECT_FALSE(savePathRecord(file, relayRecord(kNow, 3, "a\nb:1")));
  EXPECT_EQ(loadPathRecord(file), relayRecord(kNow, 2));

  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << formatPathRecord(relayRecord(kNow)) << std::string(5000, '#');
  }
  EXPECT_FALSE(loadPathRecord(file));
  // A folder where the file should be: nothing remembered, nothing written.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_FALSE(loadPathRecord(file));
  EXPECT_FALSE(savePathRecord(file, relayRecord(kNow)));
}

}  // namespace
}  // namespace operations
