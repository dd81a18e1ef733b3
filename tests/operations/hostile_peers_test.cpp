// SPDX-License-Identifier: GPL-3.0-or-later
// The manager against a P2P server that misbehaves: a type no framing knows,
// a message that never ends, a flood, every field at its limit, silence.
// Each time the connecting step must end as for an unreachable clock, with
// its question, and give back every thread, socket and byte it took.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/texts.h"
#include "devconn/p2p_detail/io_service.h"
#include "devconn/p2p.h"
#include "jobs/job.h"
#include "operations/clock_network.h"
#include "operations/connect_clock.h"
#include "rudp/clock.h"
#include "support/hostile_server.h"
#include "support/test_job_window.h"

namespace operations {
namespace {

using namespace std::chrono_literals;
using testing_support::HostileServer;
using testing_support::TestJobWindow;

constexpr std::uint64_t kId = 0x0102A0B0'C0D0E0F1ULL;

std::size_t entriesIn(const char* folder) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

std::size_t residentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// The process's open files and threads come back to what they were.
bool releasedWithin(std::size_t files, std::size_t threads, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (entriesIn("/proc/self/fd") <= files && entriesIn("/proc/self/task") <= threads) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(HostileServer, EveryMisbehaviourEndsAsAnUnreachableClockAndReleasesEverything) {
  base::setUiLanguage(base::kLangEnglish);
  const HostileServer::Mode modes[] = {HostileServer::Mode::kUnknownType, HostileServer::Mode::kEndlessMessage,
                                       HostileServer::Mode::kFlood, HostileServer::Mode::kLimits,
                                       HostileServer::Mode::kMute};
  for (const auto mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::size_t files = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");
    const std::size_t rss = residentKib();
    std::chrono::steady_clock::duration elapsed{};
    {
      HostileServer server(mode);
      ClockNetwork network;
      network.io = devconn::p2p_detail::IoService::create();
      network.serverHost = "127.0.0.1";
      network.serverPort = std::to_string(server.port());
      network.timeScale = 20.0;
      network.clock = Rudp::scaledClock(20.0);
      devconn::P2pManager session = network.newSession();
      config::ClockRecord record;
      record.name = u"Gate";
      record.unique_id = kId;
      ConnectOptions options;
      options.clock = network.clock;
      bool connected = true;
      auto job = jobs::Job::create([&](jobs::Job* j) {
        const auto start = std::chrono::steady_clock::now();
        connected = connectClock(session, record, *j, options) != nullptr;
        elapsed = std::chrono::steady_clock::now() - start;
      });
      TestJobWindow window;
      window.answers({jobs::mb::kIdIgnore});
      window.open(job);
      ASSERT_TRUE(window.waitFinished(30s));
      EXPECT_FALSE(connected);
      ASSERT_EQ(window.boxes().size(), 1u);
      EXPECT_EQ(window.boxes()[0].text, u"Could not connect to time clock \"Gate\"(0102A0B0-C0D0E0F1).");
      EXPECT_EQ(window.resultCode(), jobs::kResultSuccess);
      if (mode != HostileServer::Mode::kMute) {
        EXPECT_GE(server.logins(), 1);
      }
      if (mode == HostileServer::Mode::kFlood) {
        EXPECT_GT(server.bytesSent(), 1u << 20);
      }
      window.close();
    }
    // The 30 s give-up at twenty times the speed, with room for a loaded machine.
    EXPECT_LT(elapsed, 10s);
    EXPECT_TRUE(releasedWithin(files, threads, 10s))
        << entriesIn("/proc/self/fd") << " files (was " << files << "), " << entriesIn("/proc/self/task")
        << " threads (was " << threads << ")";
    // A flood is read and dropped, not kept.
    EXPECT_LT(residentKib(), rss + 64 * 1024);
  }
}

}  // namespace
}  // namespace operations
