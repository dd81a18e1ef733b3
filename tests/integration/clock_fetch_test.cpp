// SPDX-License-Identifier: GPL-3.0-or-later
// The manager fetching from simulated clocks through the stand-in server,
// over reliable UDP and the relay on loopback.
#include <gtest/gtest.h>

#include <memory>

#include "device/tabro_device.h"
#include "integration/sim_network.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace cmd = device::cmd;

// Builds a clock of the given family and unique id, with machine id 2 and generated content for
// 200 users over 30 days.
std::shared_ptr<clocksim::Clock> makeClock(clocksim::Family family, std::uint64_t id) {
  clocksim::ClockOptions o;
  o.family = family;
  o.uniqueId = id;
  o.machineId = 2;
  auto clock = std::make_shared<clocksim::Clock>(o);
  clocksim::SeedOptions seed;
  seed.users = 200;
  seed.days = 30;
  clock->generate(seed);
  return clock;
}

// Copies one block straight out of the clock's memory, starting at its region offset and running
// for bytes() bytes. It holds the clock's mutex while copying, so the result can be compared with
// what the device read.
Bytes block(clocksim::Clock& clock, device::BlockType type) {
  std::lock_guard lock(clock.mutex());
  const device::BlockInfo& b = clock.layout().block(type);
  return Bytes(clock.memory().begin() + static_cast<std::ptrdiff_t>(b.region),
               clock.memory().begin() + static_cast<std::ptrdiff_t>(b.region + b.bytes()));
}

// How many times the clock has served this command code since its stats were last reset.
std::uint64_t count(clocksim::Clock& clock, std::uint16_t code) {
  std::lock_guard lock(clock.mutex());
  return clock.stats().commands[code];
}

TEST(ClockOverTheNetwork, OneProcessServesBothFamiliesOverUdpAndTheRelay) {
  testing_support::SimNetwork net;
  auto m640 = makeClock(clocksim::Family::M640, 0x00006400'00000001ull);
  auto m210 = makeClock(clocksim::Family::M210, 0x00002100'00000002ull);
  net.addClock(m640);
  net.addClock(m210);
  testing_support::TempDir dir;

  struct Case {
    std::shared_ptr<clocksim::Clock> clock;
    bool relay;
    // The M640 clock is visited twice, first over UDP and then over the relay.
    const char* family;
  } cases[] = {{m640, false, "M640"}, {m210, false, "M210"}, {m640, true, "M640"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + (c.relay ? " relay" : " udp"));
    auto provider = net.connect(c.clock->options().uniqueId, c.relay);
    auto device = openClock(provider);
    EXPECT_STREQ(device->layout().name, c.family);
    ASSERT_TRUE(device->verifyPassword(0));
    // The cache file is named after the family, so the relay round reopens the cache the first
    // M640 round filled.
    auto cache = device->openCache(dir.path() / (std::string(c.family) + ".bin"));
    {
      // Zeroing the counters makes count() below measure only this round's commands.
      std::lock_guard lock(c.clock->mutex());
      c.clock->stats() = {};
    }
    device->disable();
    device->refreshCache(*cache, device::refresh::kAll);
    const Bytes users = device->readUsers(*cache, nullptr);
    EXPECT_EQ(users, block(*c.clock, device::kUsersBlock));
    EXPECT_EQ(device->readSchedule(*cache, nullptr), block(*c.clock, device::kScheduleBlock));
    EXPECT_FALSE(device->readAttendanceLog(*cache, nullptr).empty());
    // The face mask is derived from the users just read, so faces are fetched only for those
    // users.
    const Bytes faces = device->readFaces(*cache, TabroDevice::faceMask(users), nullptr);
    std::uint8_t fingerprint[1404];
    EXPECT_TRUE(device->readFingerprint(*cache, fingerprint, 0));
    device->enable();
    // The second round over the relay finds the cache warm.
    const std::uint64_t expectedUserReads = c.relay ? 0 : 20;
    // A cold cache takes 20 user-read commands. The warm relay round takes none.
    EXPECT_EQ(count(*c.clock, cmd::kReadUsers), expectedUserReads);
  }
  // The relay round must have been counted by the server.
  EXPECT_GE(net.server->stats().relays, 1u);
}

}  // namespace
