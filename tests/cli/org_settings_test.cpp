// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/utf.h"
#include "cli/cli.h"
#include "config/settings_file.h"
#include "config/settings_apply.h"
#include "config/store.h"
#include "platform/autostart.h"
#include "support/temp_dir.h"

namespace {

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int code;
  std::string out, err;
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VODUDE2R_DOCUMENTS_DIR", (dir.path() / "docs").c_str(), 1);
    setenv("VODUDE2R_LANG", "en", 1);
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    // The auto-start installs a stand-in manager here, never for the real
    // user, and needs no elevation command.
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    setenv("VODUDE2R_PROGRAM_FILES", (dir.path() / "opt").c_str(), 1);
    setenv("VODUDE2R_ELEVATE", "", 1);
    std::filesystem::create_directory(dir.path() / "runtime");
    std::filesystem::permissions(dir.path() / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir.path() / "runtime").c_str(), 1);
    setenv("VODUDE2R_MANAGER", manager.c_str(), 1);
    std::ofstream(manager) << "#!/bin/sh\nexit 0\n";
    std::filesystem::permissions(manager, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(dir.path() / "opt");
  }
  void TearDown() override {
    for (const char* name : {"VODUDE2R_DOCUMENTS_DIR", "VODUDE2R_LANG", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                             "VODUDE2R_PROGRAM_FILES", "VODUDE2R_ELEVATE", "VODUDE2R_MANAGER", "XDG_RUNTIME_DIR"})
      unsetenv(name);
  }

  Result run(std::vector<std::string> args, const std::string& answers = "", bool terminal = false) {
    args.insert(args.begin(), {"--store", store.string()});
    std::ostringstream out, err;
    std::istringstream in(answers);
    const int code = cli::runCli(args, out, err, terminal ? &in : nullptr);
    return {code, out.str(), err.str()};
  }
  config::Configuration stored() {
    platform::RegistryFile file(store);
    config::Configuration cfg;
    config::load(file, cfg);
    return cfg;
  }

  testing_support::TempDir dir;
  std::filesystem::path store = dir.path() / "store.reg";
  std::filesystem::path manager = dir.path() / "manager";
};

TEST_F(Cli, OrganizationCommandsKeepTheDialogRules) {
  const Result group = run({"org", "add-group", "  Sales  ", "--desc", "North"});
  ASSERT_EQ(group.code, 0) << group.err;
  const std::string gid = group.out.substr(0, group.out.find('\n'));
  ASSERT_EQ(run({"org", "add-clock", "0123abcd-00000001", "Door", "--group", gid, "--password", "42"}).code, 0);
  ASSERT_EQ(run({"org", "add-clock", "0123ABCD-00000002", "Gate"}).code, 0);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"org", "add-group", " "}, 1, "Please enter a group name."},
      {{"org", "add-clock", "0123ABCD-00000001", "Again"}, 1, "Unique device ID '0123ABCD-00000001' is already present."},
      {{"org", "add-clock", "0123ABCD_00000003", "X"}, 1, "'0123ABCD_00000003' is not a valid unique device ID."},
      {{"org", "add-clock", "bad", ""}, 1, "Please enter device name."},
      {{"org", "add-clock", "bad", "", "--device-id", "256"}, 1, "Please enter an integer between 1 and 255."},
      {{"org", "add-clock", "0123ABCD-00000003", "X", "--password", "123456789"}, 1, "consist of up to 8 digits"},
      {{"org", "add-clock", "0123ABCD-00000003", "X", "--group", "99"}, 1, "There is no group 99."},
      {{"org", "edit-clock", "0123ABCD-00000009", "--name", "X"}, 1, "There is no time clock 0123ABCD-00000009."},
      {{"org", "edit-group", gid, "--name", "\t"}, 1, "Please enter a group name."},
      {{"org", "add-clock", "0123ABCD-00000003"}, 2, "missing arguments"},
      {{"org", "list", "--bogus"}, 2, "unknown option --bogus"},
      {{"org", "frobnicate"}, 2, "unknown subcommand"},
      {{"org", "remove-group", gid}, 3, "canceled"},
  };
  const config::Configuration before = stored();
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(stored(), before);

  const Result list = run({"org", "list"});
  EXPECT_EQ(list.out,
            "My Company\n"
            "  [" + gid + "] Sales\n"
            "      # North\n"
            "      0123ABCD-00000001  Door  (device 1, password set)\n"
            "  0123ABCD-00000002  Gate  (device 2)\n");

  // Removing the group after a "y" on the terminal keeps its clock at the
  // top; the question names the folder, which goes to the trash with the
  // user's own file.
  const auto folder = dir.path() / "docs" / "TABROX" / ("group" + gid);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "AttendReport.xls") << "x";
  std::ofstream(folder / "mine.txt") << "mine";
  const Result removed = run({"org", "remove-group", gid}, "y\n", true);
  EXPECT_EQ(removed.code, 0) << removed.err;
  EXPECT_NE(removed.out.find("Are you sure you want to remove selected group? Its report folder " + folder.string() +
                             " will be moved to the trash. [y/N] "),
            std::string::npos)
      << removed.out;
  const auto trashed = dir.path() / "data" / "Trash" / "files" / ("group" + gid);
  EXPECT_NE(removed.out.find("was moved to the trash (" + trashed.string() + ")"), std::string::npos) << removed.out;
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::exists(trashed / "mine.txt"));
  const config::Configuration after = stored();
  EXPECT_TRUE(after.groups.empty());
  EXPECT_EQ(after.findClock(0x0123ABCD00000001ull)->group, -1);

  EXPECT_EQ(run({"org", "edit-clock", "0123abcd-00000001", "--name", "Front", "--device-id", "9", "--password", ""}).code, 0);
  EXPECT_EQ(*stored().findClock(0x0123ABCD00000001ull), (config::ClockRecord{u"Front", 0x0123ABCD00000001ull, -1, 9, 0}));

  // Without a usable trash only the program's workbooks go; a failure to
  // dispose of the folder fails the command, but the removal stays saved.
  std::filesystem::remove_all(dir.path() / "data");
  std::ofstream(dir.path() / "data") << "not a folder";
  const auto clockFolder = dir.path() / "docs" / "TABROX" / "device0123ABCD-00000002";
  std::filesystem::create_directories(clockFolder);
  std::ofstream(clockFolder / "EnrollInfo.xls") << "x";
  std::ofstream(clockFolder / "mine.txt") << "mine";
  const Result kept = run({"--yes", "org", "remove-clock", "0123ABCD-00000002"});
  EXPECT_EQ(kept.code, 0) << kept.err;
  EXPECT_NE(kept.out.find("the folder was kept because other files are in it"), std::string::npos) << kept.out;
  EXPECT_FALSE(std::filesystem::exists(clockFolder / "EnrollInfo.xls"));
  EXPECT_TRUE(std::filesystem::exists(clockFolder / "mine.txt"));
  EXPECT_EQ(stored().devices.size(), 1u);

  std::filesystem::remove(dir.path() / "data");
  const auto last = dir.path() / "docs" / "TABROX" / "device0123ABCD-00000001";
  std::filesystem::create_directories(last / "data");
  setenv("XDG_DATA_HOME", (last / "data").c_str(), 1);  // a trash inside the folder cannot take it
  const Result failed = run({"--yes", "org", "remove-clock", "0123ABCD-00000001"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_NE(failed.err.find("could not be moved to the trash"), std::string::npos) << failed.err;
  EXPECT_TRUE(stored().devices.empty());
  EXPECT_TRUE(std::filesystem::exists(last));
}

TEST_F(Cli, SettingsSetExportAndImport) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  std::ofstream(dir.path() / "file") << "x";
  const Case cases[] = {
      {{"settings", "set", "--server", "1.2.3"}, 1, "Please enter a valid IPv4 address."},
      {{"settings", "set", "--port", "0"}, 1, "between 1 and 65535"},
      {{"settings", "set", "--port", "65536"}, 1, "between 1 and 65535"},
      {{"settings", "set", "--work-dir", (dir.path() / "file" / "sub").string()}, 1, "Unable to create directory"},
      {{"settings", "set"}, 2, "nothing to set"},
      {{"settings", "set", "--history-keep", "1001"}, 1, "between 0 and 1000"},
      {{"settings", "set", "--history-keep", "-1"}, 1, "between 0 and 1000"},
      {{"settings", "set", "--history-keep", "ten"}, 1, "between 0 and 1000"},
      {{"settings", "import", (dir.path() / "missing.tpc").string()}, 1, "Failed to import settings."},
      {{"settings", "export", (dir.path() / "no" / "such.tpc").string()}, 1, "Failed to export settings."},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }

  ASSERT_EQ(run({"settings", "set", "--server", "192.168.1.20", "--port", "4100", "--work-dir",
                 (dir.path() / "reports").string(), "--history-keep", "0"}).code, 0);
  ASSERT_EQ(run({"org", "add-clock", "00000000-00000001", "A", "--password", "7"}).code, 0);
  const Result show = run({"settings", "show"});
  EXPECT_NE(show.out.find("server:        192.168.1.20\nport:          4100\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("history keep:  0\n"), std::string::npos) << show.out;

  const auto file = dir.path() / "all.tpc";
  ASSERT_EQ(run({"settings", "export", file.string()}).code, 0);
  const config::Configuration exported = stored();
  config::Configuration fromFile = config::importSettings(file);
  fromFile.history_keep = exported.history_keep;  // not in settings files
  EXPECT_EQ(fromFile, exported);

  // Into another store: everything comes across ...
  const auto first = store;
  store = dir.path() / "other.reg";
  ASSERT_EQ(run({"settings", "import", file.string()}).code, 0);
  // ... but the History setting, which settings files do not carry.
  EXPECT_EQ(stored().history_keep, config::kDefaultHistoryKeep);
  config::Configuration expected = exported;
  expected.history_keep = config::kDefaultHistoryKeep;
  EXPECT_EQ(stored(), expected);
  store = first;

  // The archive's place: "sqlite" or a server's URL, never with a password,
  // which belongs in ~/.pgpass.
  const std::string url = "postgresql://manager@db.example.com:5432/attendance?sslmode=verify-full";
  const Case archives[] = {
      {{"settings", "set", "--archive", "postgresql://manager:s3cret@db.example.com/attendance"}, 1, "~/.pgpass"},
      {{"settings", "set", "--archive", "postgresql://db.example.com/attendance?password=s3cret"}, 1, "~/.pgpass"},
      {{"settings", "set", "--archive", "mysql://db.example.com/attendance"}, 1, "either \"sqlite\""},
      {{"settings", "set", "--archive", ""}, 1, "either \"sqlite\""},
      {{"settings", "set", "--archive", url}, 0, ""},
  };
  for (const auto& c : archives) {
    const Result r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
  EXPECT_EQ(stored().archive, base::fromUtf8(url));
  EXPECT_NE(run({"settings", "show"}).out.find("archive:       " + url + "\n"), std::string::npos);
  ASSERT_EQ(run({"settings", "set", "--archive", "sqlite"}).code, 0);
  EXPECT_EQ(stored().archive, u"sqlite");
}

TEST_F(Cli, SettingsSetAutoStartAndScheduleWithTheDialogRules) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"--auto-start", "maybe"}, 2, "--auto-start takes on or off, not 'maybe'"},
      {{"--auto-download", "hourly"}, 2, "--auto-download takes daily, weekly, monthly or off, not 'hourly'"},
      {{"--auto-download", "daily", "--at", "07:00"}, 2, "automatic download needs auto-start on (--auto-start on)"},
      {{"--auto-start", "on", "--auto-download", "daily"}, 2,
       "--auto-download daily needs --at (a whole hour, 00:00 to 23:00)"},
      {{"--auto-start", "on", "--auto-download", "daily", "--at", "07:30"}, 2,
       "--at '07:30' is no time of a daily download (a whole hour, 00:00 to 23:00)"},
      {{"--auto-start", "on", "--auto-download", "weekly", "--at", "8"}, 2,
       "--at '8' is no time of a weekly download (a day of the week, sunday to saturday)"},
      {{"--auto-start", "on", "--auto-download", "monthly", "--at", "32"}, 2, "(a day of the month, 1 to 31)"},
      {{"--auto-start", "on", "--at", "07:00"}, 2, "--at needs --auto-download daily, weekly or monthly"},
      {{"--auto-start", "on", "--auto-download", "off", "--at", "07:00"}, 2, "--at goes with --auto-download"},
      {{"--auto-start", "on", "--at"}, 2, "--at needs a value"},
      // Everything valid but the port: nothing is installed either.
      {{"--auto-start", "on", "--auto-download", "monthly", "--at", "31", "--port", "0"}, 1,
       "Please enter an integer between 1 and 65535."},
  };
  const config::Configuration before = stored();
  for (const auto& c : cases) {
    std::vector<std::string> args = {"settings", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.code, c.code) << c.err << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(stored(), before);
  const auto entry = platform::autostartEntryPath(config::kAutoStartName);
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(std::filesystem::exists(config::installedCopyPath()));

  auto show = [&] {
    const std::string out = run({"settings", "show"}).out;
    const auto at = out.find("auto start:");
    return out.substr(at, out.find("manager lock:") - at);
  };
  Result r = run({"settings", "set", "--auto-start", "on", "--auto-download", "weekly", "--at", "Monday"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(show(), "auto start:    on\nauto download: weekly at monday\n");
  EXPECT_EQ(stored().auto_download_period, config::kPeriodWeekly);
  EXPECT_EQ(stored().auto_download_time, 1);
  // The login entry starts the installed copy of the manager.
  EXPECT_EQ(platform::readAutostartEntry(config::kAutoStartName), config::installedCopyPath());
  EXPECT_EQ(fileText(config::installedCopyPath()), fileText(manager));

  // The same period takes a new time alone; a new period needs its own.
  ASSERT_EQ(run({"settings", "set", "--at", "fri"}).code, 0);
  EXPECT_EQ(show(), "auto start:    on\nauto download: weekly at friday\n");
  EXPECT_EQ(run({"settings", "set", "--auto-download", "daily"}).code, 2);
  ASSERT_EQ(run({"settings", "set", "--auto-download", "daily", "--at", "7:00"}).code, 0);
  EXPECT_EQ(show(), "auto start:    on\nauto download: daily at 07:00\n");

  // A settings file whose schedule the dialog's lists cannot show is refused
  // as the dialog would refuse it.
  config::Configuration odd = stored();
  odd.auto_download_time = 24;
  const auto file = dir.path() / "odd.tpc";
  config::exportSettings(file, odd);
  const config::Configuration scheduled = stored();
  r = run({"settings", "import", file.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Please select when to automatically download reports."), std::string::npos) << r.err;
  EXPECT_EQ(stored(), scheduled);

  // Turning auto-start off ends the schedule and removes the entry.
  ASSERT_EQ(run({"settings", "set", "--auto-start", "off"}).code, 0);
  EXPECT_EQ(show(), "auto start:    off\nauto download: off\n");
  EXPECT_FALSE(std::filesystem::exists(entry));

  // Without the manager the installation cannot be made: nothing changes.
  setenv("VODUDE2R_MANAGER", (dir.path() / "missing").c_str(), 1);
  const config::Configuration off = stored();
  r = run({"settings", "set", "--auto-start", "on"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(stored(), off);
  EXPECT_FALSE(std::filesystem::exists(entry));
}

#ifdef VODUDE2R_CLI_BINARY
TEST_F(Cli, ExecutableReportsUsageAndWorksFromAFreshStore) {
  const std::string cmd = std::string("VODUDE2R_STORE='") + (dir.path() / "env.reg").string() + "' '" +
                          VODUDE2R_CLI_BINARY + "' ";
  auto shell = [](const std::string& line, std::string* out = nullptr) {
    FILE* p = popen((line + " 2>&1").c_str(), "r");
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) text += buf;
    const int status = pclose(p);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  EXPECT_EQ(shell(cmd, &out), 2);
  EXPECT_NE(out.find("usage: vodude2r-cli"), std::string::npos);
  EXPECT_EQ(shell(cmd + "--lang xx org list"), 2);
  EXPECT_EQ(shell(cmd + "org add-group Plant"), 0);
  EXPECT_EQ(shell(cmd + "--lang zh_CN org add-group ' '", &out), 1);
  EXPECT_NE(out.find("请输入分组名。"), std::string::npos) << out;
  EXPECT_EQ(shell(cmd + "org list", &out), 0);
  EXPECT_NE(out.find("] Plant\n"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "env.reg"));
}
#endif

}  // namespace
