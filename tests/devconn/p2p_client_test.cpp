// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "devconn/p2p_detail/manager.h"
#include "p2p_network.h"

namespace devconn {
namespace {

using namespace testing_support;
using Status = P2pConnectionAttempt::Status;
using ManagerState = p2p_detail::Manager::State;

TEST(P2pClient, ResolveOnlyIsOnlineForAKnownClockAndNeverEndsForAnUnknownOne) {
  Network net;
  const auto manager = net.manager(20);  // re-sends every 250 ms
  Outcomes known, unknown;
  auto a = attempt(manager, kClockId, optionsOf(1, true, true), known);
  auto b = attempt(manager, kUnknownId, optionsOf(1, false, true), unknown);
  ASSERT_TRUE(known.waitFor(1));
  EXPECT_EQ(known.status(0), P2pConnectionAttempt::online);
  EXPECT_FALSE(known.connection(0));
  // Unknown: answered with pairing 0, ignored, asked again and again.
  ASSERT_TRUE(eventually([&] { return net.log.count("lookup: client 1, clock 0BADBAD0-00000001, unknown") >= 3; }));
  EXPECT_EQ(unknown.size(), 0u);
  b.reset();
  ASSERT_TRUE(unknown.waitFor(1));
  EXPECT_EQ(unknown.status(0), P2pConnectionAttempt::canceled);
}

TEST(P2pClient, AnyOtherTransportCreatesNoAttempt) {
  Network net({}, {}, false);
  const auto manager = net.manager();
  Outcomes outcomes;
  auto a = attempt(manager, kClockId, optionsOf(2), outcomes);
  EXPECT_FALSE(a);
}

TEST(P2pClient, AttemptsCreatedBeforeLoginAreSentOnceReady) {
  Network net;
  const auto manager = net.manager();
  Outcomes outcomes;
  // The client starts on the I/O thread, so this attempt is registered
  // before any link exists.
  auto a = attempt(manager, kClockId, optionsOf(1, false, true), outcomes);
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_EQ(outcomes.status(0), P2pConnectionAttempt::online);
  // One created while Ready goes out at once.
  auto b = attempt(manager, kClockId, optionsOf(1, false, true), outcomes);
  ASSERT_TRUE(outcomes.waitFor(2));
  EXPECT_EQ(outcomes.status(1), P2pConnectionAttempt::online);
  // Its answer may be the first PeerFound still being dispatched, but its own
  // Lookup went out too.
  EXPECT_TRUE(eventually([&] { return net.server->stats().lookups == 2; }));
}

TEST(P2pClient, OneClockServesEveryKindOfAttemptAtOnce) {
  Network net;
  const auto manager = net.manager();
  Outcomes udp, tcp, relay, resolve;
  // All four are requested together and share one PeerFound.
  auto a = attempt(manager, kClockId, optionsOf(1), udp);
  auto b = attempt(manager, kClockId, optionsOf(0), tcp);
  auto c = attempt(manager, kClockId, optionsOf(1, true), relay);
  auto d = attempt(manager, kClockId, optionsOf(0, false, true), resolve);
  for (auto* o : {&udp, &tcp, &relay}) {
    ASSERT_TRUE(o->waitFor(1));
    ASSERT_EQ(o->status(0), P2pConnectionAttempt::connected);
    EXPECT_TRUE(echoes(o->connection(0)));
  }
  ASSERT_TRUE(resolve.waitFor(1));
  EXPECT_EQ(resolve.status(0), P2pConnectionAttempt::online);
  const auto stats = net.server->stats();
  EXPECT_EQ(stats.udpPunches, 1u);
  EXPECT_EQ(stats.tcpRendezvous, 1u);
  EXPECT_EQ(stats.relays, 1u);
}

TEST(P2pClient, TcpSimultaneousOpenConnectsWhicheverSideMovesFirst) {
  for (const auto mode : {clock_net::TcpMode::ListenOnly, clock_net::TcpMode::ConnectOnly, clock_net::TcpMode::Both}) {
    SCOPED_TRACE(static_cast<int>(mode));
    clock_net::ClockOptions clock;
    clock.tcpMode = mode;
    Network net({}, clock);
    const auto manager = net.manager();
    Outcomes outcomes;
    auto a = attempt(manager, kClockId, optionsOf(0), outcomes);
    ASSERT_TRUE(outcomes.waitFor(1));
    ASSERT_EQ(outcomes.status(0), P2pConnectionAttempt::connected);
    EXPECT_TRUE(echoes(outcomes.connection(0), 20000));
  }
}

TEST(P2pClient, TcpAttemptFailsWhenTheSecondaryPortRefuses) {
  p2p_server::Options options;
  options.refuseSecondary = true;
  Network net(options);
  const auto manager = net.manager();
  Outcomes outcomes;
  auto a = attempt(manager, kClockId, optionsOf(0), outcomes);
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_EQ(outcomes.status(0), P2pConnectionAttempt::failed);
}

TEST(P2pClient, RequestedAttemptsAreSentAgainAfterTheLinkComesBack) {
  Network net({}, {}, false);
  const auto manager = net.manager(50);  // reconnect after 200 ms
  Outcomes outcomes;
  auto a = attempt(manager, kClockId, optionsOf(1, false, true), outcomes);
  ASSERT_TRUE(eventually([&] { return net.server->stats().lookups >= 1; }));
  // The server goes away with the request unanswered; the clock only exists
  // on the server that comes back.
  net.server->restart();
  net.startClock();
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_EQ(outcomes.status(0), P2pConnectionAttempt::online);
  EXPECT_EQ(net.server->stats().logins, 2u);
}

TEST(P2pClient, WatchdogEndsALinkWithoutHeartbeatsAndLogsInAgain) {
  struct Case {
    bool silent;
    bool reconnects;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.silent);
    p2p_server::Options options;
    options.silent = c.silent;
    options.heartbeatMs = 60;  // 6 s of the scaled client
    Network net(options, {}, false);
    const auto manager = net.manager(100);  // watchdog 600 ms, reconnect 100 ms
    ASSERT_TRUE(eventually([&] { return manager.client()->state() == ManagerState::Ready; }));
    std::this_thread::sleep_for(1500ms);
    const auto logins = net.server->stats().logins;
    if (c.reconnects) {
      EXPECT_GE(logins, 2u);
    } else {
      EXPECT_EQ(logins, 1u);
    }
  }
}

TEST(P2pClient, SecondRelayAttemptTakesTheNextLoginsLinkQuotingThePreviousClientId) {
  Network net;
  const auto manager = net.manager();
  Outcomes first, second;
  auto a = attempt(manager, kClockId, optionsOf(1, true), first);
  auto b = attempt(manager, kClockId, optionsOf(1, true), second);
  for (auto* o : {&first, &second}) {
    ASSERT_TRUE(o->waitFor(1));
    ASSERT_EQ(o->status(0), P2pConnectionAttempt::connected);
    EXPECT_TRUE(echoes(o->connection(0)));
  }
  // Client 1 handed its link to the first attempt and that bind quoted
  // client 1. The second attempt binds on a later login's link, quoting the
  // login before it: client 1 when its request was answered before the first
  // hand-over, a later one when a slow machine let the request be sent again.
  EXPECT_GE(net.log.count("(client 1), relay"), 1);
  EXPECT_EQ(net.log.count("relay bind: pairing"), 2);
  EXPECT_EQ(net.server->stats().relays, 2u);
  // The client logged in again for its own use.
  ASSERT_TRUE(eventually([&] { return net.server->stats().logins >= 3 && manager.client()->state() == ManagerState::Ready; }));
}

TEST(P2pClient, CancelingDuringTheUdpHandshakeReportsCanceled) {
  clock_net::ClockOptions clock;
  clock.udpHandshake = false;
  Network net({}, clock);
  const auto manager = net.manager();
  Outcomes outcomes;
  auto a = attempt(manager, kClockId, optionsOf(1), outcomes);
  ASSERT_TRUE(eventually([&] { return net.log.count("udp punch") >= 1; }));
  std::this_thread::sleep_for(100ms);  // the handshake thread is connecting
  const auto start = std::chrono::steady_clock::now();
  a.reset();
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_EQ(outcomes.status(0), P2pConnectionAttempt::canceled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(P2pClient, ConnectionsOutliveTheirAttemptAndManagerHandles) {
  Network net;
  Outcomes outcomes;
  {
    const auto manager = net.manager();
    auto a = attempt(manager, kClockId, optionsOf(1), outcomes);
    ASSERT_TRUE(outcomes.waitFor(1));
  }
  // The handles are gone (client stopped); the connection still works.
  const auto connection = outcomes.connection(0);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(echoes(connection));
  outcomes.clear();
}

}  // namespace
}  // namespace devconn
