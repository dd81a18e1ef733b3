// SPDX-License-Identifier: GPL-3.0-or-later
#include "devconn/provider.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "p2p_network.h"
#include "rudp/clock.h"

namespace devconn {
namespace {

using namespace testing_support;

// A Provider whose send and receive move nothing and whose hooks only count their calls, so the
// test can watch which hooks the base class's open and close reach. Setting reopenSucceeds to
// false makes the next reopen report failure.
class CountingProvider final : public Provider {
 public:
  int send(const void*, int) override { return 0; }
  int receive(void*, int) override { return 0; }
  void abort() override {}
  bool reopen() override {
    ++reopens;
    return reopenSucceeds;
  }
  void drop() override { ++drops; }
  void afterOpen() override { ++afterOpens; }
  bool reopenSucceeds = true;
  int reopens = 0, drops = 0, afterOpens = 0;
};

// open and close keep a count. Only the open that raises it from 0 calls reopen and then
// afterOpen. Only the close that lowers it from 1 to 0 calls drop. A close at 0 leaves both the
// count and drop untouched.
TEST(Provider, OpenAndCloseCount) {
  CountingProvider p;
  p.open();
  EXPECT_EQ(p.reopens, 1);
  EXPECT_EQ(p.afterOpens, 1);
  p.open();  // from 1 to 2: nothing to open
  EXPECT_EQ(p.reopens, 1);
  p.close();
  EXPECT_EQ(p.drops, 0);
  p.close();
  EXPECT_EQ(p.drops, 1);
  p.close();  // not below 0
  EXPECT_EQ(p.openCount(), 0);
  EXPECT_EQ(p.drops, 1);

  // When reopen fails, open throws DeviceException with the text checked below and leaves the
  // count at 0.
  p.reopenSucceeds = false;
  try {
    p.open();
    FAIL() << "opened";
  } catch (const DeviceException& e) {
    EXPECT_EQ(e.message(), u"[DEVCONN ] Error opening device.");
  }
  EXPECT_EQ(p.openCount(), 0);
}

// The 64-bit kClockId is passed as two 32-bit halves, low word first. The clock runs `scale` times
// fast, so 20 turns 15 s into 750 ms. The provider is closed before it is returned, so each test's
// open() starts from a closed provider.
std::shared_ptr<Provider_P2p> closedProvider(const P2pManager& manager, double scale) {
  auto provider = std::make_shared<Provider_P2p>(manager, static_cast<std::uint32_t>(kClockId),
                                                 static_cast<std::uint32_t>(kClockId >> 32), P2pConnection(),
                                                 Rudp::scaledClock(scale));
  provider->close();
  return provider;
}

// Passes 5000 bytes of 0x5A through the provider's own send and receive and reports whether
// echoRoundTrip saw them come back.
bool providerEchoes(Provider& p) {
  std::vector<std::uint8_t> payload(5000, 0x5A);
  return echoRoundTrip([&](const void* b, int n) { return p.send(b, n); }, [&](void* b, int n) { return p.receive(b, n); },
                       payload);
}

TEST(Provider_P2p, ReopensDirectly) {
  Network net;
  const auto manager = net.manager();
  auto provider = closedProvider(manager, 1);
  std::uint8_t byte;
  // While the provider is closed, send returns 0.
  EXPECT_EQ(provider->send(&byte, 1), 0);  // no connection: nothing sent
  provider->open();
  EXPECT_TRUE(providerEchoes(*provider));
  // The relay count shows the echo went over the direct path.
  EXPECT_EQ(net.server->stats().relays, 0u);
}

// At scale 20, half of the 30 s time-out is 750 ms. The 700 ms lower bound leaves slack for timer
// rounding.
TEST(Provider_P2p, FallsBackToTheRelayAtHalfTheTimeOut) {
  p2p_server::Options options;
  options.noUdp = true;  // the direct attempt punches forever
  Network net(options);
  const auto manager = net.manager();
  auto provider = closedProvider(manager, 20);  // 15 s in 750 ms
  const auto start = std::chrono::steady_clock::now();
  provider->open();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
  EXPECT_EQ(net.server->stats().relays, 1u);
  // The canceled direct attempt's late callback did not undo the relay's result.
  EXPECT_TRUE(providerEchoes(*provider));
  provider->close();
  // After close, send is back to returning 0.
  EXPECT_EQ(provider->send("x", 1), 0);
}

// With the UDP handshake off, the direct attempt fails at 0.6 s. That is before the relay would
// start at 1.5 s, so open throws and no relay is ever requested.
TEST(Provider_P2p, FailsAtOnceWhenTheDirectAttemptFailsEarly) {
  clock_net::ClockOptions clock;
  clock.udpHandshake = false;
  Network net({}, clock);
  const auto manager = net.manager(100);  // the 60 s handshake gives up in 0.6 s
  auto provider = closedProvider(manager, 10);  // relay would start after 1.5 s
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(provider->open(), DeviceException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(net.server->stats().relays, 0u);
}

// UDP is refused both in the options and on the running server, so neither path can open. At scale
// 100 the whole 30 s time-out passes in 300 ms before open throws.
TEST(Provider_P2p, GivesUpWhenNeitherPathOpens) {
  p2p_server::Options options;
  options.noUdp = true;
  Network net(options, {}, false);
  net.server->setNoUdp(true);
  const auto manager = net.manager();
  auto provider = closedProvider(manager, 100);  // 30 s in 300 ms
  EXPECT_THROW(provider->open(), DeviceException);
}

}  // namespace
}  // namespace devconn
