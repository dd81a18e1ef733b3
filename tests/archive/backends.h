// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of the archive's backends: a suite written against the
// Archive interface derives from OnEachBackend and runs on every one of them,
// each test with an archive of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/archive.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace archive_testing {

inline constexpr const char* kBackends[] = {"sqlite", "postgresql"};

class OnEachBackend : public ::testing::TestWithParam<const char*> {
 protected:
  bool onServer() const { return std::string(GetParam()) == "postgresql"; }
  // The test's archive: a file in its folder, or a database of its own on
  // the binary's private server. Each call opens it anew.
  const std::string& location() {
    if (location_.empty())
      location_ = onServer() ? testing_support::PgCluster::shared().createDatabase()
                             : (dir.path() / "archive.sqlite").string();
    return location_;
  }
  std::unique_ptr<archive::Archive> open() { return archive::openLocation(location()); }

  testing_support::TempDir dir;

 private:
  std::string location_;
};

inline std::string backendName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

}  // namespace archive_testing

#define ARCHIVE_ON_EACH_BACKEND(suite)                                                                     \
  INSTANTIATE_TEST_SUITE_P(Backends, suite, ::testing::ValuesIn(archive_testing::kBackends), \
                           archive_testing::backendName)
