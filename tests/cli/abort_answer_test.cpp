// SPDX-License-Identifier: GPL-3.0-or-later
// Abort at the question about an unreachable clock, in every command that
// asks it: run as real processes, so that what the terminal reads is seen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/sim_cli.h"
#include "operations/report_catalogue.h"

namespace {

using cli_testing::Result;

class AbortAnswer : public cli_testing::SimCliTest {
 protected:
  void SetUp() override {
    setUpClocks({}, {});
    // Known to the organization, never to the server: the question comes at once.
    ASSERT_EQ(inProcess({"org", "add-clock", "0102A0B0-0000000A", "Gone", "--group", groupId}).code, 0);
  }
};

TEST_F(AbortAnswer, EveryCommandThatAsksEndsCanceledAndWritesNothing) {
  std::vector<std::vector<std::string>> commands{{"sync-time"}};
  for (const operations::ReportKind& kind : operations::reportCatalogue()) {
    commands.push_back({"download", kind.name});
    if (kind.uploadable) commands.push_back({"upload", kind.name});
  }
  // Abort is the answer without a policy (the question's most cautious
  // button) and the one asked for.
  const std::vector<std::vector<std::string>> answers{{}, {"--answer", "abort"}};
  for (const auto& command : commands) {
    for (const auto& answer : answers) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--node", "group:" + groupId, "--quiet"});
      args.insert(args.end(), answer.begin(), answer.end());
      SCOPED_TRACE(command.front() + " " + (command.size() > 1 ? command[1] : "") + " " +
                   (answer.empty() ? "(no --answer)" : answer[1]));
      const Result r = spawn(args);
      EXPECT_EQ(r.code, 3) << r.err;
      EXPECT_NE(r.err.find("Could not connect to time clock \"Gone\"(0102A0B0-0000000A).\n-> abort\n"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(r.err.ends_with("\nCanceled.\n")) << r.err;
      EXPECT_EQ(r.err.find("unexpected"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "work"))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

}  // namespace
