// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/connect_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

#include "operations/connect_path.h"
#include "operations/sim_clocks.h"
#include "support/test_job_window.h"

namespace operations {
namespace {

using namespace std::chrono_literals;
using testing_support::SimClocks;
using testing_support::TestJobWindow;

constexpr std::uint64_t kId = 0x0102A0B0'C0D0E0F1ULL;

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs connectClock in a job bound to the window.
struct ConnectRun {
  ConnectRun(SimClocks& clocks, config::ClockRecord record, bool unattended = false,
             std::shared_ptr<Rudp::Clock> waits = nullptr)
      : network(clocks.network()), session(network.newSession()) {
    if (waits) network.clock = waits;
    options.clock = network.clock;
    options.offset = 0.25f;
    options.scale = 0.5f;
    options.unattended = unattended;
    options.skipReason = &reason;
    job = jobs::Job::create([this, record](jobs::Job* j) {
      start = std::chrono::steady_clock::now();
      std::unique_ptr<TabroDevice> device;
      try {
        device = connectClock(session, record, *j, options);
      } catch (const CancelException&) {
        threwCancel = true;
        throw;
      }
      connected = device != nullptr;
      elapsed = std::chrono::steady_clock::now() - start;
      if (device) machineId = device->machineId();
    });
  }
  void run(TestJobWindow& window) {
    window.open(job);
    ASSERT_TRUE(window.waitFinished(20s));
  }

  ClockNetwork network;
  devconn::P2pManager session;
  ConnectOptions options;
  std::shared_ptr<jobs::Job> job;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::duration elapsed{};
  std::atomic<bool> connected{false};
  std::atomic<bool> threwCancel{false};
  std::uint16_t machineId = 0;
  SkipReason reason = SkipReason::kRefused;  // connectClock must reset it
};

TEST(ConnectProgress, HalvesTheRestEveryFiveSecondsAndNeverEnds) {
  const struct {
    std::uint64_t ms;
    float value;
  } cases[] = {{0, 0.0f}, {2500, 0.25f}, {5000, 0.5f}, {7500, 0.625f}, {10000, 0.75f}, {15000, 0.875f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(connectProgress(c.ms), c.value) << c.ms;
  EXPECT_LT(connectProgress(30000), 1.0f);
  EXPECT_LT(connectProgress(10'000'000), 1.0f);
  EXPECT_LE(connectProgress(29999), connectProgress(30000));
}

TEST(ConnectClock, ARelayOnlyClockConnectsThroughTheRelayAfterFifteenSeconds) {
  SimClocks clocks(10.0);
  clocks.add(kId, 0, /*udp=*/false);
  TestJobWindow window;
  ConnectRun run(clocks, SimClocks::record(kId, u"Gate"));
  run.run(window);
  EXPECT_EQ(window.resultCode(), jobs::kResultSuccess) << base::toUtf8(window.resultMessage());
  EXPECT_TRUE(run.connected);
  EXPECT_TRUE(window.boxes().empty());
  EXPECT_EQ(clocks.sim.server->stats().relays, 1u);
  // 15 s at ten times the speed, and the relay right after it.
  EXPECT_GE(run.elapsed, 1400ms);
  EXPECT_LT(run.elapsed, 3000ms);
  // The bar passed half and three quarters of the step's share, never its end.
  float last = 0;
  for (const auto& p : window.progress()) last = std::max(last, p.fraction);
  EXPECT_GT(last, 0.25f + 0.75f * 0.5f);
  EXPECT_LT(last, 0.25f + 0.5f);
}

TEST(ConnectClock, ADirectAttemptThatFailsEarlyAsksAtOnceAndTheAnswerDecides) {
  const struct {
    int answer;
    bool cancels;
  } cases[] = {{jobs::mb::kIdIgnore, false}, {jobs::mb::kIdAbort, true}};
  for (const auto& c : cases) {
    // The P2P client's 60 s handshake runs 100 times faster and fails after
    // 0.6 s, long before the relay's 15 s at real speed.
    SimClocks clocks(100.0);
    clocks.add(kId, 0, /*udp=*/false);
    TestJobWindow window;
    window.answers({c.answer});
    ConnectRun run(clocks, SimClocks::record(kId, u"Front door"), false, Rudp::systemClock());
    run.run(window);
    EXPECT_EQ(run.threwCancel, c.cancels);
    EXPECT_FALSE(run.connected);
    ASSERT_EQ(window.boxes().size(), 1u);
    const auto box = window.boxes()[0];
    EXPECT_EQ(box.text, u"Could not connect to time clock \"Front door\"(0102A0B0-C0D0E0F1).");
    EXPECT_EQ(box.flags, jobs::mb::kAbortRetryIgnore | jobs::mb::kIconWarning);
    EXPECT_EQ(clocks.sim.server->stats().relays, 0u);
    if (!c.cancels) {
      // The attempt ended in a failure rather than silence.
      EXPECT_EQ(run.reason, SkipReason::kRefused);
      EXPECT_EQ(window.resultCode(), jobs::kResultSuccess);
      EXPECT_LT(run.elapsed, 5s);  // no 15 s wait at real speed
    }
  }
}

TEST(ConnectClock, RetryAfterTheQuestionReachesAClockThatCameOnline) {
  // The server answers at once that it does not have the clock, and the
  // question follows.
  SimClocks clocks(20.0);
  TestJobWindow window;
  window.holdNextBox();
  ConnectRun run(clocks, SimClocks::record(kId, u"Gate"));
  window.open(run.job);
  ASSERT_TRUE(window.waitForOpenBox());
  clocks.add(kId);
  window.release(jobs::mb::kIdRetry);
  ASSERT_TRUE(window.waitFinished(20s));
  EXPECT_EQ(window.resultCode(), jobs::kResultSuccess) << base::toUtf8(window.resultMessage());
  EXPECT_TRUE(run.connected);
  EXPECT_EQ(run.reason, SkipReason::kNone);
  EXPECT_EQ(window.boxes().size(), 1u);
}

TEST(ConnectClock, AClockTheServerDoesNotHaveIsAskedAboutAtOnceUnlessTheServerStaysSilent) {
  const struct {
    const char* name;
    bool serverSilent;
    bool relayRemembered;
    std::uint64_t requests;  // as seen by a server that answers
  } cases[] = {
      {"server says unknown", false, false, 1},
      // The relay-first start ends at the same answer, then the usual order.
      {"server says unknown, relay remembered", false, true, 2},
      {"server stays silent", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p2p_server::Options serverOptions;
    serverOptions.unknownSilent = c.serverSilent;
    SimClocks clocks(20.0, serverOptions);
    if (c.relayRemembered) {
      const std::string server = "127.0.0.1:" + std::to_string(clocks.sim.server->port());
      ASSERT_TRUE(savePathRecord(connectPathFile(kId), PathRecord{ConnectPath::kRelay, nowSeconds(), 800, server, 0}));
    }
    TestJobWindow window;
    window.answers({jobs::mb::kIdIgnore});
    // The waits at real speed: an answer that does not end the attempt
    // would take the full 30 s.
    ConnectRun run(clocks, SimClocks::record(kId, u"Gate"), false,
                   c.serverSilent ? Rudp::scaledClock(20.0) : Rudp::systemClock());
    run.run(window);
    EXPECT_EQ(window.resultCode(), jobs::kResultSuccess);
    EXPECT_FALSE(run.connected);
    EXPECT_EQ(window.boxes().size(), 1u);
    EXPECT_EQ(run.reason, SkipReason::kOffline);
    if (c.serverSilent) {
      EXPECT_GE(run.elapsed, 1400ms);  // 30 s at twenty times the speed
      // Unanswered, the client asks again every 5 s.
      EXPECT_GT(clocks.sim.server->stats().connectRequests, 2u);
    } else {
      EXPECT_LT(run.elapsed, 5s);
      EXPECT_EQ(clocks.sim.server->stats().connectRequests, c.requests);
    }
  }
}

TEST(ConnectClock, TheSecondConnectionToARelayOnlyClockStartsWithTheRelay) {
  SimClocks clocks(10.0);
  clocks.add(kId, 0, /*udp=*/false);
  const std::string server = "127.0.0.1:" + std::to_string(clocks.sim.server->port());
  std::chrono::steady_clock::duration took[2];
  std::uint64_t requests[2];
  for (int i = 0; i < 2; ++i) {
    const auto before = clocks.sim.server->stats().connectRequests;
    TestJobWindow window;
    ConnectRun run(clocks, SimClocks::record(kId, u"Gate"));
    run.run(window);
    ASSERT_TRUE(run.connected) << i;
    EXPECT_TRUE(window.boxes().empty());
    took[i] = run.elapsed;
    requests[i] = clocks.sim.server->stats().connectRequests - before;
    const auto memory = loadPathRecord(connectPathFile(kId));
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->path, ConnectPath::kRelay);
    EXPECT_EQ(memory->server, server);
    EXPECT_EQ(memory->relayFirstRuns, static_cast<std::uint32_t>(i));
    EXPECT_LE(std::abs(memory->when - nowSeconds()), 60);
  }
  // First the 15 s of the direct attempt (scaled), then the relay at once.
  EXPECT_GE(took[0], 1400ms);
  EXPECT_LT(took[1], 2000ms);
  EXPECT_EQ(clocks.sim.server->stats().relays, 2u);
  // The second connection sent nothing the first did not. Counted per run
  // and not exactly: the manager's resend timer (every 5 s, here 0.5 s) may
  // repeat a request that is still waiting for its answer.
  EXPECT_GE(requests[1], 1u);
  EXPECT_LE(requests[1], requests[0]);
}

TEST(ConnectClock, ADamagedPathMemoryIsNoMemoryAndADirectSuccessReplacesIt) {
  SimClocks clocks(10.0);
  clocks.add(kId);
  const auto file = connectPathFile(kId);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "path=relay\nwhen=garbage\n";
  }
  TestJobWindow window;
  ConnectRun direct(clocks, SimClocks::record(kId, u"Gate"));
  direct.run(window);
  ASSERT_TRUE(direct.connected);
  auto memory = loadPathRecord(file);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->path, ConnectPath::kDirectUdp);
  EXPECT_EQ(clocks.sim.server->stats().relays, 0u);
}

TEST(ConnectClock, PasswordChecks) {
  constexpr std::uint32_t kReal = 4321;
  using Answers = std::initializer_list<std::optional<std::uint32_t>>;
  const struct {
    const char* name;
    std::uint32_t stored;
    bool unattended;
    Answers typed;
    int result;
    bool connected;
    std::size_t prompts;
  } cases[] = {
      {"stored password accepted", kReal, false, {}, jobs::kResultSuccess, true, 0},
      {"wrong stored password asks until right", 0, false, {99, kReal}, jobs::kResultSuccess, true, 2},
      {"canceled prompt skips the clock", 7, false, {std::nullopt}, jobs::kResultSuccess, false, 1},
      {"unattended wrong password fails", 7, true, {}, jobs::kResultFailed, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimClocks clocks(1.0);
    clocks.add(kId, kReal);
    TestJobWindow window;
    window.passwordAnswers(c.typed);
    ConnectRun run(clocks, SimClocks::record(kId, u"Gate", c.stored), c.unattended);
    run.run(window);
    EXPECT_EQ(window.resultCode(), c.result);
    EXPECT_EQ(run.connected, c.connected);
    if (c.result == jobs::kResultSuccess) {
      EXPECT_EQ(run.reason, c.connected ? SkipReason::kNone : SkipReason::kWrongPassword);
    }
    EXPECT_EQ(window.passwordPrompts().size(), c.prompts);
    if (c.prompts > 0) {
      EXPECT_EQ(window.passwordPrompts()[0], u"Gate");
    }
    if (c.result == jobs::kResultFailed) {
      EXPECT_EQ(window.resultMessage(), u"Invalid password for \"Gate\".");
    }
  }
}

// A window whose password prompt stays open until the test answers it.
class HeldPromptWindow : public TestJobWindow {
 public:
  std::optional<std::uint32_t> askCommPassword(const std::u16string&) override {
    std::unique_lock lock(mutex_);
    open_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return answered_; });
    return answer_;
  }
  bool waitOpen() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return open_; });
  }
  void answer(std::uint32_t password) {
    std::lock_guard lock(mutex_);
    answer_ = password;
    answered_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  bool answered_ = false;
  std::optional<std::uint32_t> answer_;
};

TEST(ConnectClock, CancelingWhileThePasswordPromptIsOpenEndsTheWaitAtOnce) {
  SimClocks clocks(1.0);
  clocks.add(kId, 4321);
  HeldPromptWindow window;
  ConnectRun run(clocks, SimClocks::record(kId, u"Gate"));
  window.open(run.job);
  ASSERT_TRUE(window.waitOpen());
  run.job->cancel();
  // The worker ends while the prompt is still open; its answer comes later
  // and is ignored.
  std::u16string text;
  float fraction = 0;
  const bool ended = testing_support::eventually([&] { return !run.job->getProgress(text, fraction); });
  window.answer(4321);
  EXPECT_TRUE(ended);
  ASSERT_TRUE(window.waitFinished());
  EXPECT_EQ(window.resultCode(), jobs::kResultCanceled);
  EXPECT_FALSE(run.connected);
}

}  // namespace
}  // namespace operations
