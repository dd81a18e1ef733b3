// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/serialization.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/exceptions.h"
#include "config/password.h"
#include "config/settings_file.h"
#include "support.h"

namespace {

// Writes cfg through a BlobWriter-backed Writer and copies out the blob's bytes. The tests can
// then compare the exact byte sequence that writeConfiguration produces.
std::vector<std::uint8_t> serialize(const config::Configuration& cfg) {
  base::BlobWriter blob;
  base::Writer<base::BlobWriter> w(blob);
  config::writeConfiguration(w, cfg);
  return {blob.data(), blob.data() + blob.size()};
}

// Reads a fresh default Configuration back from the bytes, the mirror of serialize. Whatever
// readConfiguration throws reaches the caller, and the cut and huge-count tests depend on that.
config::Configuration deserialize(const std::vector<std::uint8_t>& bytes) {
  base::BlobReader source(bytes.data(), bytes.size());
  base::Reader<base::BlobReader> r(source);
  config::Configuration cfg;
  config::readConfiguration(r, cfg);
  return cfg;
}

TEST(ConfigurationBytes, DefaultRecordIsTheFixedSequence) {
  config::Configuration cfg;
  cfg.server_address = 0x7F000001;
  cfg.server_port = 4000;
  cfg.company_name = u"My";
  // Integers are little-endian: 0x7F000001 becomes 1, 0, 0, 0x7F, and port 4000 (0x0FA0) becomes
  // 0xA0, 0x0F, 0, 0. A string is a four-byte character count followed by UTF-16 units, so "My" is
  // 2, 0, 0, 0 then 'M', 0, 'y', 0.
  std::vector<std::uint8_t> expected = {0, 0, 0, 0,                    // work_dir
                                        1, 0, 0, 0x7F,                 // address
                                        0xA0, 0x0F, 0, 0,              // port
                                        2, 0, 0, 0, 'M', 0, 'y', 0,    // company name
                                        0, 0, 0, 0,                    // description
                                        0, 0, 0, 0,                    // groups
                                        0, 0, 0, 0,                    // clocks
                                        0,                             // auto_start
                                        0, 0, 0, 0, 0, 0, 0, 0,        // period, time
                                        0};                            // ever
  expected.insert(expected.end(), 16, 0);                              // last time
  expected.insert(expected.end(), 4, 0);                               // password
  EXPECT_EQ(serialize(cfg), expected);
}

TEST(ConfigurationBytes, RoundTripsEveryField) {
  const config::Configuration cfg = config_testing::sampleConfiguration();
  const auto bytes = serialize(cfg);
  // Equality with the sample shows that every field survives a round trip. The byte search below
  // also pins how an absent group is encoded.
  EXPECT_EQ(deserialize(bytes), cfg);
  // A clock without a group is stored as 0xFFFFFFFF.
  const std::vector<std::uint8_t> gate = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  // The pattern only has to occur somewhere in the stream; its position is not fixed.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), gate.begin(), gate.end()), bytes.end());
}

TEST(ConfigurationBytes, EveryCutFailsCleanly) {
  const auto bytes = serialize(config_testing::sampleConfiguration());
  // Every proper prefix must throw the same end-of-data error, from the empty input at cut 0 up to
  // one byte short. A prefix must never yield a partial record or a different failure.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    try {
      deserialize(part);
      // Reaching this line means a truncated stream decoded without error.
      ADD_FAILURE() << "cut at " << cut << " was accepted";
    } catch (const base::Exception& e) {
      EXPECT_EQ(e.message(), u"Unexpected end of data") << cut;
    }
  }
}

TEST(ConfigurationBytes, HugeCountsAreRefusedBeforeAllocating) {
  // work_dir "", address, port, name "", desc "", then a group count of 2^32-1.
  std::vector<std::uint8_t> bytes(20, 0);
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  // Only 64 bytes follow a count of 4294967295 groups. The reader must weigh the count against the
  // data that remains instead of reserving that many elements.
  bytes.insert(bytes.end(), 64, 0);
  EXPECT_THROW(deserialize(bytes), base::Exception);
  // The same for the clocks, where each element needs at least 24 bytes.
  std::vector<std::uint8_t> clocks(24, 0);
  // After the 20 header bytes and a zero group count come 00 00 00 10. Read little-endian, that is
  // 0x10000000 clocks, and at 24 bytes each they would need about 6.4 GB against the 1000 bytes
  // supplied.
  clocks.insert(clocks.end(), {0x00, 0x00, 0x00, 0x10});
  clocks.insert(clocks.end(), 1000, 0);
  EXPECT_THROW(deserialize(clocks), base::Exception);
}

class SettingsFile : public ::testing::Test {
 protected:
  config_testing::IsolatedEnvironment env;
};

TEST_F(SettingsFile, ExportsPrivatelyAndImportsWithTrailingBytes) {
  const auto path = env.root() / "backup.tpc";
  // The old file is longer than the record and open to everyone. The size and mode checks below
  // therefore show that export leaves no old tail and does not keep the old permissions.
  std::ofstream(path) << "old content that is much longer than nothing";
  std::filesystem::permissions(path, std::filesystem::perms::all);
  const config::Configuration cfg = config_testing::sampleConfiguration();
  config::exportSettings(path, cfg);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), serialize(cfg).size());
  EXPECT_EQ(config::importSettings(path), cfg);

  // Bytes after the record are ignored on import.
  std::ofstream(path, std::ios::app | std::ios::binary) << "trailing bytes";
  EXPECT_EQ(config::importSettings(path), cfg);

  // A missing source file is reported as an IoException. A destination inside a nonexistent folder
  // is reported as a base::Exception.
  EXPECT_THROW(config::importSettings(env.root() / "missing.tpc"), base::IoException);
  EXPECT_THROW(config::exportSettings(env.root() / "no" / "dir.tpc", cfg), base::Exception);
}

TEST_F(SettingsFile, EveryTruncationFailsToImport) {
  const auto path = env.root() / "cut.tpc";
  const auto bytes = serialize(config_testing::sampleConfiguration());
  // Steps of 7 sample the prefixes sparsely while still starting with the empty file at cut 0.
  for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(cut));
    EXPECT_THROW(config::importSettings(path), base::Exception) << cut;
  }
}

TEST_F(SettingsFile, ClearTextManagerPasswordIsHashedOnImport) {
  config::Configuration cfg = config_testing::sampleConfiguration();
  // Exported as clear text, the password must come back from import as a hash that verifies only
  // the original digits.
  cfg.password = u"1234";
  const auto path = env.root() / "legacy.tpc";
  config::exportSettings(path, cfg);
  const config::Configuration imported = config::importSettings(path);
  EXPECT_TRUE(config::isManagerPasswordHash(imported.password));
  EXPECT_TRUE(config::verifyManagerPassword(imported.password, u"1234"));
  EXPECT_FALSE(config::verifyManagerPassword(imported.password, u"1235"));
  // An empty stored password accepts only an empty entry.
  EXPECT_TRUE(config::verifyManagerPassword(u"", u""));
  EXPECT_FALSE(config::verifyManagerPassword(u"", u"1"));
  EXPECT_FALSE(config::verifyManagerPassword(u"1234", u"1234"));  // clear text never verifies
}

}  // namespace
