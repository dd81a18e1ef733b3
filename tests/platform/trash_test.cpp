// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Turns each %XX into the byte it names and copies every other character, so "group%2042" becomes
// "group 42".
std::string decodePercent(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A % with fewer than two characters after it is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The Path= value of a .trashinfo file, still encoded, after checking the
// file's layout and the date's form.
std::string recordedPath(const fs::path& info) {
  const std::string text = slurp(info);
  std::istringstream in(text);
  std::string header, path, date, extra;
  // Requires exactly three lines, nothing after them, and a newline after the last one.
  const bool lines = std::getline(in, header) && std::getline(in, path) && std::getline(in, date) &&
                     !std::getline(in, extra) && text.back() == '\n';
  EXPECT_TRUE(lines && header == "[Trash Info]" && path.starts_with("Path=") && date.starts_with("DeletionDate="))
      << text;
  // 13 is the length of "DeletionDate="; taking the minimum keeps a short line from throwing.
  date = date.substr(std::min<std::size_t>(date.size(), 13));
  std::string shape = date;
  // Digits become 'd', so the comparison checks the date's form but not its value.
  for (char& c : shape)
    if (c >= '0' && c <= '9') c = 'd';
  EXPECT_EQ(shape, "dddd-dd-ddTdd:dd:dd") << text;
  // 5 is the length of "Path=".
  return path.substr(std::min<std::size_t>(path.size(), 5));
}

// Uses lstat, so a link reports its own mode. The result is masked to the permission and special
// bits, and a missing path gives 0.
unsigned mode(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Makes every folder look as if it lay on another device than the home
// trash, with `top` as its mount point.
platform::FileSystems otherDevice(const fs::path& top) {
  // The first function answers false for every pair of paths, and the second gives top for every
  // path.
  return {[](const fs::path&, const fs::path&) { return false; }, [top](const fs::path&) { return top; }};
}

// Each test gets a fresh temporary folder with an existing work folder.
class Trash : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  // The home trash lives below a data folder that does not exist yet.
  fs::path home = dir.path() / "data" / "Trash";
  fs::path work = dir.path() / "work";
  void SetUp() override { fs::create_directories(work); }
};

TEST_F(Trash, MovesAFolderWithItsFilesAndRecordsWhereItWas) {
  // The name holds a space and a non-ASCII character, both of which the recorded path must
  // percent-encode.
  const fs::path folder = work / "group 42 \u4E2D";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "notes.txt") << "mine";
  std::ofstream(folder / "sub" / "AttendReport.xls") << "r";

  // The folder is named through a relative, unnormalized path with a
  // trailing slash: the recorded path is still the absolute one.
  const fs::path cwd = fs::current_path();
  // The working directory is shared by the whole process, so it is restored right after the call
  // and before any assertion can return early.
  fs::current_path(dir.path());
  // Appending an empty component adds the trailing slash.
  const platform::TrashResult r = platform::moveToTrash(fs::path("work/../work") / folder.filename() / "", home);
  fs::current_path(cwd);

  ASSERT_EQ(r.status, platform::TrashStatus::Moved) << r.error;
  EXPECT_EQ(r.trash, home);
  // The trashed name is the folder's last component despite the trailing slash.
  EXPECT_EQ(r.location, home / "files" / folder.filename());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(slurp(r.location / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(r.location / "sub" / "AttendReport.xls"));
  // Every folder created for the trash, including the missing data parent, is owner-only.
  for (const fs::path& p : {dir.path() / "data", home, home / "files", home / "info"}) EXPECT_EQ(mode(p), 0700u) << p;

  const std::string path = recordedPath(home / "info" / (folder.filename().string() + ".trashinfo"));
  // Neither the space nor any byte of the UTF-8 character may appear raw in the record.
  EXPECT_EQ(path.find_first_of(" \x80\xE4"), std::string::npos) << path;
  // The character's UTF-8 bytes are E4 B8 AD, each written as %XX.
  EXPECT_NE(path.find("group%2042%20%E4%B8%AD"), std::string::npos) << path;
  // After decoding, the record equals the canonical absolute path of the work folder plus the
  // name, so the .. and the relative start have been resolved.
  EXPECT_EQ(decodePercent(path), fs::canonical(work).string() + "/" + folder.filename().string());
}

TEST_F(Trash, TakesTheNextFreeNameWithoutReplacingAnything) {
  // files/report is an orphan file without an info file; report.2 is taken
  // by its info file alone.
  fs::create_directories(home / "files");
  std::ofstream(home / "files" / "report") << "old";
  fs::create_directories(home / "info");
  std::ofstream(home / "info" / "report.2.trashinfo") << "[Trash Info]\n";
  fs::create_directories(work / "report");
  std::ofstream(work / "report" / "a.txt") << "first";
  const platform::TrashResult folder = platform::moveToTrash(work / "report", home);
  ASSERT_EQ(folder.status, platform::TrashStatus::Moved) << folder.error;
  // A plain file now takes the moved folder's old name.
  std::ofstream(work / "report") << "second";
  const platform::TrashResult file = platform::moveToTrash(work / "report", home);
  ASSERT_EQ(file.status, platform::TrashStatus::Moved) << file.error;

  EXPECT_EQ(folder.location, home / "files" / "report.3");
  EXPECT_EQ(file.location, home / "files" / "report.4");
  EXPECT_EQ(slurp(home / "files" / "report"), "old");
  EXPECT_EQ(slurp(home / "files" / "report.3" / "a.txt"), "first");
  EXPECT_EQ(slurp(home / "files" / "report.4"), "second");
  // No info file is made for the orphan, and the info file that stood alone is left as it was.
  EXPECT_FALSE(fs::exists(home / "info" / "report.trashinfo"));
  EXPECT_TRUE(fs::exists(home / "info" / "report.3.trashinfo"));
  EXPECT_EQ(slurp(home / "info" / "report.2.trashinfo"), "[Trash Info]\n");
}

// Trashing a link moves the link itself; its target and the target's files stay in place.
TEST_F(Trash, ALinkIsMovedAsALink) {
  fs::create_directories(dir.path() / "elsewhere");
  std::ofstream(dir.path() / "elsewhere" / "keep.txt") << "k";
  fs::create_directory_symlink(dir.path() / "elsewhere", work / "link");
  const platform::TrashResult r = platform::moveToTrash(work / "link", home);
  ASSERT_EQ(r.status, platform::TrashStatus::Moved);
  EXPECT_TRUE(fs::is_symlink(r.location));
  EXPECT_EQ(slurp(dir.path() / "elsewhere" / "keep.txt"), "k");
}

// When the item lies on another device, the trash at that device's top is chosen by the state of
// top/.Trash. A real folder with the sticky bit gives a per-user folder inside it. A missing
// .Trash, one without the sticky bit, or one that is a link gives the .Trash-<uid> folder at the
// top.
TEST_F(Trash, AnotherDeviceUsesTheTrashAtItsTop) {
  const fs::path top = dir.path();
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* name;
    std::function<void()> prepare;
    fs::path expected;  // the trash used
  };
  const Case cases[] = {
      {"no .Trash", [] {}, top / (".Trash-" + uid)},
      {"sticky .Trash",
       [&] {
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 01777);
       },
       top / ".Trash" / uid},
      {".Trash without the sticky bit",
       [&] {
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 0777);
       },
       top / (".Trash-" + uid)},
      {".Trash a link to a sticky folder",
       [&] {
         fs::create_directory(top / "sticky");
         ::chmod((top / "sticky").c_str(), 01777);
         fs::create_directory_symlink(top / "sticky", top / ".Trash");
       },
       top / (".Trash-" + uid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever an earlier case left, so each case starts from a bare top.
    for (const fs::path& old : {top / ".Trash", top / (".Trash-" + uid), top / "sticky"}) fs::remove_all(old);
    c.prepare();
    fs::create_directories(work / "device 1");
    std::ofstream(work / "device 1" / "mine.txt") << "m";
    // canTrash must agree with the move that follows.
    ASSERT_TRUE(platform::canTrash(work / "device 1", home, otherDevice(top)));
    const platform::TrashResult r = platform::moveToTrash(work / "device 1", home, otherDevice(top));
    ASSERT_EQ(r.status, platform::TrashStatus::Moved) << r.error;
    EXPECT_EQ(r.trash, c.expected);
    EXPECT_EQ(r.location, c.expected / "files" / "device 1");
    // The per-user trash is owner-only.
    EXPECT_EQ(mode(c.expected), 0700u);
    // A trash at the top records the path relative to the top.
    EXPECT_EQ(recordedPath(c.expected / "info" / "device 1.trashinfo"), "work/device%201");
    EXPECT_FALSE(fs::exists(home)) << "the home trash is not for other devices";
  }
}

// When no trash can be used, both calls say so, the error code is set and the file stays in place.
// A missing source instead gives Failed with ENOENT.
TEST_F(Trash, SaysSoWhenNoTrashCanBeUsed) {
  fs::create_directories(work / "group1");
  std::ofstream(work / "group1" / "mine.txt") << "m";
  const std::string uid = std::to_string(::geteuid());
  const fs::path top = dir.path() / "top";
  fs::create_directories(top);
  struct Case {
    const char* name;
    fs::path home;
    platform::FileSystems fileSystems;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"no home trash known", fs::path(), platform::systemFileSystems(), [] {}},
      {"home trash is a file", home, platform::systemFileSystems(),
       [&] {
         fs::create_directories(home.parent_path());
         std::ofstream(home) << "x";
       }},
      {"home trash without a files folder", dir.path() / "data2" / "Trash", platform::systemFileSystems(),
       [&] {
         fs::create_directories(dir.path() / "data2" / "Trash");
         std::ofstream(dir.path() / "data2" / "Trash" / "files") << "x";
       }},
      {"top trash is a link", home, otherDevice(top),
       [&] {
         fs::create_directories(dir.path() / "elsewhere");
         // The per-user folder at the top is a link, which must not be written through.
         fs::create_directory_symlink(dir.path() / "elsewhere", top / (".Trash-" + uid));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    EXPECT_FALSE(platform::canTrash(work / "group1", c.home, c.fileSystems));
    const platform::TrashResult r = platform::moveToTrash(work / "group1", c.home, c.fileSystems);
    EXPECT_EQ(r.status, platform::TrashStatus::NoTrash);
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(slurp(work / "group1" / "mine.txt"), "m");
  }
  // Nothing was written through the link into its target.
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));

  // This home trash can be created, so the failure comes from the missing source itself, giving
  // ENOENT rather than NoTrash.
  const platform::TrashResult missing = platform::moveToTrash(work / "absent", dir.path() / "data3" / "Trash");
  EXPECT_EQ(missing.status, platform::TrashStatus::Failed);
  EXPECT_EQ(missing.error, ENOENT);
}

// Only regular files whose names match are deleted; matching links and folders stay. The folder
// itself is removed only once nothing is left in it.
TEST(DeleteSelectedFiles, DeletesOnlyChosenRegularFilesAndKeepsAFolderThatIsNotEmpty) {
  testing_support::TempDir dir;
  const fs::path folder = dir.path() / "f";
  fs::create_directories(folder / "chosen-folder");
  std::ofstream(folder / "chosen-a") << "a";
  std::ofstream(folder / "other") << "o";
  std::ofstream(dir.path() / "target") << "t";
  fs::create_symlink(dir.path() / "target", folder / "chosen-link");
  // The predicate sees each entry's name, not its path.
  auto chosen = [](std::string_view name) { return name.starts_with("chosen"); };

  platform::FolderCleanup r = platform::deleteSelectedFiles(folder, chosen);
  EXPECT_EQ(r.deleted, std::vector<std::string>{"chosen-a"});
  // "other" is still there, so the folder is kept.
  EXPECT_TRUE(r.othersLeft);
  EXPECT_FALSE(r.folderRemoved);
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(fs::is_symlink(folder / "chosen-link"));
  EXPECT_TRUE(fs::is_directory(folder / "chosen-folder"));

  fs::remove(folder / "other");
  fs::remove(folder / "chosen-link");
  fs::remove(folder / "chosen-folder");
  std::ofstream(folder / "chosen-b") << "b";
  // Only chosen-b is left, so deleting it empties the folder, which is then removed.
  r = platform::deleteSelectedFiles(folder, chosen);
  EXPECT_EQ(r.deleted, std::vector<std::string>{"chosen-b"});
  EXPECT_TRUE(r.folderRemoved);
  EXPECT_FALSE(fs::exists(folder));

  // A folder that is a link is never opened.
  fs::create_directories(dir.path() / "real");
  std::ofstream(dir.path() / "real" / "chosen-c") << "c";
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "linked");
  r = platform::deleteSelectedFiles(dir.path() / "linked", chosen);
  EXPECT_NE(r.error, 0);
  EXPECT_TRUE(r.deleted.empty());
  EXPECT_TRUE(fs::exists(dir.path() / "real" / "chosen-c"));
}

}  // namespace
