// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated clock itself: its state file, its generated data and the
// answers it chooses where the protocol leaves the clock's side open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "base/exceptions.h"
#include "clock-sim/clock.h"
#include "clock-sim/options.h"
#include "clock-sim/session.h"
#include "device/providers.h"
#include "device/tabro_device.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using clocksim::Clock;
using clocksim::Family;
namespace cmd = device::cmd;

// The machine ID is 3, which the CommandSession below must quote to get answers. A session quoting
// 4 gets none.
clocksim::ClockOptions optionsFor(Family family) {
  clocksim::ClockOptions o;
  o.family = family;
  o.machineId = 3;
  return o;
}

// The first block changes users, time and the management log through a clock backed by the file,
// then destroys that clock. The second block loads a new clock from the same file and checks that
// each change is still there.
TEST(ClockSim, StateSurvivesRestarts) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "m210.state";
  clocksim::SeedOptions seed;
  seed.users = 30;
  Bytes users;
  {
    auto clock = std::make_shared<Clock>(optionsFor(Family::M210), file, seed);
    auto provider = std::make_shared<testing_support::SimProvider>(clock);
    auto device = openClock(provider);
    auto cache = device->openCache({});
    device->refreshCache(*cache, device::refresh::kUsers);
    users = device->readUsers(*cache, nullptr);
    // User records are 20 bytes each, so slot 999 begins at byte 19980. The mask marks only that
    // slot, so writeUsers sends just the chunk that holds it.
    clockdata::putU32(users.data() + 20 * 999, 777);
    TabroDevice::ChangeMask mask(1000);
    mask[999] = true;
    device->writeUsers(*cache, users, mask, nullptr);
    device->setTime({2031, 1, 2, 3, 4, 5});
    std::lock_guard lock(clock->mutex());
    // appendManagement needs the clock's mutex held. Its first argument, 99, is what the check
    // below reads back as the first word of the newest record.
    clock->appendManagement(99, 1, 2);
  }
  {
    // Without a seed an existing file is loaded as it is.
    Clock again(optionsFor(Family::M210), file, std::nullopt);
    std::lock_guard lock(again.mutex());
    const device::BlockInfo& b = again.layout().block(device::kUsersBlock);
    EXPECT_EQ(Bytes(again.memory().begin() + static_cast<std::ptrdiff_t>(b.region),
                    again.memory().begin() + static_cast<std::ptrdiff_t>(b.region + b.bytes())),
              users);
    // Up to 5 s of drift is allowed, for the time that passes between setTime and the reload.
    const std::int64_t drift = static_cast<std::int64_t>(again.clockTime()) - device::clockSeconds({2031, 1, 2, 3, 4, 5});
    EXPECT_LE(std::llabs(drift), 5);
    const auto& positions = again.positions();
    const device::BlockInfo& m = again.layout().block(device::kManagementLogBlock);
    // positions[3] is one past the newest management record, so the newest record sits at (end +
    // capacity - 1) % capacity. An end of 0 wraps to capacity - 1. Management records are 12
    // bytes.
    const std::size_t last = (positions[3] + m.capacity - 1) % m.capacity;
    EXPECT_EQ(clockdata::getU32(again.memory().data() + m.region + 12 * last), 99u);
  }
  // A state file written by an M210 is refused when loaded as an M640, and so is a file that is
  // not a state file at all.
  EXPECT_THROW(Clock(optionsFor(Family::M640), file, std::nullopt), std::runtime_error);
  {
    std::ofstream junk(dir.path() / "junk.state");
    junk << "not a clock";
  }
  EXPECT_THROW(Clock(optionsFor(Family::M210), dir.path() / "junk.state", std::nullopt), std::runtime_error);
}

TEST(ClockSim, GeneratedDataLooksLikeARealClock) {
  clocksim::SeedOptions seed;
  seed.seed = 11;
  seed.users = 1000;
  seed.days = 120;
  Clock clock(optionsFor(Family::M640));
  clock.generate(seed);
  std::lock_guard lock(clock.mutex());
  const device::FamilyLayout& layout = clock.layout();
  const std::uint8_t* memory = clock.memory().data();
  const std::uint8_t* users = memory + layout.block(device::kUsersBlock).region;

  // Every slot used, with distinct IDs and names.
  std::set<std::uint32_t> ids;
  std::map<std::uint32_t, std::u16string> department;
  // Each slot has a 20-byte user record and an 18-byte name record at the same index. Departments
  // are kept by user ID so that punches can be matched to them further down.
  for (std::size_t i = 0; i < 1000; ++i) {
    const std::uint8_t* slot = users + 20 * i;
    ASSERT_FALSE(clockdata::user::isFree(slot)) << i;
    ids.insert(clockdata::user::id(slot));
    const std::uint8_t* name = memory + layout.block(device::kUserAttributesBlock).region + 18 * i;
    EXPECT_EQ(clockdata::user_name::name(name).size(), 4u);
    department[clockdata::user::id(slot)] = clockdata::user_name::department(name);
  }
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_LE(*ids.rbegin(), clockdata::kMaxUserId);

  // Fingerprint and face index entries point at enrolled users.
  const std::uint8_t* fp = memory + layout.block(device::kFingerprintIndexBlock).region;
  std::size_t fingerprints = 0;
  // Fingerprint index entries are 4 bytes each and are read until the first unused entry or the
  // 5000th. Each entry's finger must be marked in the status of the user in the slot it names.
  for (; fingerprints < 5000 && clockdata::index_entry::used(fp + 4 * fingerprints); ++fingerprints) {
    const std::uint8_t* e = fp + 4 * fingerprints;
    const std::uint32_t status = clockdata::user::status(users + 20 * clockdata::index_entry::slot(e));
    EXPECT_TRUE(clockdata::user::hasFingerprint(status, clockdata::index_entry::finger(e)));
  }
  EXPECT_GT(fingerprints, 1000u);
  const std::uint8_t* faces = memory + layout.block(device::kFaceIndexBlock).region;
  EXPECT_TRUE(clockdata::index_entry::used(faces));
  EXPECT_NE(clockdata::user::status(users + 20 * clockdata::index_entry::slot(faces)) & clockdata::user::kFaceBit, 0u);

  // Punches in time order from start to end; night workers leave in the
  // morning after their shift.
  const auto& positions = clock.positions();
  const device::BlockInfo& att = layout.block(device::kAttendanceLogBlock);
  std::uint32_t previous = 0;
  std::size_t count = 0, nightLeaves = 0;
  // The attendance ring runs from positions[0] up to positions[1], wrapping at its capacity, with
  // 8-byte records. The minute of the day is time % 86400 / 60, so a time 6 h 15 min past midnight
  // gives minute 375. That falls inside the 360 to 390 window counted as a night worker leaving.
  for (std::size_t i = positions[0]; i != positions[1]; i = (i + 1) % att.capacity, ++count) {
    const std::uint8_t* r = memory + att.region + 8 * i;
    EXPECT_GE(clockdata::attendance::time(r), previous);
    previous = clockdata::attendance::time(r);
    const std::uint32_t minute = previous % 86400 / 60;
    if (department[clockdata::attendance::userId(r)] == u"Nite" && minute >= 6 * 60 && minute <= 6 * 60 + 30)
      ++nightLeaves;
  }
  EXPECT_GT(count, 100000u);
  EXPECT_GT(nightLeaves, 1000u);

  // Every management operation code occurs.
  const device::BlockInfo& mgmt = layout.block(device::kManagementLogBlock);
  std::set<unsigned> codes;
  // The management ring runs from positions[2] up to positions[3], with 12-byte records.
  for (std::size_t i = positions[2]; i != positions[3]; i = (i + 1) % mgmt.capacity)
    codes.insert(clockdata::management::operation(memory + mgmt.region + 12 * i));
  EXPECT_EQ(codes.size(), 32u);

  // The same seed gives the same clock.
  Clock twin(optionsFor(Family::M640));
  twin.generate(seed);
  // Generation depends only on the seed, so two clocks generated from the same seed hold identical
  // memory byte for byte.
  EXPECT_TRUE(twin.memory() == clock.memory());
}

// With 20 users, a full clock stops at ten fingers each, which is 200 index entries, and every
// finger number stays within 0..9.
TEST(ClockSim, FullClockWithFewPeopleGivesEachAtMostTenFingers) {
  clocksim::SeedOptions seed;
  seed.users = 20;  // 5000 index entries would be 250 fingers each
  seed.full = true;
  Clock clock(optionsFor(Family::M640));
  clock.generate(seed);
  std::lock_guard lock(clock.mutex());
  const device::FamilyLayout& layout = clock.layout();
  const std::uint8_t* memory = clock.memory().data();
  const std::uint8_t* fp = memory + layout.block(device::kFingerprintIndexBlock).region;
  std::size_t fingerprints = 0;
  for (; fingerprints < 5000 && clockdata::index_entry::used(fp + 4 * fingerprints); ++fingerprints)
    EXPECT_LE(clockdata::index_entry::finger(fp + 4 * fingerprints), 9);
  EXPECT_EQ(fingerprints, 200u);
}

TEST(ClockSim, FullRingsWrap) {
  clocksim::SeedOptions seed;
  seed.users = 1000;
  seed.days = 100;
  Clock clock(optionsFor(Family::M210));
  clock.generate(seed);
  std::lock_guard lock(clock.mutex());
  const auto& p = clock.positions();
  // The M210 attendance ring has 100001 slots. It is full when the slot after the end is the
  // start, which leaves one slot empty.
  EXPECT_EQ((p[1] + 1) % 100001, p[0]);  // full: ring size - 1 records
  // A full ring takes a new punch by dropping its oldest.
  clock.appendAttendance(1, 2);
  EXPECT_EQ((p[1] + 1) % 100001, p[0]);
}

TEST(ClockSim, AnswersWhereTheProtocolLeavesTheChoiceToTheClock) {
  auto clock = std::make_shared<Clock>(optionsFor(Family::M640));
  auto provider = std::make_shared<testing_support::SimProvider>(clock);
  device::CommandSession session(provider, 3);

  // More than 64 hash requests: no go-ahead, and nothing further expected.
  session.sendCommand(cmd::kRequestHashes, 65);
  std::uint8_t go[2];
  session.receiveData(go, 2);
  EXPECT_EQ(clockdata::getU16(go), 0);

  // An unknown command is acknowledged and refused.
  session.sendCommand(0x0399);
  // A result code of 0 means the clock refused the command.
  EXPECT_EQ(session.receiveResult().code, 0);

  // Another clock's command goes unanswered.
  device::CommandSession other(provider, 4);
  // The provider is shared, but this session quotes machine 4 while the clock is 3. No answer
  // comes back and sendCommand throws.
  EXPECT_THROW(other.sendCommand(cmd::kEnable), devconn::DeviceException);

  // A malformed packet ends the connection.
  const std::uint8_t junk[16] = {1, 2, 3};
  // 16 raw bytes that are not a valid packet go straight through the provider. The clock then
  // drops the connection, so the next command on the good session fails.
  provider->send(junk, sizeof junk);
  EXPECT_THROW(session.sendCommand(cmd::kEnable), devconn::DeviceException);
}

}  // namespace

namespace {

// A single --clock value carries comma-separated key=value settings and bare flags. The second
// clock's lower-case ID is accepted, and that clock gets no seed and no impairment.
TEST(ClockSimCommandLine, ClockDefinitionsAndTheirMistakes) {
  const device::LocalTime today{2024, 5, 6};
  const auto line = clocksim::parseCommandLine(
      {"--server", "10.1.2.3", "--clock-port", "7000", "--state-dir", "/tmp/x", "--clock",
       "id=0000ABCD-00000001,family=m210,machine=9,password=1234,seed=5,users=300,days=60,hash-off,"
       "model-code=0x12345678,name-length=6,refuse=030f+0x0314,drop-after=900,silent,loss=2.5,delay=40",
       "--clock", "id=0000abcd-00000002"},
      today);
  ASSERT_EQ(line.clocks.size(), 2u);
  EXPECT_EQ(line.serverHost, "10.1.2.3");
  EXPECT_EQ(line.clockPort, 7000);
  const clocksim::ClockDefinition& a = line.clocks[0];
  EXPECT_EQ(a.options.uniqueId, 0x0000ABCD00000001ull);
  EXPECT_EQ(a.options.family, clocksim::Family::M210);
  EXPECT_EQ(a.options.machineId, 9);
  EXPECT_EQ(a.options.password, 1234u);
  ASSERT_TRUE(a.seed);
  EXPECT_EQ(a.seed->users, 300u);
  // No last-day is given, so the seed's last day takes the month of the `today` passed in.
  EXPECT_EQ(a.seed->lastDay.month, 5);
  EXPECT_TRUE(a.options.faults.hashOff);
  EXPECT_EQ(a.options.faults.modelCode, 0x12345678u);
  EXPECT_EQ(a.options.faults.nameLengthLimit, 6u);
  // refuse= takes command codes joined by '+', with or without a 0x prefix. Both forms here parse
  // to 0x030F and 0x0314.
  EXPECT_EQ(a.options.faults.refused, (std::set<std::uint16_t>{0x030F, 0x0314}));
  EXPECT_EQ(a.options.faults.dropAfterBytes, 900u);
  EXPECT_TRUE(a.options.faults.silent);
  // loss is given in percent and stored as a fraction, so 2.5 becomes 0.025.
  EXPECT_DOUBLE_EQ(a.impairment.loss, 0.025);
  EXPECT_EQ(a.impairment.delay, std::chrono::milliseconds(40));
  EXPECT_FALSE(line.clocks[1].seed);
  EXPECT_FALSE(line.clocks[1].impairment.any());
  // The state file is named after the unique ID in the same two-part hex form used on the command
  // line.
  EXPECT_EQ(clocksim::stateFile("/s", a.options.uniqueId), "/s/0000ABCD-00000001.state");

  // The cases without a trailing note fail for these reasons: an unknown key, the same ID given
  // twice, a date that does not exist, a loss above 100, a loss with a percent sign, a negative
  // loss, an empty loss, and a delay of 10001.
  const std::vector<std::vector<std::string>> wrong = {
      {"--server", "127.0.0.1"},                                         // no clock
      {"--server", "localhost", "--clock", "id=0000ABCD-00000001"},      // not an address
      {"--server", "127.0.0.1", "--clock", "family=m640"},                     // no ID
      {"--server", "127.0.0.1", "--clock", "id=../../etc-00000001"},           // not an ID
      {"--server", "127.0.0.1", "--clock", "id=0000ABCD-00000001,users=1001"},  // over capacity
      {"--server", "127.0.0.1", "--clock", "id=0000ABCD-00000001,colour=red"},
      {"--server", "127.0.0.1", "--clock", "id=0000ABCD-00000001", "--clock", "id=0000ABCD-00000001"},
      {"--server", "127.0.0.1", "--clock", "id=0000ABCD-00000001,last-day=2023-02-29"},
      {"--server", "127.0.0.1", "--clock", "id=0000ABCD-00000001,loss=101"},
      {"--server", "127.0.0.1", "--clock", "id=0000ABCD-00000001,loss=5%"},
      {"--server", "127.0.0.1", "--clock", "id=0000ABCD-00000001,loss=-1"},
      {"--server", "127.0.0.1", "--clock", "id=0000ABCD-00000001,loss="},
      {"--server", "127.0.0.1", "--clock", "id=0000ABCD-00000001,delay=10001"},
  };
  // The last argument is printed with each failure to show which case did not throw.
  for (const auto& args : wrong) EXPECT_THROW(clocksim::parseCommandLine(args, today), std::invalid_argument) << args.back();
}

}  // namespace
