// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/tabro_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/utf.h"
#include "device/providers.h"
#include "jobs/progress.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using clocksim::Family;
namespace cmd = device::cmd;

// `text` holds the caught exception's message in UTF-8, and is empty when kind is "none".
struct Failure {
  std::string kind;  // "none", "incompatible", "device", "base"
  std::string text;
};

// The catch clauses are tried in order, so an exception matching more than one of these types is
// reported under the first that matches. Exceptions of any other type pass through. A call that
// returns normally gives kind "none" with empty text.
Failure failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const DeviceIncompatibleException& e) {
    return {"incompatible", base::toUtf8(e.message())};
  } catch (const devconn::DeviceException& e) {
    return {"device", base::toUtf8(e.message())};
  } catch (const base::Exception& e) {
    return {"base", base::toUtf8(e.message())};
  }
  return {"none", ""};
}

// Keeps every fraction and every (done, total) pair it is given. reportCount still forwards to
// Progress::reportCount, so whatever the base class does with counts goes on happening.
class RecordingProgress : public jobs::Progress {
 public:
  void report(float fraction) override { fractions.push_back(fraction); }
  void reportCount(std::uint64_t done, std::uint64_t total) override {
    counts.emplace_back(done, total);
    Progress::reportCount(done, total);
  }
  std::vector<float> fractions;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;  // done, total
};

clocksim::SeedOptions smallSeed(std::uint64_t seed = 3) {
  clocksim::SeedOptions s;
  s.seed = seed;
  s.users = 120;
  s.days = 20;
  return s;
}

// A simulated clock, the manager's provider wired to it, and the opened
// device.
struct Rig {
  std::shared_ptr<clocksim::Clock> clock;
  std::shared_ptr<testing_support::SimProvider> provider;
  std::unique_ptr<TabroDevice> device;

  // With open set to false, the device stays null, so a test can call openClock itself and catch
  // what it throws. Without a seed, the clock starts with no generated data.
  explicit Rig(clocksim::ClockOptions options, std::optional<clocksim::SeedOptions> seed = smallSeed(), bool open = true) {
    clock = std::make_shared<clocksim::Clock>(options);
    if (seed) clock->generate(*seed);
    provider = std::make_shared<testing_support::SimProvider>(clock);
    if (open) device = openClock(provider);
  }
  static clocksim::ClockOptions options(Family family) {
    clocksim::ClockOptions o;
    o.family = family;
    o.machineId = 7;
    return o;
  }
  explicit Rig(Family family) : Rig(options(family)) {}

  // Locks the clock's mutex. A code the clock never received reads as 0, because operator[]
  // inserts it.
  std::uint64_t count(std::uint16_t code) {
    std::lock_guard lock(clock->mutex());
    return clock->stats().commands[code];
  }
  void resetStats() {
    std::lock_guard lock(clock->mutex());
    clock->stats() = {};
  }
  // `from` is a byte offset into the block. A size of 0 means everything from that offset to the
  // block's full size.
  Bytes memory(device::BlockType type, std::size_t from = 0, std::size_t size = 0) {
    std::lock_guard lock(clock->mutex());
    const device::BlockInfo& b = clock->layout().block(type);
    const std::uint8_t* p = clock->memory().data() + b.region + from;
    return Bytes(p, p + (size != 0 ? size : b.bytes()));
  }
  // The ring's entries from start to end as the clock holds them.
  Bytes ring(device::BlockType type) {
    std::lock_guard lock(clock->mutex());
    const device::BlockInfo& b = clock->layout().block(type);
    const std::size_t first = type == device::kAttendanceLogBlock ? 0 : 2;
    Bytes out;
    for (std::size_t i = clock->positions()[first]; i != clock->positions()[first + 1]; i = (i + 1) % b.capacity) {
      const std::uint8_t* p = clock->memory().data() + b.region + i * b.recordSize;
      out.insert(out.end(), p, p + b.recordSize);
    }
    return out;
  }
};

// Everything a download reads, as the workflows will read it.
struct Fetched {
  TabroDeviceData data;
  std::vector<std::uint32_t> fingerprintsPresent;
};

// Refreshes every block first, so each following read knows which chunks have changed. Fingerprint
// templates are placed at their slot's offset in a buffer sized for every slot. Only slots whose
// index entry has a nonzero first byte are read, and fingerprintsPresent records those for which
// readFingerprint succeeded.
Fetched fetchAll(TabroDevice& device, TabroDeviceDataCache& cache) {
  Fetched f;
  device.refreshCache(cache, device::refresh::kAll);
  f.data.users = device.readUsers(cache, nullptr);
  f.data.userAttributes = device.readUserAttributes(cache, TabroDevice::userMask(f.data.users), nullptr);
  device.readSettings(f.data.settings);
  f.data.logCapacity = device.readLogCapacity();
  f.data.attendanceLog = device.readAttendanceLog(cache, nullptr);
  f.data.managementLog = device.readManagementLog(cache, nullptr);
  f.data.schedule = device.readSchedule(cache, nullptr);
  f.data.fingerprintIndex = device.readFingerprintIndex(cache, nullptr);
  const std::size_t templates = device.layout().block(device::kFingerprintTemplatesBlock).capacity;
  f.data.fingerprintTemplates.assign(templates * clockdata::kFingerprintTemplateSize, 0);
  for (std::uint32_t i = 0; i < templates; ++i) {
    if (f.data.fingerprintIndex[4 * i] == 0) continue;
    if (device.readFingerprint(cache, f.data.fingerprintTemplates.data() + i * clockdata::kFingerprintTemplateSize, i))
      f.fingerprintsPresent.push_back(i);
  }
  f.data.faceIndex = device.readFaceIndex(cache, nullptr);
  f.data.faceTemplates = device.readFaces(cache, TabroDevice::faceMask(f.data.users), nullptr);
  return f;
}

// Opening -----------------------------------------------------------------------

TEST(OpenClock, FamiliesAndIncompatibilities) {
  struct Case {
    const char* name;
    Family family;
    std::function<void(clocksim::Faults&)> faults;
    std::string kind, text, family_name;
    // The number of kReadNameLengthLimit commands the clock should have received while opening.
    std::uint64_t nameQueries;
  } cases[] = {
      {"M640", Family::M640, [](auto&) {}, "none", "", "M640", 0},
      {"M210 asks the name length", Family::M210, [](auto&) {}, "none", "", "M210", 1},
      {"M210 without hashes does not ask", Family::M210, [](auto& f) { f.hashOff = true; }, "none", "", "M210", 0},
      {"M210 refusing the query keeps 4", Family::M210, [](auto& f) { f.nameLengthLimit = 0; }, "none", "", "M210", 1},
      {"name length 5", Family::M210, [](auto& f) { f.nameLengthLimit = 5; }, "incompatible",
       "Name length limit does not match", "", 1},
      {"unknown model", Family::M640, [](auto& f) { f.modelCode = 0x11A7021B; }, "incompatible", "Unknown device model",
       "", 0},
      {"unknown model without hashes", Family::M640,
       [](auto& f) {
         f.modelCode = 0x11A7021B;
         f.hashOff = true;
       },
       "incompatible", "Unknown device model", "", 0},
      {"silent clock", Family::M640, [](auto& f) { f.silent = true; }, "device", "Error checking device status", "", 0},
      // Probe ack 8, model code ack 8 and data 10, name query ack 8, then the
      // result is cut short.
      {"name query cut short", Family::M210, [](auto& f) { f.dropAfterBytes = 40; }, "device",
       "Error checking device compatibility", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = Rig::options(c.family);
    c.faults(options.faults);
    // No seed and no open, so openClock runs inside failureOf where its exception can be caught.
    Rig rig(options, std::nullopt, false);
    std::unique_ptr<TabroDevice> device;
    const Failure failure = failureOf([&] { device = openClock(rig.provider); });
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.text, c.text);
    EXPECT_EQ(rig.count(cmd::kReadNameLengthLimit), c.nameQueries);
    if (c.kind == "none") {
      ASSERT_TRUE(device);
      EXPECT_STREQ(device->layout().name, c.family_name.c_str());
      EXPECT_EQ(device->machineId(), 7);
      EXPECT_EQ(device->modelCode(), rig.clock->modelCode());
      EXPECT_EQ(device->hashEnabled(), !options.faults.hashOff);
      // Only the M640 family yields a TabroDeviceM640.
      EXPECT_EQ(c.family == Family::M640, dynamic_cast<TabroDeviceM640*>(device.get()) != nullptr);
    }
  }
}

TEST(OpenClock, PasswordGuardsTheClock) {
  auto options = Rig::options(Family::M640);
  options.password = 4321;
  Rig rig(options);
  EXPECT_FALSE(rig.device->verifyPassword(0));
  EXPECT_TRUE(rig.device->verifyPassword(4321));
  EXPECT_NO_THROW(rig.device->disable());

  // Before the password a clock drops the connection on any data command.
  Rig locked(options);
  const Failure failure = failureOf([&] { locked.device->disable(); });
  EXPECT_EQ(failure.kind, "device");
  EXPECT_EQ(failure.text, "[DEVCONN ] Error sending command.");
}

// Whole fetches and the cache ------------------------------------------------------

class Fetch : public ::testing::TestWithParam<Family> {};

// Reads everything twice through the same cache file, changing one punch and one user record in
// between. The second fetch must match the clock while moving only the changed chunks.
TEST_P(Fetch, ColdThenWarmCacheMovesOnlyChangedChunks) {
  testing_support::TempDir dir;
  Rig rig(GetParam());
  const device::FamilyLayout& layout = rig.device->layout();

  auto cache = rig.device->openCache(dir.path() / "cache.bin");
  ASSERT_TRUE(cache->hasFile());
  const Fetched cold = fetchAll(*rig.device, *cache);

  // Everything arrived as the clock holds it.
  EXPECT_EQ(cold.data.users, rig.memory(device::kUsersBlock));
  EXPECT_EQ(cold.data.fingerprintIndex, rig.memory(device::kFingerprintIndexBlock));
  EXPECT_EQ(cold.data.schedule, rig.memory(device::kScheduleBlock));
  EXPECT_EQ(cold.data.attendanceLog, rig.ring(device::kAttendanceLogBlock));
  EXPECT_EQ(cold.data.managementLog, rig.ring(device::kManagementLogBlock));
  // logCapacity is one less than the attendance ring's slot count, because a full ring leaves one
  // slot empty.
  EXPECT_EQ(cold.data.logCapacity, layout.attendanceRing() - 1);
  EXPECT_FALSE(cold.data.attendanceLog.empty());
  TabroDevice::Settings expectedSettings{};
  clockdata::settings::fromWire(rig.clock->settingsWire().data(), expectedSettings.data());
  EXPECT_EQ(cold.data.settings, expectedSettings);
  const auto users = TabroDevice::userMask(cold.data.users);
  const Bytes names = rig.memory(device::kUserAttributesBlock);
  // Name records are 18 bytes and are compared only for slots that userMask reports as used.
  for (std::size_t i = 0; i < users.size(); ++i)
    if (users[i]) {
      EXPECT_EQ(0, std::memcmp(cold.data.userAttributes.data() + 18 * i, names.data() + 18 * i, 18)) << i;
    }
  ASSERT_FALSE(cold.fingerprintsPresent.empty());
  for (std::uint32_t i : cold.fingerprintsPresent)
    EXPECT_EQ(0, std::memcmp(cold.data.fingerprintTemplates.data() + 1404 * i,
                             rig.memory(device::kFingerprintTemplatesBlock, 1404 * i, 1404).data(), 1404));
  if (layout.hasFaces()) {
    EXPECT_EQ(cold.data.faceIndex, rig.memory(device::kFaceIndexBlock));
    const auto faces = TabroDevice::faceMask(cold.data.users);
    std::size_t k = 0;
    for (std::size_t i = 0; i < faces.size(); ++i)
      if (faces[i]) {
        // The fetched face templates are packed one after another, in order of the used slots. The
        // clock keeps each one at its slot's own offset, so k counts through the fetched templates
        // while i walks the clock's slots.
        EXPECT_EQ(0, std::memcmp(cold.data.faceTemplates.data() + 27668 * k++,
                                 rig.memory(device::kFaceTemplatesBlock, 27668 * i, 27668).data(), 27668));
      }
    EXPECT_GT(k, 0u);
  }
  // 1000 users in chunks of 51 records make 20 chunks (19 × 51 = 969, plus a last chunk of 31),
  // and a cold cache reads every one.
  EXPECT_EQ(rig.count(cmd::kReadUsers), 20u);
  // Releasing the cache frees the file. A second openCache on the same path while this one is
  // alive would get no file.
  cache.reset();

  // The clock changes: one punch, one user's name and status.
  {
    std::lock_guard lock(rig.clock->mutex());
    rig.clock->appendAttendance(0x30000000, 1);
    const std::uint8_t password[4] = {1, 2, 3, 4};
    // Writes 4 bytes into user slot 5 at offset 8, which lies in the first users chunk.
    rig.clock->write(rig.clock->layout().block(device::kUsersBlock).region + 20 * 5 + 8, password, 4);
  }
  rig.resetStats();
  cache = rig.device->openCache(dir.path() / "cache.bin");
  const Fetched warm = fetchAll(*rig.device, *cache);
  EXPECT_EQ(warm.data.users, rig.memory(device::kUsersBlock));
  EXPECT_EQ(warm.data.attendanceLog, rig.ring(device::kAttendanceLogBlock));
  EXPECT_EQ(warm.data.managementLog, cold.data.managementLog);
  EXPECT_EQ(warm.data.faceTemplates, cold.data.faceTemplates);
  EXPECT_EQ(warm.data.fingerprintTemplates, cold.data.fingerprintTemplates);
  // Only the chunk holding slot 5 is read again, and the attendance log takes a single read for
  // the new punch.
  EXPECT_EQ(rig.count(cmd::kReadUsers), 1u);
  EXPECT_EQ(rig.count(cmd::kReadAttendanceLog), 1u);
  for (std::uint16_t code : {cmd::kReadManagementLog, cmd::kReadSchedule, cmd::kReadUserAttributes,
                             cmd::kReadFingerprintIndex, cmd::kReadFingerprint, cmd::kReadFace, cmd::kReadFaceIndex})
    EXPECT_EQ(rig.count(code), 0u) << std::hex << code;
  // A warm refresh asks for one hash per chunk of every block in the layout.
  std::size_t requests = 0;
  for (const device::BlockInfo& b : layout.blocks) requests += b.chunks();
  std::lock_guard lock(rig.clock->mutex());
  EXPECT_EQ(rig.clock->stats().hashRequests, requests);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, Fetch, ::testing::Values(Family::M640, Family::M210),
                         [](const auto& param) { return param.param == Family::M640 ? "M640" : "M210"; });

// The file holds only the first two users chunks, 2 × 51 × 20 = 2040 bytes. With hashes off, the
// refresh marks no chunk for fetching, yet readUsers still reads the 18 chunks the file lacks.
// Once those have been filled in, nothing travels at all.
TEST(Cache, WithoutHashesTheFileServesEveryChunkItHoldsInFull) {
  testing_support::TempDir dir;
  auto options = Rig::options(Family::M640);
  options.faults.hashOff = true;
  Rig rig(options);
  const Bytes users = rig.memory(device::kUsersBlock);

  // The file holds the first two user chunks only.
  {
    std::ofstream out(dir.path() / "cache.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(users.data()), 2 * 51 * 20);
  }
  auto cache = rig.device->openCache(dir.path() / "cache.bin");
  rig.device->refreshCache(*cache, device::refresh::kUsers);
  EXPECT_EQ(cache->fetchBits(device::kUsersBlock), std::vector<bool>(20, false));
  EXPECT_EQ(rig.device->readUsers(*cache, nullptr), users);
  EXPECT_EQ(rig.count(cmd::kReadUsers), 18u);

  // Now the file holds all of them: nothing travels, not even hashes.
  rig.resetStats();
  rig.device->refreshCache(*cache, device::refresh::kUsers);
  EXPECT_EQ(rig.device->readUsers(*cache, nullptr), users);
  EXPECT_EQ(rig.count(cmd::kReadUsers), 0u);
  EXPECT_EQ(rig.count(cmd::kRequestHashes), 0u);
}

TEST(Cache, BlocksNotRefreshedAreNotRead) {
  Rig rig(Family::M640);
  auto cache = rig.device->openCache({});
  EXPECT_FALSE(cache->hasFile());
  // Without a refresh, readUsers returns the block's 20000 bytes as zeros and sends no command.
  EXPECT_EQ(rig.device->readUsers(*cache, nullptr), Bytes(20000, 0));
  EXPECT_EQ(rig.count(cmd::kReadUsers), 0u);
  // Without a file every chunk counts as changed.
  rig.device->refreshCache(*cache, device::refresh::kUsers | device::refresh::kSchedule);
  EXPECT_EQ(cache->fetchBits(device::kUsersBlock), std::vector<bool>(20, true));
  // Only the refreshed blocks get fetch bits: 20 for users and 99 for the schedule. The attendance
  // log was not refreshed and has none.
  EXPECT_EQ(cache->fetchBits(device::kScheduleBlock), std::vector<bool>(99, true));
  EXPECT_TRUE(cache->fetchBits(device::kAttendanceLogBlock).empty());
}

TEST(Cache, FileIsHeldByOneOwnerAndLivesInTheClocksOwnFolder) {
  testing_support::TempDir dir;
  Rig rig(Family::M640);
  auto first = rig.device->openCache(dir.path() / "cache.bin");
  auto second = rig.device->openCache(dir.path() / "cache.bin");
  EXPECT_TRUE(first->hasFile());
  // The second opener of a path that is already held gets no file.
  EXPECT_FALSE(second->hasFile());

  const char* old = std::getenv("XDG_CACHE_HOME");
  // Copied before setenv, because a later setenv may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
  const std::filesystem::path path = clockCacheFile(0x0123456789ABCDEFull);
  if (old != nullptr)
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(path, dir.path() / "vodude2r" / "clocks" / "01234567-89ABCDEF" / "cache.bin");
  // The clock's folder is created with owner-only permissions (0700).
  EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions(), std::filesystem::perms::owner_all);
}

// A family whose users block is cut into one-record chunks, to steer the
// number of hash requests.
device::FamilyLayout usersInChunksOf(std::size_t capacity) {
  // Copies the M640 layout but gives the users block one record per chunk. The capacity then sets
  // exactly how many hash requests a refresh makes.
  device::FamilyLayout layout = devmodel_m640::kLayout;
  layout.blocks[device::kUsersBlock].chunkRecords = 1;
  layout.blocks[device::kUsersBlock].capacity = capacity;
  return layout;
}
const device::FamilyLayout k130 = usersInChunksOf(130);
const device::FamilyLayout k128 = usersInChunksOf(128);

// A TabroDevice for any layout, passing the M640 model code and machine 7. openCache is overridden
// so the cache follows this layout rather than a fixed family's.
class CustomDevice : public TabroDevice {
 public:
  CustomDevice(const device::FamilyLayout& layout, std::shared_ptr<devconn::Provider> provider)
      : TabroDevice(layout, std::move(provider), 7, device::kModelM640) {}
  std::shared_ptr<TabroDeviceDataCache> openCache(const std::filesystem::path& path) override {
    return std::make_shared<TabroDeviceDataCache>(layout(), path);
  }
};

TEST(Cache, HashRequestsGoInFlushesOf64EndingWithOneMore) {
  // Hash requests go out in flushes of at most 64, and one more flush always follows. 130 chunks
  // give 64, 64 and 2. 128 chunks give 64, 64 and then an empty flush.
  for (const auto& [layout, flushes] : {std::pair{&k130, std::vector<std::uint32_t>{64, 64, 2}},
                                        std::pair{&k128, std::vector<std::uint32_t>{64, 64, 0}}}) {
    Rig rig(Rig::options(Family::M640), std::nullopt, false);
    CustomDevice device(*layout, rig.provider);
    auto cache = device.openCache({});
    device.refreshCache(*cache, device::refresh::kUsers);
    std::lock_guard lock(rig.clock->mutex());
    EXPECT_EQ(rig.clock->stats().hashFlushes, flushes);
  }
  // A cache of another family is refused.
  Rig rig(Family::M640);
  TabroDeviceDataCache foreign(devmodel_m210::kLayout, {});
  // A cache built for the M210 layout is refused by an M640 device.
  EXPECT_EQ(failureOf([&] { rig.device->readUsers(foreign, nullptr); }).text, "Invalid parameter.");
}

// Rings ------------------------------------------------------------------------------

TEST(Rings, WrapAroundAndEmpty) {
  Rig rig(Rig::options(Family::M640), std::nullopt);
  const device::BlockInfo& b = rig.clock->layout().block(device::kAttendanceLogBlock);
  {
    std::lock_guard lock(rig.clock->mutex());
    // Each record's first word is its own slot number and its second is 1000 plus that slot. The
    // start 299990 and end 10 wrap past the last slot, 300000. That is 11 records up to the end of
    // the ring and 10 from slot 0 to slot 9, 21 in all, read with one command per contiguous span.
    // Slot 10 is the end position and is not read.
    for (std::uint32_t i : {299989u, 299990u, 299995u, 300000u, 0u, 9u, 10u}) {
      std::uint8_t record[8];
      clockdata::putU32(record, i);
      clockdata::putU32(record + 4, 1000 + i);
      rig.clock->write(b.region + 8 * i, record, 8);
    }
    rig.clock->setPositions({299990, 10, 0, 0});
  }
  auto cache = rig.device->openCache({});
  RecordingProgress progress;
  const Bytes log = rig.device->readAttendanceLog(*cache, &progress);
  ASSERT_EQ(log.size(), 21u * 8);
  EXPECT_EQ(clockdata::getU32(log.data()), 299990u);
  EXPECT_EQ(clockdata::getU32(log.data() + 5 * 8), 299995u);
  EXPECT_EQ(clockdata::getU32(log.data() + 10 * 8), 300000u);
  EXPECT_EQ(clockdata::getU32(log.data() + 11 * 8 + 4), 1000u);
  EXPECT_EQ(clockdata::getU32(log.data() + 20 * 8), 9u);
  EXPECT_EQ(rig.count(cmd::kReadAttendanceLog), 2u);
  EXPECT_EQ(progress.fractions.back(), 1.0f);
  // Counted in records, from none before the first exchange: the ring's 11
  // records up to its end, then the 10 after its start.
  using Count = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(progress.counts, (std::vector<Count>{{0, 21}, {11, 21}, {21, 21}}));
  // The management ring's start and end are both 0, so it is empty and nothing is requested.
  EXPECT_TRUE(rig.device->readManagementLog(*cache, nullptr).empty());
  EXPECT_EQ(rig.count(cmd::kReadManagementLog), 0u);

  {
    std::lock_guard lock(rig.clock->mutex());
    rig.clock->setPositions({5, 5, 10001, 0});
  }
  // Equal start and end mean an empty ring, and no read is sent.
  EXPECT_TRUE(rig.device->readAttendanceLog(*cache, nullptr).empty());
  EXPECT_EQ(rig.count(cmd::kReadAttendanceLog), 2u);
  // A position outside the ring is refused, not walked.
  EXPECT_EQ(failureOf([&] { rig.device->readManagementLog(*cache, nullptr); }).kind, "base");
}

// Writes -----------------------------------------------------------------------------

TEST(Writes, OnlyChunksWithChangedRecordsTravel) {
  testing_support::TempDir dir;
  Rig rig(Family::M640);
  auto cache = rig.device->openCache(dir.path() / "cache.bin");
  Bytes users = rig.memory(device::kUsersBlock);
  // Record 60 lies in the chunk of records 51..101 (60 / 51 = 1), so that one chunk is the only
  // write. The cache then holds what was sent.
  clockdata::putU32(users.data() + 60 * 20, 4242);
  TabroDevice::ChangeMask mask(1000);
  mask[60] = true;
  RecordingProgress progress;
  rig.device->writeUsers(*cache, users, mask, &progress);
  EXPECT_EQ(rig.count(cmd::kWriteUsers), 1u);
  EXPECT_EQ(rig.memory(device::kUsersBlock), users);
  EXPECT_EQ(progress.fractions.back(), 1.0f);
  // The cache holds the chunk of records 51..101 that went out.
  Bytes cached(51 * 20);
  ASSERT_TRUE(cache->read(51 * 20, cached.data(), cached.size()));
  EXPECT_EQ(cached, Bytes(users.begin() + 51 * 20, users.begin() + 102 * 20));

  // Attributes and schedule go as single packets; the schedule's result is
  // not examined.
  Bytes names = rig.memory(device::kUserAttributesBlock);
  // Byte 2 of the last name record. Below, index 100002 is the last byte of the 100003-byte
  // schedule.
  names[999 * 18 + 2] = 'Q';
  TabroDevice::ChangeMask last(1000);
  last[999] = true;
  rig.device->writeUserAttributes(*cache, names, last, nullptr);
  EXPECT_EQ(rig.memory(device::kUserAttributesBlock), names);

  auto options = Rig::options(Family::M640);
  // The clock refuses the schedule write, yet writeSchedule does not throw. One command is still
  // sent.
  options.faults.refused = {cmd::kWriteSchedule};
  Rig refusing(options);
  Bytes schedule = refusing.memory(device::kScheduleBlock);
  schedule[100002] = 7;
  TabroDevice::ChangeMask end(100003);
  end[100002] = true;
  auto refusingCache = refusing.device->openCache({});
  EXPECT_NO_THROW(refusing.device->writeSchedule(*refusingCache, schedule, end, nullptr));
  EXPECT_EQ(refusing.count(cmd::kWriteSchedule), 1u);
}

TEST(Writes, TemplatesAndFacesReachTheClock) {
  Rig rig(Family::M640);
  auto cache = rig.device->openCache({});
  Bytes fingerprint(1404, 0x5C);
  // Slot 4999 is the last valid template slot. Slot 5000 is rejected as an invalid parameter.
  rig.device->writeFingerprint(*cache, fingerprint.data(), 4999);
  EXPECT_EQ(rig.memory(device::kFingerprintTemplatesBlock, 4999 * 1404, 1404), fingerprint);
  EXPECT_EQ(failureOf([&] { rig.device->writeFingerprint(*cache, fingerprint.data(), 5000); }).text,
            "Invalid parameter.");

  Bytes faces(3 * 27668, 0);
  faces[2 * 27668 + 5] = 9;
  // Only slot 2 is marked, so only one face travels. Progress still advances once per slot: one
  // third, two thirds, then 1.
  TabroDevice::ChangeMask mask = {false, false, true};
  RecordingProgress progress;
  rig.device->writeFaces(*cache, faces, mask, &progress);
  EXPECT_EQ(rig.count(cmd::kWriteFace), 1u);
  EXPECT_EQ(rig.memory(device::kFaceTemplatesBlock, 2 * 27668, 27668), Bytes(faces.begin() + 2 * 27668, faces.end()));
  EXPECT_EQ(progress.fractions, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f}));
}

TEST(Writes, SettingsAndTime) {
  Rig rig(Family::M210);
  TabroDevice::Settings settings{};
  rig.device->readSettings(settings);
  EXPECT_EQ(clockdata::settings::machineNumber(settings.data()), 7u);
  // Puts the company name into its 22-byte field of the settings. The settings are then written
  // and read back for comparison.
  clockdata::putText(settings.data() + clockdata::settings::kCompanyName, 22, u"Renamed");
  rig.device->writeSettings(settings);
  TabroDevice::Settings back{};
  rig.device->readSettings(back);
  EXPECT_EQ(back, settings);

  rig.resetStats();
  // 2023 has no 29 February. setTime rejects the date before sending anything, so kSetTime is
  // never counted.
  EXPECT_EQ(failureOf([&] { rig.device->setTime({2023, 2, 29, 8, 0, 0}); }).text, "Invalid parameter.");
  EXPECT_EQ(rig.count(cmd::kSetTime), 0u);
  rig.device->setTime({2030, 5, 17, 8, 30, 0});
  std::lock_guard lock(rig.clock->mutex());
  const std::int64_t drift =
      static_cast<std::int64_t>(rig.clock->clockTime()) - device::clockSeconds({2030, 5, 17, 8, 30, 0});
  EXPECT_LE(std::llabs(drift), 5);
}

// Failures -----------------------------------------------------------------------------

TEST(Failures, RefusalsReachTheCallerWithTheirTexts) {
  Bytes some(20000, 0);
  // 100003 entries cover the largest block, so every record of every write counts as changed.
  TabroDevice::ChangeMask all(100003, true);
  struct Case {
    std::uint16_t refused;
    std::function<void(TabroDevice&, TabroDeviceDataCache&)> call;
    std::string text;
  } cases[] = {
      {cmd::kDisable, [](auto& d, auto&) { d.disable(); }, "Failed to disable device"},
      {cmd::kEnable, [](auto& d, auto&) { d.enable(); }, "Failed to enable device"},
      {cmd::kWriteSettings, [](auto& d, auto&) { d.writeSettings({}); }, "Failed to save configuration"},
      {cmd::kWriteUsers, [&](auto& d, auto& c) { d.writeUsers(c, Bytes(20000), all, nullptr); },
       "Failed to set user information"},
      {cmd::kWriteUserAttributes, [&](auto& d, auto& c) { d.writeUserAttributes(c, Bytes(18000), all, nullptr); },
       "Failed to set user information"},
      {cmd::kWriteFingerprintIndex, [&](auto& d, auto& c) { d.writeFingerprintIndex(c, Bytes(400), all, nullptr); },
       "Failed to set fingerprint data"},
      {cmd::kWriteFingerprint, [&](auto& d, auto& c) { d.writeFingerprint(c, Bytes(1404).data(), 3); },
       "Failed to set fingerprint data"},
      {cmd::kWriteFaceIndex, [&](auto& d, auto& c) { d.writeFaceIndex(c, Bytes(400), all, nullptr); },
       "Failed to set fingerprint data"},
      {cmd::kWriteFace, [&](auto& d, auto& c) { d.writeFaces(c, Bytes(27668), all, nullptr); },
       "Failed to set face data"},
      {cmd::kReadFace, [&](auto& d, auto& c) { d.readFaces(c, {true}, nullptr); }, "Failed to get face data"},
      {cmd::kSetTime, [](auto& d, auto&) { d.setTime({2024, 1, 1, 0, 0, 0}); }, "Failed to set device time"},
      {cmd::kRequestHashes, [](auto& d, auto& c) { d.refreshCache(c, device::refresh::kUsers); },
       "Data hashing failed"},
  };
  // Each case makes the clock refuse one command. The call must fail as a device error carrying
  // its own text, after sending that command exactly once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto options = Rig::options(Family::M640);
    options.faults.refused = {c.refused};
    Rig rig(options);
    auto cache = rig.device->openCache({});
    const Failure failure = failureOf([&] { c.call(*rig.device, *cache); });
    EXPECT_EQ(failure.kind, "device");
    EXPECT_EQ(failure.text, c.text);
    EXPECT_EQ(rig.count(c.refused), 1u);
  }
}

TEST(Failures, MissingTemplatesAndDroppedConnections) {
  auto options = Rig::options(Family::M640);
  options.faults.refused = {cmd::kReadFingerprint};
  Rig rig(options);
  auto cache = rig.device->openCache({});
  Bytes buffer(1404, 0xEE);
  // A refused template read returns false and leaves the caller's buffer as it was.
  EXPECT_FALSE(rig.device->readFingerprint(*cache, buffer.data(), 0));
  EXPECT_EQ(buffer, Bytes(1404, 0xEE));

  // The connection drops halfway through the users.
  auto dropping = Rig::options(Family::M640);
  dropping.faults.dropAfterBytes = 5000;
  Rig cut(dropping);
  auto cutCache = cut.device->openCache({});
  // A refresh with no blocks, followed by setting all 20 users fetch bits, forces readUsers to
  // fetch every chunk. The connection drops after 5000 bytes, partway through those reads.
  cut.device->refreshCache(*cutCache, 0);
  cutCache->fetchBits(device::kUsersBlock).assign(20, true);
  const Failure failure = failureOf([&] { cut.device->readUsers(*cutCache, nullptr); });
  EXPECT_EQ(failure.kind, "device");
  EXPECT_EQ(failure.text, "[DEVCONN ] Error receiving data : not enough data.");

  // close aborts the provider's connection.
  cut.device->close();
  // closing the device calls the provider's abort exactly once.
  EXPECT_EQ(cut.provider->aborts, 1);
}

TEST(M210, FaceOperationsNeverTalkToTheClock) {
  Rig rig(Family::M210);
  auto cache = rig.device->openCache({});
  const std::uint64_t before = rig.provider->bytesSent;
  RecordingProgress progress;
  // The M210 has no faces. readFaces returns one zeroed 27668-byte template for each true entry
  // (two here), readFaceIndex returns nothing, and the writes send nothing. The recorded fractions
  // are 1.0, 0.0, 1.0 and 1.0, in call order.
  EXPECT_EQ(rig.device->readFaces(*cache, {true, false, true}, &progress), Bytes(2 * 27668, 0));
  EXPECT_TRUE(rig.device->readFaceIndex(*cache, &progress).empty());
  rig.device->writeFaces(*cache, Bytes(27668), {true}, &progress);
  rig.device->writeFaceIndex(*cache, Bytes(4), {true}, &progress);
  EXPECT_EQ(progress.fractions, (std::vector<float>{1.0f, 0.0f, 1.0f, 1.0f}));
  EXPECT_EQ(rig.provider->bytesSent, before);
  // Refreshing the face blocks still sends one 16-byte command, the empty final flush.
  rig.device->refreshCache(*cache, device::refresh::kFaceTemplates | device::refresh::kFaceIndex);
  EXPECT_EQ(rig.provider->bytesSent, before + 16);  // the empty flush's command
}

}  // namespace
