// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/password.h"
#include "config/text_forms.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "support.h"

namespace {

using platform::RegistryKey;
using platform::RegValue;

// Every test works on a RegistryFile at the isolated environment's store path. env is declared
// first because store is built from it.
class Store : public ::testing::Test {
 protected:
  config_testing::IsolatedEnvironment env;
  platform::RegistryFile store{env.storePath()};

  config::Configuration loaded() {
    config::Configuration cfg;
    config::load(store, cfg);
    return cfg;
  }
  config::Configuration defaults() {
    config::Configuration cfg;
    config::resetToDefaults(cfg);
    return cfg;
  }
  // Runs change on the configuration key inside one store update and creates the key path if it is
  // absent. Tests use this to plant raw values that save would never write.
  void edit(const std::function<void(RegistryKey&)>& change) {
    store.update([&](RegistryKey& root) { change(root.createPath(config::kStoreKey)); });
  }
};

TEST_F(Store, DefaultsWithoutAStore) {
  config::Configuration cfg;
  // Without a store file, load reports ENOENT and still fills cfg with defaults.
  EXPECT_EQ(config::load(store, cfg), ENOENT);
  EXPECT_EQ(cfg.work_dir, base::fromUtf8((env.root() / "docs" / "TABROX").string()));
  EXPECT_EQ(cfg.server_address, config::kDefaultServerAddress);
  EXPECT_EQ(cfg.server_port, 4000u);
  EXPECT_EQ(cfg.company_name, base::loadText(137));
  EXPECT_TRUE(cfg.groups.empty() && cfg.devices.empty() && cfg.password.empty());
}

TEST_F(Store, RoundTripsEveryFieldAndCreatesTheWorkFolder) {
  config::Configuration cfg = config_testing::sampleConfiguration();
  // A non-ASCII folder two levels deep that does not exist yet; save must create it.
  cfg.work_dir = base::fromUtf8((env.root() / "work \U0001F600" / "deep").string());
  // The zeroed last-download time must be stored as 16 zero bytes, which is checked below.
  cfg.auto_download_last_time = {};
  config::save(store, cfg);
  EXPECT_TRUE(std::filesystem::is_directory(env.root() / "work \U0001F600" / "deep"));
  config::Configuration back = loaded();
  // Subkeys come back in the store's order, not the insertion order.
  auto byId = [](auto& v, auto key) { std::sort(v.begin(), v.end(), [key](auto& a, auto& b) { return key(a) < key(b); }); };
  auto gid = [](const config::GroupRecord& g) { return g.id; };
  auto cid = [](const config::ClockRecord& c) { return c.unique_id; };
  byId(cfg.groups, gid);
  byId(back.groups, gid);
  byId(cfg.devices, cid);
  byId(back.devices, cid);
  EXPECT_EQ(back, cfg);

  const RegistryKey root = store.read();
  const RegistryKey* key = root.openPath(config::kStoreKey);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(*key->queryValue(u"version"), RegValue::dword(20130630));
  EXPECT_EQ(key->queryValue(u"auto_download_last_time")->data, std::vector<std::uint8_t>(16, 0));
  // The stored string holds only the characters, with no trailing NUL.
  EXPECT_EQ(*key->queryValue(u"company_name"), RegValue::string(u"Acme \"Clocks\""));  // no terminator
  EXPECT_NE(key->openPath(u"devices\\01234567-89ABCDEF"), nullptr);
  // A clock without a group is written with group 0xFFFFFFFF.
  EXPECT_EQ(*key->openPath(u"devices\\FFFFFFFF-FFFFFFFF")->queryValue(u"group"), RegValue::dword(0xFFFFFFFF));
  EXPECT_NE(key->openPath(u"groups\\32767"), nullptr);
  struct stat st {};
  ASSERT_EQ(stat(env.storePath().c_str(), &st), 0);
  // Only the store file's owner can read and write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Store, VersionGuardsTheWholeKey) {
  // There are four bad versions: missing, a different number, a binary value instead of a dword,
  // and a dword five bytes long. Each one makes load ignore the whole key.
  for (const std::optional<RegValue>& version :
       {std::optional<RegValue>(), std::optional(RegValue::dword(20130629)),
        std::optional(RegValue{platform::kRegBinary, {0xBE, 0xD5, 0x33, 0x01}}),
        std::optional(RegValue{platform::kRegDword, {0xBE, 0xD5, 0x33, 0x01, 0}})}) {
    edit([&](RegistryKey& key) {
      key.deleteValue(u"version");
      if (version) key.setValue(u"version", *version);
      key.setValue(u"server_port", RegValue::dword(9999));
      key.createPath(u"groups\\5").setValue(u"name", RegValue::string(u"G"));
    });
    config::Configuration cfg;
    // load returns 0 because the store exists, yet cfg equals the defaults. The planted port 9999
    // and group 5 are never read.
    EXPECT_EQ(config::load(store, cfg), 0);
    EXPECT_EQ(cfg, defaults());
  }
}

TEST_F(Store, LoadAppliesTypeAndRangeRules) {
  // A saved baseline with a valid version, so the raw values planted next are read under the
  // normal rules.
  config::save(store, config::Configuration{.work_dir = u"", .company_name = u"C"});
  edit([](RegistryKey& key) {
    // An unknown period 7 loads as 0, while time 12 is kept as stored.
    key.setValue(u"auto_download_period", RegValue::dword(7));
    key.setValue(u"auto_download_time", RegValue::dword(12));
    // Any nonzero dword counts as true.
    key.setValue(u"auto_start", RegValue::dword(5));
    key.setValue(u"server_port", RegValue::string(u"4000"));  // wrong type: default
    // A trailing NUL in a string is dropped on load.
    key.setValue(u"company_name", RegValue::string(std::u16string(u"Named\0", 6)));
    // A value of the wrong type yields the default, here an empty description.
    key.setValue(u"company_desc", RegValue::dword(1));
    // A dword only three bytes long is rejected and the default address is used.
    key.setValue(u"server_address", RegValue{platform::kRegDword, {1, 2, 3}});
    // A binary time longer than the 16 bytes save writes is still read. E8 07 read little-endian
    // is 0x07E8, which is 2024, the year.
    std::vector<std::uint8_t> time(20, 0);
    time[0] = 0xE8;
    time[1] = 0x07;
    key.setValue(u"auto_download_last_time", RegValue{platform::kRegBinary, time});
    RegistryKey& devices = key.createSubkey(u"devices");
    // Adds a clock subkey named by name. device_id and group are written only when asked, so
    // absent values can be tested.
    auto clock = [&](const char16_t* name, std::optional<std::uint32_t> deviceId, bool group) {
      RegistryKey& c = devices.createSubkey(name);
      c.setValue(u"name", RegValue::string(name));
      if (deviceId) c.setValue(u"device_id", RegValue::dword(*deviceId));
      if (group) c.setValue(u"group", RegValue::dword(3));
    };
    // Device ids 0, 300, absent and 0xFFFFFFFF all load as 1, while 200 is kept, as deviceIds
    // below expects.
    clock(u"00000000-00000001", 0, false);
    clock(u"00000000-00000002", 300, true);
    clock(u"00000000-00000003", std::nullopt, false);
    clock(u"00000000-00000004", 0xFFFFFFFF, false);
    clock(u"00000000-00000005", 200, false);
    clock(u"0000000000000006", 2, false);  // 16 characters: not a clock
    devices.createSubkey(u"00000000-00000007");  // no name: skipped
    RegistryKey& groups = key.createSubkey(u"groups");
    // Only "+4" and " 12x" yield groups, with ids 4 and 12. "abc", "-3" and the eleven-digit name
    // are skipped.
    for (const char16_t* name : {u"abc", u"-3", u" 12x", u"+4", u"99999999999"})
      groups.createSubkey(name).setValue(u"name", RegValue::string(name));
  });
  const config::Configuration cfg = loaded();
  EXPECT_EQ(cfg.auto_download_period, 0);
  EXPECT_EQ(cfg.auto_download_time, 12);
  EXPECT_TRUE(cfg.auto_start);
  EXPECT_EQ(cfg.server_port, 4000u);
  EXPECT_EQ(cfg.server_address, config::kDefaultServerAddress);
  EXPECT_EQ(cfg.company_name, u"Named");
  EXPECT_EQ(cfg.company_desc, u"");
  EXPECT_EQ(cfg.auto_download_last_time.year, 2024);
  ASSERT_EQ(cfg.devices.size(), 5u);
  const std::vector<std::int32_t> deviceIds = {1, 1, 1, 1, 200};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(cfg.devices[i].unique_id, i + 1);
    EXPECT_EQ(cfg.devices[i].device_id, deviceIds[i]) << i;
    // Only the second clock was given a group value; the others load with -1.
    EXPECT_EQ(cfg.devices[i].group, i == 1 ? 3 : -1) << i;
  }
  std::vector<std::int32_t> groupIds;
  for (const auto& g : cfg.groups) groupIds.push_back(g.id);
  std::sort(groupIds.begin(), groupIds.end());
  EXPECT_EQ(groupIds, (std::vector<std::int32_t>{4, 12}));

  // The next save removes every subkey that does not belong, adjacent or not.
  config::Configuration next = cfg;
  // Clearing the groups and keeping one clock must delete every leftover subkey, including those
  // that load skipped as invalid.
  next.groups.clear();
  next.devices.resize(1);
  config::save(store, next);
  const RegistryKey root = store.read();
  EXPECT_TRUE(root.openPath(config::kStoreKey)->openSubkey(u"groups")->subkeyNames().empty());
  EXPECT_EQ(root.openPath(config::kStoreKey)->openSubkey(u"devices")->subkeyNames(),
            std::vector<std::u16string>{u"00000000-00000001"});
}

TEST_F(Store, ClearTextPasswordIsHashedAndDamagedStoreIsKept) {
  config::save(store, config::Configuration{.work_dir = u"", .company_name = u"C"});
  edit([](RegistryKey& key) { key.setValue(u"password", RegValue::string(u"4321")); });
  const config::Configuration cfg = loaded();
  EXPECT_TRUE(config::verifyManagerPassword(cfg.password, u"4321"));

  // For text that is not in the store's format, load falls back to defaults with ENOENT. The
  // damaged file is moved aside, and the notice gives its new path.
  std::ofstream(env.storePath(), std::ios::trunc) << "[not ours]\n";
  config::Configuration fresh;
  EXPECT_EQ(config::load(store, fresh), ENOENT);
  EXPECT_EQ(fresh, defaults());
  const auto aside = store.takeSetAsideNotice();
  ASSERT_TRUE(aside);
  EXPECT_TRUE(std::filesystem::exists(*aside));
}

TEST_F(Store, MakeDirectories) {
  const auto base = env.root() / "md";
  // A trailing empty path component is accepted, and both levels are created.
  EXPECT_TRUE(config::makeDirectories(base / "a" / "b" / ""));
  EXPECT_TRUE(std::filesystem::is_directory(base / "a" / "b"));
  // An existing directory counts as success.
  EXPECT_TRUE(config::makeDirectories(base / "a"));
  std::ofstream(base / "file") << "x";
  // A regular file in the way, or as a parent, makes the call return false rather than throw.
  EXPECT_FALSE(config::makeDirectories(base / "file"));
  EXPECT_FALSE(config::makeDirectories(base / "file" / "sub"));
}

TEST_F(Store, AutoStartInstallsTheCopyAndTheEntry) {
  const auto program = env.root() / "program";
  std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  const auto target = config::installedCopyPath();
  EXPECT_EQ(target, env.root() / "opt" / "Dravotek" / "Tabro P2P" / "vodude2r");
  config::Configuration off, on;
  on.auto_start = true;

  // Turning auto-start on copies the program, makes the copy executable by its owner and registers
  // an entry that names the copy.
  config::applyAutoStart(off, on, {program});
  EXPECT_TRUE(platform::sameFileContent(program, target));
  EXPECT_EQ(platform::readAutostartEntry(config::kAutoStartName), target);
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);

  // Unchanged on both sides with an identical copy: nothing is rewritten.
  struct stat before {}, after {};
  // The entry is removed by hand before an on-to-on apply. The same inode afterwards shows that an
  // identical copy is not rewritten, and the entry is not recreated.
  stat(target.c_str(), &before);
  platform::removeAutostartEntry(config::kAutoStartName);
  config::applyAutoStart(on, on, {program});
  stat(target.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(platform::readAutostartEntry(config::kAutoStartName), "");  // the entry is left alone

  // A different program replaces the copy.
  std::ofstream(program, std::ios::app) << "# v2\n";
  // Changed program content makes the same on-to-on apply refresh the copy.
  config::applyAutoStart(on, on, {program});
  EXPECT_TRUE(platform::sameFileContent(program, target));

  config::applyAutoStart(off, on, {program});
  // Turning auto-start off removes the entry. Turning it off again with no entry present does not
  // throw.
  config::applyAutoStart(on, off, {program});
  EXPECT_FALSE(std::filesystem::exists(platform::autostartEntryPath(config::kAutoStartName)));
  config::applyAutoStart(on, off, {program});  // a missing entry is no error

  // A program-files folder that cannot hold the copy fails.
  std::ofstream(env.root() / "notadir") << "x";
  setenv("VODUDE2R_PROGRAM_FILES", (env.root() / "notadir").c_str(), 1);
  // When the copy cannot be placed, applyAutoStart throws a Win32Exception.
  EXPECT_THROW(config::applyAutoStart(off, on, {program}), base::Win32Exception);
}

TEST_F(Store, PackageInstallIsStartedInPlaceWithoutACopy) {
  struct Case {
    const char* program;
    bool system;
  };
  // Programs directly in /usr/bin or /usr/local/bin count as system installs, also after ".." is
  // resolved. Subfolders, other absolute paths and relative paths do not.
  for (const Case& c : std::initializer_list<Case>{{"/usr/bin/vodude2r", true},
                                                   {"/usr/local/bin/vodude2r", true},
                                                   {"/usr/bin/../bin/vodude2r", true},
                                                   {"/usr/bin/sub/vodude2r", false},
                                                   {"/opt/Dravotek/Tabro P2P/vodude2r", false},
                                                   {"/home/u/build/src/app/vodude2r", false},
                                                   {"usr/bin/vodude2r", false}})
    EXPECT_EQ(config::isSystemInstall(c.program), c.system) << c.program;

  // A program-files folder that could not hold a copy proves none is tried.
  std::ofstream(env.root() / "notadir") << "x";
  // The unusable program-files folder would make any copy fail. The success below therefore shows
  // that a system install is registered in place.
  setenv("VODUDE2R_PROGRAM_FILES", (env.root() / "notadir").c_str(), 1);
  const std::filesystem::path installed = "/usr/bin/vodude2r";
  config::Configuration off, on;
  on.auto_start = true;
  config::applyAutoStart(off, on, {installed});
  EXPECT_EQ(platform::readAutostartEntry(config::kAutoStartName), installed);
  // autoStartProgram returns the program itself for a system install and the installed copy path
  // otherwise.
  EXPECT_EQ(config::autoStartProgram(installed), installed);
  EXPECT_EQ(config::autoStartProgram(env.root() / "program"), config::installedCopyPath());
  config::applyAutoStart(on, off, {installed});
  EXPECT_FALSE(std::filesystem::exists(platform::autostartEntryPath(config::kAutoStartName)));
}

}  // namespace
