// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/report_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/organization.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Outcome = config::FolderDisposal::Outcome;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Gives a workbook file name: text id in the given language, as UTF-8.
std::string workbook(std::uint32_t id, std::uint16_t language) { return base::toUtf8(base::loadText(id, language)); }

// A configuration whose working folder and home trash are private to the
// test, with group 7 holding clock 0xAB.
class RemovalTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME puts the home trash at data/Trash inside the temporary folder, so the tests
  // never touch the real one.
  void SetUp() override {
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    base::setUiLanguage(base::kLangEnglish);
    cfg.work_dir = base::fromUtf8((dir.path() / "work").string());
    cfg.groups = {{u"Sales", u"", 7}};
    cfg.devices = {{u"Door", 0xAB, 7, 1, 0}};
    fs::create_directories(dir.path() / "work");
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    base::setUiLanguageFromEnvironment();
  }
  // Records what was saved, and that the folder was still in place then.
  config::SaveConfiguration recorder(const fs::path& folder) {
    // symlink_status makes a link count as present even when its target is missing.
    return [this, folder](const config::Configuration& c) {
      saved.push_back(c);
      folderAtSave = fs::exists(fs::symlink_status(folder));
    };
  }
  // Makes the home trash unusable: a file where its folder should be.
  void breakTrash() {
    // A plain file named Trash stands where the trash folder would be, so no trash can be created.
    fs::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "data" / "Trash") << "not a folder";
  }

  testing_support::TempDir dir;
  config::Configuration cfg;
  std::vector<config::Configuration> saved;
  bool folderAtSave = false;
};

TEST_F(RemovalTest, AGroupIsSavedFirstThenItsFolderGoesToTheTrashWithTheUsersFiles) {
  const fs::path folder = config::groupReportFolder(cfg, 7);
  fs::create_directories(folder);
  std::ofstream(folder / "my notes.txt") << "mine";
  std::ofstream(folder / "AttendReport.xls") << "r";

  // The configuration is saved before the folder is touched: the recorder sees the folder still in
  // place, with the group removed and the clock moved to group -1.
  const config::Removal r = config::removeGroupAndFolder(cfg, 7, recorder(folder));
  ASSERT_TRUE(r.removed);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].groups.empty());
  EXPECT_EQ(saved[0].devices[0].group, -1);
  EXPECT_TRUE(folderAtSave);

  EXPECT_EQ(r.folder.outcome, Outcome::Trashed);
  EXPECT_FALSE(r.folder.failed());
  const fs::path trash = dir.path() / "data" / "Trash";
  // The whole folder goes to files/group7 under the trash, with the user's own files. A matching
  // group7.trashinfo goes under info.
  EXPECT_EQ(r.folder.trashedTo, trash / "files" / "group7");
  EXPECT_EQ(slurp(trash / "files" / "group7" / "my notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(trash / "info" / "group7.trashinfo"));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(base::toUtf8(r.folder.message()), "The report folder " + folder.string() + " was moved to the trash (" +
                                    (trash / "files" / "group7").string() + ").");

  // No such group (any more): nothing is saved or touched.
  EXPECT_FALSE(config::removeGroupAndFolder(cfg, 7, recorder(folder)).removed);
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(RemovalTest, WithoutATrashOnlyTheProgramsWorkbooksAreDeleted) {
  breakTrash();
  const fs::path folder = config::clockReportFolder(cfg, 0xAB);
  fs::create_directories(folder);
  std::set<std::string> ours;
  // Names the program writes: the workbook names from these text ids in both languages.
  for (std::uint32_t id : {102u, 105u, 106u, 107u, 109u, 110u, 111u})
    for (std::uint16_t language : {base::kLangEnglish, base::kLangChineseSimplified})
      ours.insert(workbook(id, language));
  // A name with a six-character suffix counts as the program's and is deleted.
  ours.insert("AttendReport.xls.a9Zq0B");  // left by an interrupted save
  // These stay: other letter case, .bak and .tmp, a three-character suffix, hidden files, and
  // names with other text in front.
  const std::set<std::string> theirs = {"notes.txt",         "AttendReport.xls.bak", "AttendReport.xls.tmp",
                                        "attendreport.xls",  "AttendReport.xls.a9Z", ".hidden",
                                        "Copy of EnrollInfo.xls"};
  for (const auto& name : ours) std::ofstream(folder / name) << "ours";
  for (const auto& name : theirs) std::ofstream(folder / name) << "theirs";
  // A folder with a matching name is kept, since only files are deleted.
  fs::create_directory(folder / "EnrollInfo.xls.sub0001");  // a folder is never ours

  const config::Removal r = config::removeClockAndFolder(cfg, 0xAB, recorder(folder));
  ASSERT_TRUE(r.removed);
  EXPECT_TRUE(cfg.devices.empty());
  ASSERT_EQ(saved.size(), 1u);
  // Some files are left, so the folder stays and its outcome says so.
  EXPECT_EQ(r.folder.outcome, Outcome::KeptOtherFiles);
  // deleted lists each deleted file once, so its size equals the set of the program's names.
  EXPECT_EQ(r.folder.deleted.size(), ours.size());
  std::set<std::string> left = theirs;
  left.insert("EnrollInfo.xls.sub0001");
  EXPECT_EQ(entries(folder), left);
  EXPECT_NE(r.folder.message().find(u"the folder was kept because other files are in it"), std::u16string::npos);

  // Only the program's files: the folder goes with them.
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / workbook(106, base::kLangChineseSimplified)) << "ours";
  const config::FolderDisposal alone = config::disposeOfReportFolder(folder);
  EXPECT_EQ(alone.outcome, Outcome::WorkbooksDeleted);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RemovalTest, AFolderThatIsALinkIsNeitherFollowedNorMoved) {
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "AttendReport.xls") << "precious";
  const fs::path folder = config::groupReportFolder(cfg, 7);
  // The report folder is made a link to a folder outside the working folder.
  fs::create_directory_symlink(outside, folder);

  // For a link, the question is only the plain confirmation, with no sentence about the folder.
  EXPECT_EQ(config::removeGroupQuestion(cfg, 7), base::loadText(config::text::kConfirmRemoveGroup));
  // Both with a trash and without one, the link is left in place and nothing in its target
  // changes.
  for (const bool trash : {true, false}) {
    if (!trash) breakTrash();
    const config::FolderDisposal r = config::disposeOfReportFolder(folder);
    EXPECT_EQ(r.outcome, Outcome::LinkLeft);
    EXPECT_TRUE(fs::is_symlink(folder));
    EXPECT_EQ(slurp(outside / "AttendReport.xls"), "precious");
  }
  // Not even the trash's files folder was created.
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "Trash" / "files"));
}

TEST_F(RemovalTest, FailuresKeepTheSavedChangeAndAreReported) {
  // A failed save passes on and leaves the folder alone.
  const fs::path folder = config::groupReportFolder(cfg, 7);
  fs::create_directories(folder);
  std::ofstream(folder / "AttendReport.xls") << "r";
  // A saver that throws: the exception reaches the caller and the folder is not disposed of.
  const auto failing = [](const config::Configuration&) { throw base::Exception(u"disk full"); };
  EXPECT_THROW(config::removeGroupAndFolder(cfg, 7, failing), base::Exception);
  EXPECT_TRUE(fs::exists(folder / "AttendReport.xls"));

  // A trash inside the folder itself: the move cannot succeed.
  cfg.groups = {{u"Sales", u"", 7}};
  // The trash now lies inside the report folder, and a folder cannot be moved into itself.
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  const config::Removal r = config::removeGroupAndFolder(cfg, 7, recorder(folder));
  // The change is still saved once, but the folder stays and the outcome reports a nonzero error.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(saved[0].groups.empty());
  EXPECT_EQ(r.folder.outcome, Outcome::TrashFailed);
  EXPECT_TRUE(r.folder.failed());
  EXPECT_NE(r.folder.error, 0);
  EXPECT_TRUE(fs::exists(folder / "AttendReport.xls"));
  EXPECT_NE(r.folder.message().find(u"could not be moved to the trash"), std::u16string::npos);
}

TEST_F(RemovalTest, TheQuestionNamesTheFolderAndWhatWillHappenToIt) {
  const std::u16string group = base::loadText(config::text::kConfirmRemoveGroup);
  const std::u16string clock = base::loadText(config::text::kConfirmRemoveClock);
  // When the folders do not exist, the questions are only the plain confirmations.
  EXPECT_EQ(config::removeGroupQuestion(cfg, 7), group);
  EXPECT_EQ(config::removeClockQuestion(cfg, 0xAB), clock);

  const fs::path groupFolder = config::groupReportFolder(cfg, 7);
  const fs::path clockFolder = config::clockReportFolder(cfg, 0xAB);
  fs::create_directories(groupFolder);
  fs::create_directories(clockFolder);
  // Once the folder exists, a sentence naming its path and saying it will go to the trash is
  // added.
  EXPECT_EQ(config::removeGroupQuestion(cfg, 7),
            group + u" Its report folder " + base::fromUtf8(groupFolder.string()) + u" will be moved to the trash.");
  EXPECT_EQ(config::removeClockQuestion(cfg, 0xAB),
            clock + u" Its report folder " + base::fromUtf8(clockFolder.string()) + u" will be moved to the trash.");
  // Asking creates no trash.
  EXPECT_FALSE(fs::exists(dir.path() / "data"));

  base::setUiLanguage(base::kLangChineseSimplified);
  EXPECT_EQ(config::removeGroupQuestion(cfg, 7), base::loadText(config::text::kConfirmRemoveGroup) + u"其报表文件夹 " +
                                                     base::fromUtf8(groupFolder.string()) + u" 将被移到回收站。");

  base::setUiLanguage(base::kLangEnglish);
  // With the trash broken, the question says so instead of promising a move to the trash.
  breakTrash();
  const std::u16string noTrash = config::removeClockQuestion(cfg, 0xAB);
  EXPECT_TRUE(noTrash.starts_with(clock + u" No trash can be used for its report folder " +
                                  base::fromUtf8(clockFolder.string())))
      << base::toUtf8(noTrash);
}

}  // namespace
