// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli archive, run in this process against a private store and a
// private archive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "archive/archive.h"
#include "cli/cli.h"
#include "support.h"
#include "support/temp_dir.h"

namespace {

// The exit code and the captured standard output and standard error of one in-process CLI run.
struct Result {
  int code;
  std::string out, err;
};

// Reads in binary mode, so the CSV's CRLF line ends are compared byte for byte.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// 2026-11-30 00:00:00 and 23:59:59, 2026-12-01 00:00:00, 2026-11-29 23:59:59.
constexpr std::uint32_t kDayStart = 849312000, kDayEnd = 849398399, kNextDay = 849398400, kDayBefore = 849311999;

// Each test gets two clocks added through the CLI and punches ingested directly into the archive.
// Front has one punch a second before the day, two on the day's first and last second, and one a
// second after the day. Gate has one punch a minute into the day.
class ArchiveCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Overwrites any value already in the environment. TearDown removes both variables, so later
    // tests in this process do not see them.
    setenv("VODUDE2R_LANG", "en", 1);
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    ASSERT_EQ(run({"org", "add-clock", "00006400-00000001", "Front door"}).code, 0);
    ASSERT_EQ(run({"org", "add-clock", "00006400-00000002", "Gate"}).code, 0);
    // XDG_DATA_HOME is set first, inside the temporary folder, before the default archive path is
    // used.
    auto a = archive::openArchive(archive::defaultArchivePath());
    const auto front = archive_testing::rawAttendance(
        {{kDayBefore, 1, 0}, {kDayStart, 7, 0}, {kDayEnd, 7, 1}, {kNextDay, 7, 0}});
    // Only Front's batch carries an employee list. Gate's punch therefore has no name or
    // department.
    auto batch = archive_testing::batchOf({0x0000640000000001ull, 1, u"M640", u"Front door"}, front);
    batch.employees = {{7, u"Li, Lei", u"Sales"}};
    a->ingest(batch);
    const auto gate = archive_testing::rawAttendance({{kDayStart + 60, 9, 0}});
    a->ingest(archive_testing::batchOf({0x0000640000000002ull, 2, u"M210", u"Gate"}, gate));
  }
  void TearDown() override {
    unsetenv("VODUDE2R_LANG");
    unsetenv("XDG_DATA_HOME");
  }

  // Prepends --store, so every command uses the test's private store. The CLI runs in this
  // process, and its standard output and standard error are captured into strings.
  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", (dir.path() / "store.reg").string()});
    std::ostringstream out, err;
    const int code = cli::runCli(args, out, err, nullptr);
    return {code, out.str(), err.str()};
  }

  testing_support::TempDir dir;
};

TEST_F(ArchiveCli, ExportWritesTheNodesPunchesOfTheWholeDays) {
  const auto file = dir.path() / "out" / "punches.csv";
  std::filesystem::create_directory(file.parent_path());
  // From and to on the same date cover that whole day. Both punches inside it are exported, and
  // the punches a second before and after it are left out.
  const Result r = run({"archive", "export", "--from", "2026-11-30", "--to", "2026-11-30", "--node",
                        "clock:00006400-00000001", "--format", "csv", "--output", file.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, file.string() + "\n");
  // A name containing a comma is quoted, and every line, the header included, ends with CRLF.
  EXPECT_EQ(slurp(file),
            "date,time,user_id,name,department,clock,unique_id,machine_id,status\r\n"
            "2026-11-30,00:00:00,7,\"Li, Lei\",Sales,Front door,00006400-00000001,1,0\r\n"
            "2026-11-30,23:59:59,7,\"Li, Lei\",Sales,Front door,00006400-00000001,1,1\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "punches are personal data";

  // Without a node, every clock; JSON to stdout.
  const Result json = run({"archive", "export", "--from", "2026-11-30", "--to=2026-11-30", "--format", "json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // In the Gate object, unique_id follows directly after the clock field. The clock field is 14
  // characters ("clock":"Gate" with quotes) plus a comma, which puts unique_id 15 characters
  // later.
  EXPECT_EQ(json.out.find("\"unique_id\":\"00006400-00000002\""), json.out.find("\"clock\":\"Gate\"") + 15);
  std::size_t objects = 0;
  // Counts objects by the start of each object, {"date". The three are Front's two punches on the
  // day and Gate's one.
  for (std::size_t at = json.out.find("{\"date\""); at != std::string::npos; at = json.out.find("{\"date\"", at + 1))
    ++objects;
  EXPECT_EQ(objects, 3u);

  // The company is every clock the archive holds, also one removed from the
  // organization since.
  ASSERT_EQ(run({"org", "remove-clock", "00006400-00000002", "--yes"}).code, 0);
  // The company node still exports Gate's punch even though Gate was removed from the organization
  // just before.
  const Result company = run({"archive", "export", "--from", "2026-11-30", "--to", "2026-11-30", "--node", "company",
                              "--format", "json"});
  ASSERT_EQ(company.code, 0) << company.err;
  EXPECT_NE(company.out.find("\"clock\":\"Gate\""), std::string::npos) << company.out;
}

TEST_F(ArchiveCli, ExportWithNothingArchivedSaysWhyAndWritesNothing) {
  // This clock is in the organization but has nothing in the archive.
  ASSERT_EQ(run({"org", "add-clock", "00006400-00000003", "New door"}).code, 0);  // never downloaded
  const Result group = run({"org", "add-group", "Empty"});
  ASSERT_EQ(group.code, 0);
  // The new group's number is the first line of the add-group output, used as group:<number>.
  const std::string empty = "group:" + group.out.substr(0, group.out.find('\n'));
  const auto file = dir.path() / "punches.csv";
  // Only the start of the message is fixed; more text follows after the colon. rfind with position
  // 0 checks that the error begins with it.
  const std::string why = "vodude2r-cli: Nothing is archived for these clocks from 2026-11-30 to 2026-11-30: ";
  const struct {
    std::string node;
    std::string err;
  } cases[] = {
      {"clock:00006400-00000003", why},
      {empty, "vodude2r-cli: Please add some time clocks and then try download or upload.\n"},
  };
  for (const auto& c : cases) {
    // Each case is run writing to a file and writing to standard output. Both must end with code
    // 1, print nothing to standard output, and create no file.
    for (const bool toFile : {true, false}) {
      std::vector<std::string> args{"archive", "export", "--from", "2026-11-30", "--to", "2026-11-30",
                                    "--node",  c.node,    "--format", "csv"};
      if (toFile) args.insert(args.end(), {"--output", file.string()});
      const Result r = run(args);
      EXPECT_EQ(r.code, 1) << c.node;
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
}

TEST_F(ArchiveCli, ExportRefusesBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{"--from", "2026-02-30", "--to", "2026-03-01", "--format", "csv"}, 2, "Please input valid date."},
      {{"--from", "1999-12-31", "--to", "2000-01-01", "--format", "csv"}, 2, "Please input valid date."},
      {{"--to", "2026-03-01", "--format", "csv"}, 2, "Please input valid date."},
      {{"--from", "2026-03-02", "--to", "2026-03-01", "--format", "csv"}, 2, ""},
      {{"--from", "2026-03-01", "--to", "2026-03-01", "--format", "xml"}, 2, "--format takes csv or json"},
      {{"--from", "2026-03-01", "--to", "2026-03-01", "--format", "csv", "--node", "group:77"}, 1, "no group 77"},
  };
  // An empty message matches any error text, so the case where from lies after to checks only the
  // exit code (2) and that standard output stays empty.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"archive", "export"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.code, c.code) << c.args[1];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Front has 4 punches; its first and last are the ones just outside the day. The file holds 5
// punches in all: Front's 4 plus Gate's 1.
TEST_F(ArchiveCli, StatsAndBackup) {
  const Result stats = run({"archive", "stats"});
  ASSERT_EQ(stats.code, 0) << stats.err;
  EXPECT_NE(stats.out.find("00006400-00000001  Front door (M640, machine 1): 4 punches, first 2026-11-29 23:59:59, "
                           "last 2026-12-01 00:00:00; 0 management records\n"),
            std::string::npos)
      << stats.out;
  EXPECT_NE(stats.out.find("archive.sqlite: 2 clocks, 5 punches, "), std::string::npos) << stats.out;

  const auto copy = dir.path() / "copy.sqlite";
  const Result backup = run({"archive", "backup", copy.string()});
  ASSERT_EQ(backup.code, 0) << backup.err;
  EXPECT_EQ(archive::openArchive(copy)->summary().clocks.size(), 2u);
  // A backup without a target path is refused with code 2.
  EXPECT_EQ(run({"archive", "backup"}).code, 2);
}

}  // namespace
