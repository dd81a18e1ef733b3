// SPDX-License-Identifier: GPL-3.0-or-later
// Several managers, each with its own store, sharing one punch archive on a
// PostgreSQL server: downloads of overlapping clocks at the same moment, a
// server that cannot be reached, and copies between the file and the server.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/sim_cli.h"
#include "support/pg_cluster.h"

namespace {

using cli_testing::Result;

const char* const kPeriod[] = {"--from", "2024-06-01", "--to", "2024-06-30"};

class SharedArchive : public cli_testing::SimCliTest {
 protected:
  void SetUp() override {
    clocksim::SeedOptions seed;
    seed.users = 30;
    seed.days = 20;
    setUpClocks({{clocksim::Family::M640, 0x00006400'00000001ull, 2, "Front"},
                 {clocksim::Family::M210, 0x00002100'00000002ull, 3, "Back"},
                 {clocksim::Family::M640, 0x00006400'00000003ull, 4, "Gate"}},
                seed);
  }

  // Another manager's store with some of the clocks, named as in the first.
  std::filesystem::path otherStore(const std::string& name, const std::vector<std::pair<std::string, std::string>>& clocksOf) {
    const auto first = store;
    store = dir.path() / (name + ".reg");
    EXPECT_EQ(inProcess({"settings", "set", "--server", "127.0.0.1", "--port", std::to_string(net.server->port()),
                         "--work-dir", (dir.path() / ("work-" + name)).string()})
                  .code,
              0);
    for (const auto& [id, clockName] : clocksOf) EXPECT_EQ(inProcess({"org", "add-clock", id, clockName}).code, 0);
    const auto made = store;
    store = first;
    return made;
  }

  Result as(const std::filesystem::path& storeFile, std::vector<std::string> args) {
    const auto first = store;
    store = storeFile;
    Result r = inProcess(std::move(args));
    store = first;
    return r;
  }

  // vodude2r-cli started in the background with the store; finish() waits.
  pid_t start(const std::filesystem::path& storeFile, std::vector<std::string> args, const std::string& tag) {
    args.insert(args.begin(), {VODUDE2R_CLI_BINARY, "--store", storeFile.string()});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir.path() / (tag + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir.path() / (tag + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Each manager's computer has its own cache of the clocks.
    std::vector<std::string> env{"XDG_CACHE_HOME=" + (dir.path() / ("cache-" + tag)).string()};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("XDG_CACHE_HOME=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  Result finish(pid_t pid, const std::string& tag) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return {-1, {}, "not started"};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, cli_testing::slurp(dir.path() / (tag + ".out")),
            cli_testing::slurp(dir.path() / (tag + ".err"))};
  }

  std::vector<std::string> download() {
    std::vector<std::string> args{"download", "attend-record", "--node", "company", "--quiet"};
    args.insert(args.end(), std::begin(kPeriod), std::end(kPeriod));
    return args;
  }
  std::string exported(const std::filesystem::path& storeFile) {
    const Result r = as(storeFile, {"archive", "export", "--from", "2000-01-01", "--to", "2099-12-31", "--format", "csv"});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
};

TEST_F(SharedArchive, ManagersDownloadingAtOnceStoreEveryPunchOnceAndEachExportsAll) {
  testing_support::PgCluster& cluster = testing_support::PgCluster::shared();
  const std::string url = cluster.createDatabase();
  // Head office has Front and Back, the site Back and Gate; both keep their
  // punches on the server.
  const auto office = otherStore("office", {{"00006400-00000001", "Front"}, {"00002100-00000002", "Back"}});
  const auto site = otherStore("site", {{"00002100-00000002", "Back"}, {"00006400-00000003", "Gate"}});
  for (const auto& s : {office, site}) ASSERT_EQ(as(s, {"settings", "set", "--archive", url}).code, 0);
  EXPECT_NE(as(site, {"settings", "show"}).out.find("archive:       " + url + "\n"), std::string::npos);

  const pid_t first = start(office, download(), "office");
  const pid_t second = start(site, download(), "site");
  const Result officeRun = finish(first, "office");
  const Result siteRun = finish(second, "site");
  ASSERT_EQ(officeRun.code, 0) << officeRun.err;
  ASSERT_EQ(siteRun.code, 0) << siteRun.err;

  // The same clocks downloaded by one manager into its own file.
  const Result alone = inProcess(download());
  ASSERT_EQ(alone.code, 0) << alone.err;
  const std::string expected = exported(store);
  ASSERT_GT(std::count(expected.begin(), expected.end(), '\n'), 100);
  EXPECT_EQ(exported(office), expected);
  EXPECT_EQ(exported(site), expected);

  // A download again stores nothing twice.
  ASSERT_EQ(as(site, download()).code, 0);
  EXPECT_EQ(exported(office), expected);
  // ... and every manager sees every clock's health.
  EXPECT_EQ(cluster.query(url.substr(url.rfind('/') + 1), "SELECT count(DISTINCT unique_id) FROM vodude2r.clock_facts"), "3");
}

TEST_F(SharedArchive, AServerThatCannotBeReachedFailsTheRunBeforeAnyWorkbook) {
  const std::string closed = "postgresql://manager@127.0.0.1:1/attendance";
  ASSERT_EQ(inProcess({"settings", "set", "--archive", closed}).code, 0);
  const Result r = spawn(download());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("The punch archive on " + closed + " cannot be reached: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "work" / "organization" / "AttendRecord.xls"));

  // Back to the file: the same download completes.
  ASSERT_EQ(inProcess({"settings", "set", "--archive", "sqlite"}).code, 0);
  const Result again = spawn(download());
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "work" / "organization" / "AttendRecord.xls"));
}

TEST_F(SharedArchive, CopiesFromTheFileToTheServerAndBackExportTheSame) {
  ASSERT_EQ(inProcess(download()).code, 0);
  const std::string local = exported(store);
  const std::string url = testing_support::PgCluster::shared().createDatabase();

  const Result up = inProcess({"archive", "copy", "--to", url});
  ASSERT_EQ(up.code, 0) << up.err;
  EXPECT_NE(up.out.find("3 clocks copied from "), std::string::npos) << up.out;
  const Result again = inProcess({"archive", "copy", "--to", url});
  EXPECT_NE(again.out.find(": 0 punches and 0 management records added"), std::string::npos) << again.out;

  const auto server = otherStore("server", {});
  ASSERT_EQ(as(server, {"settings", "set", "--archive", url}).code, 0);
  EXPECT_EQ(exported(server), local);
  // The file gone, the server's copy brings it back whole.
  std::filesystem::remove_all(dir.path() / "data" / "vodude2r");
  const Result down = inProcess({"archive", "copy", "--from", url, "--to", "sqlite"});
  ASSERT_EQ(down.code, 0) << down.err;
  EXPECT_EQ(exported(store), local);

  // A server's archive is backed up by the server's tools.
  const Result backup = as(server, {"archive", "backup", (dir.path() / "b.sqlite").string()});
  EXPECT_EQ(backup.code, 1);
  EXPECT_NE(backup.err.find("pg_dump"), std::string::npos) << backup.err;
  const Result missing = inProcess({"archive", "copy", "--from", (dir.path() / "no.sqlite").string(), "--to", url});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("There is no punch archive at"), std::string::npos) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no.sqlite"));
  // A password is refused on the command line as in the settings.
  const Result withPassword = inProcess({"archive", "copy", "--to", "postgresql://m:s3cret@127.0.0.1:1/x"});
  EXPECT_EQ(withPassword.code, 2);
  EXPECT_NE(withPassword.err.find("~/.pgpass"), std::string::npos) << withPassword.err;
}

}  // namespace
