// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of one reliable-UDP stream on loopback, directly and through a
// relay adding 20 ms one-way delay with 0 %, 1 % and 5 % loss. Each figure is
// reported beside the bound of the design: at most 1500 bytes (one window)
// per round trip, plus a fixed 500 ms stall for each lost data segment.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "rudp/context.h"
#include "support/impairment_relay.h"
#include "support/io_thread.h"

namespace {

using namespace std::chrono_literals;
constexpr std::uint32_t kLoopback = 0x7f000001;

// Round trip of one 512-byte datagram between two threads on loopback: the
// floor under any round trip of the stream.
double loopbackRoundTripSeconds() {
  namespace asio = boost::asio;
  using asio::ip::udp;
  // Both sockets bind to port 0 so the system picks free ports; the sender learns the echo side's
  // port from b.local_endpoint().
  asio::io_context loop;
  udp::socket a(loop, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  udp::socket b(loop, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  constexpr int kRounds = 2000;
  // The echo thread answers exactly kRounds datagrams and then ends, so the join below returns
  // once the timed loop has had every answer.
  std::thread echo([&] {
    std::vector<char> buf(512);
    udp::endpoint from;
    for (int i = 0; i < kRounds; ++i) {
      const auto n = b.receive_from(asio::buffer(buf), from);
      b.send_to(asio::buffer(buf.data(), n), from);
    }
  });
  std::vector<char> buf(512);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    a.send_to(asio::buffer(buf), b.local_endpoint());
    a.receive(asio::buffer(buf));
  }
  // The mean over all rounds: for example, 2000 rounds in 40 ms give 20 µs per round trip.
  const double rtt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
  echo.join();
  return rtt;
}

// Each iteration builds a fresh pair of contexts and, when needed, a fresh relay, so no state
// carries over between runs.
void runStream(benchmark::State& state, double lossRate, std::chrono::milliseconds oneWay, std::size_t bytes) {
  auto io = std::make_shared<testing_support::IoThread>();
  testing_support::Impairment imp;
  imp.loss = lossRate;
  imp.delay = oneWay;
  double seconds = 0;
  std::uint64_t lost = 0, forwarded = 0;
  for (auto _ : state) {
    auto sender = Rudp::rudp_context::create(io), receiver = Rudp::rudp_context::create(io);
    sender->start();
    receiver->start();
    std::unique_ptr<testing_support::ImpairmentRelay> relay;
    // Without impairment each side aims straight at the other's port.
    std::uint16_t senderTarget = receiver->localPort(), receiverTarget = sender->localPort();
    if (oneWay.count() > 0 || lossRate > 0) {
      // The same impairment is applied in both directions, so each datagram and each
      // acknowledgement meets the delay and the loss.
      relay = std::make_unique<testing_support::ImpairmentRelay>(sender->localPort(), receiver->localPort(), imp, imp);
      senderTarget = relay->sideA();
      receiverTarget = relay->sideB();
    }
    // The receiver connects on its own thread because both sides must be in the handshake at once;
    // accept.get() waits for its result.
    auto accept = std::async(std::launch::async, [&] { return receiver->connect(kLoopback, receiverTarget); });
    if (!sender->connect(kLoopback, senderTarget) || !accept.get()) {
      state.SkipWithError("connect failed");
      return;
    }
    const std::vector<std::uint8_t> data(bytes, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    // The writer sends at most 65535 bytes per call and stops early if the connection leaves
    // Established, so the reader's loop cannot wait forever on a dead stream.
    auto writer = std::async(std::launch::async, [&] {
      std::size_t sent = 0;
      while (sent < bytes && sender->state() == Rudp::State::Established) {
        sent += static_cast<std::size_t>(
            sender->send(data.data() + sent, static_cast<int>(std::min<std::size_t>(bytes - sent, 65535)), 1000));
      }
    });
    std::vector<std::uint8_t> buffer(65536);
    std::size_t received = 0;
    while (received < bytes && receiver->state() == Rudp::State::Established) {
      received += static_cast<std::size_t>(
          receiver->receive(buffer.data(), static_cast<int>(std::min<std::size_t>(bytes - received, buffer.size())), 100));
    }
    writer.get();
    // Only the transfer is timed, from just before the writer starts until it has finished, and
    // not the connect; UseManualTime reports this figure.
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (received < bytes) state.SkipWithError("stream ended early");
    if (relay) {
      lost = relay->dropped();
      forwarded = relay->forwarded();
    }
  }
  // With a relay, the round trip is twice the one-way delay; directly, it is the measured loopback
  // floor.
  const double rtt = oneWay.count() > 0 ? 2 * std::chrono::duration<double>(oneWay).count() : loopbackRoundTripSeconds();
  // The bound assumes 500-byte data segments, three to a 1500-byte window.
  const double segments = static_cast<double>(bytes) / 500;
  // Expected lost data segments at this loss rate, each costing one fixed
  // 500 ms retransmission interval.
  const double boundSeconds = static_cast<double>(bytes) / 1500 * rtt + segments * lossRate * 0.5;
  const double throughput = static_cast<double>(bytes) / seconds;
  // For Delay20ms_Loss1: 204800 / 1500 × 0.04 ≈ 5.46 s plus 409.6 × 0.01 × 0.5 ≈ 2.05 s, about
  // 7.51 s in all, so the bound is about 27,300 bytes/s.
  const double bound = static_cast<double>(bytes) / boundSeconds;
  state.counters["bytes_per_s"] = throughput;
  state.counters["bound_bytes_per_s"] = bound;
  // A value of 1.0 means the stream reached the design's bound.
  state.counters["of_bound"] = throughput / bound;
  state.counters["rtt_ms"] = rtt * 1000;
  // Both counts stay 0 on the direct loopback run, which has no relay.
  state.counters["datagrams_lost"] = static_cast<double>(lost);
  state.counters["datagrams_forwarded"] = static_cast<double>(forwarded);
}

// The sizes fall as the loss rises, so each delayed run stays a few seconds long: 300 KiB at 0 %
// loss is already bounded at about 8.2 s.
void BM_Loopback(benchmark::State& s) { runStream(s, 0, 0ms, 16 << 20); }
void BM_Delay20ms_Loss0(benchmark::State& s) { runStream(s, 0, 20ms, 300 << 10); }
void BM_Delay20ms_Loss1(benchmark::State& s) { runStream(s, 0.01, 20ms, 200 << 10); }
void BM_Delay20ms_Loss5(benchmark::State& s) { runStream(s, 0.05, 20ms, 100 << 10); }

BENCHMARK(BM_Loopback)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delay20ms_Loss0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delay20ms_Loss1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delay20ms_Loss5)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
