// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"
#include "vodude2r_version.h"

namespace {

// --version answers from the build's one version wherever it stands among
// the options, and stops before any command runs (the store is never opened).
TEST(CliVersion, PrintsTheBuildVersionAndRunsNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--store", "/nonexistent/dir/store.reg", "--version", "org", "list"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(cli::runCli(args, out, err, nullptr), 0);
    EXPECT_EQ(out.str(), std::string("vodude2r-cli ") + VODUDE2R_VERSION + "\n");
    EXPECT_EQ(err.str(), "");
  }
  EXPECT_STRNE(VODUDE2R_VERSION, "");
}

}  // namespace
