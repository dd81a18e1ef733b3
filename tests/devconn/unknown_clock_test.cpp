// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "p2p_network.h"

namespace devconn {
namespace {

using namespace testing_support;
using Status = P2pConnectionAttempt::Status;

// The server answers an unknown clock with pairing 0. Only the attempts that
// asked to hear it end; the others keep asking, and known clocks connect as
// before.
TEST(UnknownClock, OnlyAttemptsThatAskEndWhenTheServerDoesNotHaveTheClock) {
  Network net;
  const auto manager = net.manager(20);  // re-sends every 250 ms
  const struct {
    const char* name;
    std::uint32_t transport;
    bool relay;
  } kinds[] = {{"direct UDP", 1, false}, {"relay", 1, true}, {"TCP", 0, false}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    auto ending = optionsOf(kind.transport, kind.relay);
    ending.endWhenUnknown = true;
    Outcomes patient, ended, known;
    auto a = attempt(manager, kUnknownId, optionsOf(kind.transport, kind.relay), patient);
    auto b = attempt(manager, kUnknownId, ending, ended);
    auto c = attempt(manager, kClockId, ending, known);
    ASSERT_TRUE(ended.waitFor(1));
    EXPECT_EQ(ended.status(0), Status::unknown);
    EXPECT_FALSE(ended.connection(0));
    ASSERT_TRUE(known.waitFor(1));
    EXPECT_EQ(known.status(0), Status::connected);
    EXPECT_EQ(patient.size(), 0u);
    a.reset();
    ASSERT_TRUE(patient.waitFor(1));
    EXPECT_EQ(patient.status(0), Status::canceled);
    EXPECT_EQ(ended.size(), 1u);  // reported once
  }
}

}  // namespace
}  // namespace devconn
