// SPDX-License-Identifier: GPL-3.0-or-later
// Time to a connected provider on loopback (direct reliable UDP, TCP
// simultaneous open, relay through the server) and bytes per second through
// each path, with the stand-in server and an echo clock in-process.
#include <benchmark/benchmark.h>

#include "devconn/p2p_detail/connection.h"
#include "devconn/provider.h"
#include "devconn/p2p_network.h"  // tests/devconn: fixture shared with the tests

namespace {

using namespace testing_support;
using devconn::P2pConnectionAttempt;

struct Path {
  std::uint32_t transport;
  bool relay;
};
constexpr Path kPaths[] = {{1, false}, {0, false}, {1, true}};  // UDP, TCP, relay

devconn::P2pConnection connect(const devconn::P2pManager& manager, Path path) {
  Outcomes outcomes;
  auto a = attempt(manager, kClockId, optionsOf(path.transport, path.relay), outcomes);
  if (!outcomes.waitFor(1) || outcomes.status(0) != P2pConnectionAttempt::connected) return {};
  return outcomes.connection(0);
}

void TimeToConnected(benchmark::State& state) {
  const Path path = kPaths[state.range(0)];
  Network net;
  const auto manager = net.manager();
  connect(manager, path);  // warm: the client is logged in
  for (auto _ : state) {
    auto connection = connect(manager, path);
    if (!connection) {
      state.SkipWithError("no connection");
      break;
    }
    state.PauseTiming();
    connection.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(TimeToConnected)->DenseRange(0, 2)->ArgNames({"udp0_tcp1_relay2"})->Unit(benchmark::kMillisecond)->UseRealTime();

void EchoThroughput(benchmark::State& state) {
  const Path path = kPaths[state.range(0)];
  Network net;
  const auto manager = net.manager();
  auto connection = connect(manager, path);
  if (!connection) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<std::uint8_t> payload(64 * 1024, 0xA5);
  for (auto _ : state) {
    if (!echoes(connection, payload.size())) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  // Each round trip carries the payload both ways.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(EchoThroughput)->DenseRange(0, 2)->ArgNames({"udp0_tcp1_relay2"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
