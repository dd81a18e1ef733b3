// SPDX-License-Identifier: GPL-3.0-or-later
// The elevated apply with real processes: the manager started in apply mode
// (directly, as the elevation command is set to nothing) or a stand-in
// elevation command that reports a dismissed prompt.
#include "config/elevated_apply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/exceptions.h"
#include "base/serializer.h"
#include "base/texts.h"
#include "config/serialization.h"
#include "config/store.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support.h"

namespace {

class ElevatedApply : public ::testing::Test {
 protected:
  void SetUp() override { base::setUiLanguage(base::kLangEnglish); }
  void TearDown() override { base::setUiLanguageFromEnvironment(); }

  config_testing::IsolatedEnvironment env;
  platform::RegistryFile store{env.storePath()};
  const std::filesystem::path binary = VODUDE2R_BINARY;

};

TEST_F(ElevatedApply, ChildInstallsTheCopyAndTheEntry) {
  config::Configuration off, on;
  on.auto_start = true;
  // A stale FIFO of the first name makes the server move on to the next.
  ASSERT_EQ(platform::createFifo(config::applyPipePath(static_cast<std::uint32_t>(getpid()), 0)), 0);
  config::Configuration global = off;
  EXPECT_TRUE(config::applyElevated(store, global, off, on, binary));
  EXPECT_TRUE(platform::sameFileContent(binary, config::installedCopyPath()));
  EXPECT_EQ(platform::readAutostartEntry(config::kAutoStartName), config::installedCopyPath());
  EXPECT_FALSE(std::filesystem::exists(config::applyPipePath(static_cast<std::uint32_t>(getpid()), 1)));

  EXPECT_TRUE(config::applyElevated(store, global, on, off, binary));
  EXPECT_FALSE(std::filesystem::exists(platform::autostartEntryPath(config::kAutoStartName)));
}

TEST_F(ElevatedApply, DeclinedPromptReloadsTheStoredConfiguration) {
  config::Configuration stored;
  config::resetToDefaults(stored);
  stored.company_name = u"Stored";
  config::save(store, stored);
  config::Configuration global = stored;
  global.company_name = u"Unsaved edit";
  config::Configuration on = global;
  on.auto_start = true;
  setenv("VODUDE2R_ELEVATE", env.script("dismiss", "exit 126").c_str(), 1);
  EXPECT_FALSE(config::applyElevated(store, global, stored, on, binary));
  EXPECT_EQ(global.company_name, u"Stored");
  EXPECT_FALSE(std::filesystem::exists(config::installedCopyPath()));
}

TEST_F(ElevatedApply, FailuresReportCouldNotSaveConfiguration) {
  config::Configuration off, on;
  on.auto_start = true;
  std::ofstream(env.root() / "file") << "x";
  setenv("VODUDE2R_PROGRAM_FILES", (env.root() / "file").c_str(), 1);  // the child cannot install
  config::Configuration global;
  try {
    config::applyElevated(store, global, off, on, binary);
    FAIL();
  } catch (const base::Exception& e) {
    EXPECT_EQ(e.message(), u"Could not save configuration.");
  }
  // A child that ends without opening the FIFO.
  setenv("VODUDE2R_ELEVATE", env.script("broken", "exit 1").c_str(), 1);
  EXPECT_THROW(config::applyElevated(store, global, off, on, binary), base::Exception);
}

TEST_F(ElevatedApply, ChildExitCodes) {
  // A name that does not exist: the system's "file not found".
  EXPECT_EQ(platform::waitProcess(platform::spawnProcess(
                {binary.string(), "-apply", (env.root() / "runtime" / "vodude2r_config_81C218AE37EF_1_0").string()})),
            2);

  // A message whose second record is cut short: -1.
  base::BlobWriter blob;
  base::Writer<base::BlobWriter> w(blob);
  config::Configuration cfg;
  cfg.company_name = u"x";
  config::writeConfiguration(w, cfg);
  config::writeConfiguration(w, cfg);
  const std::uint32_t cut = static_cast<std::uint32_t>(blob.size() - 3);
  for (bool shortPipe : {false, true}) {
    const auto fifo = env.root() / "runtime" / (shortPipe ? "short" : "cut");
    ASSERT_EQ(platform::createFifo(fifo), 0);
    const int child = platform::spawnProcess({binary.string(), "-apply", fifo.string()});
    platform::FifoWriter writer;
    ASSERT_TRUE(writer.connect(fifo, [] { return false; }));
    // Either a consistent length with a cut record, or a length promising
    // more than is ever sent.
    const std::uint32_t n = shortPipe ? static_cast<std::uint32_t>(blob.size()) : cut;
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    ASSERT_TRUE(writer.writeAll(header, 4));
    ASSERT_TRUE(writer.writeAll(blob.data(), cut));
    writer.close();
    EXPECT_EQ(platform::waitProcess(child), 255) << shortPipe;
    std::filesystem::remove(fifo);
  }
  EXPECT_FALSE(std::filesystem::exists(config::installedCopyPath()));
}

}  // namespace
