// SPDX-License-Identifier: GPL-3.0-or-later
// Every test of this program starts with an empty cache folder of its own:
// the workflows keep per-clock files there (chunk caches, the remembered
// connection path), and one test's clock must not change how the next one
// connects, nor may a run touch the user's real cache. The data folder
// (the punch archive) is the same folder, for the same reasons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.h"

namespace {

class FreshCacheFolder : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home_.path(), ec)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
  const std::filesystem::path& path() const { return home_.path(); }

 private:
  testing_support::TempDir home_;
};

const bool kRegistered = [] {
  auto* listener = new FreshCacheFolder;  // owned by GoogleTest once appended
  setenv("XDG_CACHE_HOME", listener->path().c_str(), 1);
  setenv("XDG_DATA_HOME", listener->path().c_str(), 1);
  ::testing::UnitTest::GetInstance()->listeners().Append(listener);
  return true;
}();

}  // namespace
