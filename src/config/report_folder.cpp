// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/report_folder.h"

#include <array>
#include <system_error>

#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/organization.h"
#include "platform/files.h"
#include "platform/trash.h"

namespace config {

namespace {

namespace fs = std::filesystem;

// Any interface language other than English gets the Chinese text.
const char16_t* tr(const char16_t* english, const char16_t* chinese) {
  return base::uiLanguage() == base::kLangEnglish ? english : chinese;
}

std::u16string pathText(const fs::path& path) { return base::fromUtf8(path.string()); }

// std::generic_category turns the errno-style code from the platform layer into its system
// message.
std::u16string errorText(int error) { return base::fromUtf8(std::generic_category().message(error)); }

// The files the download writes into a report folder.
constexpr std::array<std::uint32_t, 7> kWorkbookTexts = {
    base::text::kAttendRecordFile,  base::text::kAbnormalReportFile, base::text::kAttendReportFile,
    base::text::kEnrollInfoFile,    base::text::kManagementLogFile,  base::text::kShiftSettingFile,
    base::text::kAttendSettingFile,
};

// What an interrupted atomic save leaves: the workbook's name, a dot and
// the six letters or digits that mkstemp filled in.
bool isSaveLeftover(std::string_view name, std::string_view workbook) {
  // The length must be exactly the workbook's byte length plus seven (the dot and six characters).
  // For example, a workbook named "a.xlsx" (6 bytes) only matches a 13-byte name such as
  // "a.xlsx.Ab3dE9".
  if (name.size() != workbook.size() + 7 || !name.starts_with(workbook) || name[workbook.size()] != '.') return false;
  for (const char c : name.substr(workbook.size() + 1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool isRealFolder(const fs::path& folder) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link to a directory is not a real folder. When the
  // call fails, the type is not directory, so a missing path gives false.
  return fs::symlink_status(folder, ec).type() == fs::file_type::directory;
}

// The sentence about the folder that ends the confirmation; empty when
// there is no folder to dispose of.
std::u16string folderSentence(const fs::path& folder) {
  if (!isRealFolder(folder)) return {};
  // Whether a trash can be used chooses which of the two sentences the user is shown.
  if (platform::canTrash(folder))
    return base::Format(tr(u"Its report folder {0} will be moved to the trash.", u"其报表文件夹 {0} 将被移到回收站。"),
                        pathText(folder));
  return base::Format(tr(u"No trash can be used for its report folder {0}: the workbooks this program wrote there "
                         u"will be deleted, and any other files in it will stay.",
                         u"其报表文件夹 {0} 无法移到回收站：将删除本程序在其中生成的工作簿，其他文件保留。"),
                      pathText(folder));
}

std::u16string question(std::uint32_t textId, const fs::path& folder) {
  std::u16string text = base::loadText(textId);
  const std::u16string sentence = folderSentence(folder);
  // With no folder, the confirmation is the numbered question alone.
  if (sentence.empty()) return text;
  // Chinese sentences follow each other without a space.
  if (base::uiLanguage() == base::kLangEnglish) text += u' ';
  return text + sentence;
}

}  // namespace

bool isProgramWorkbook(std::string_view name) {
  // Both languages are tried whatever the current interface language is, so a folder written while
  // the other language was in use is still recognised.
  for (const std::uint16_t language : {base::kLangEnglish, base::kLangChineseSimplified}) {
    for (const std::uint32_t id : kWorkbookTexts) {
      const std::string workbook = base::toUtf8(base::loadText(id, language));
      if (name == workbook || isSaveLeftover(name, workbook)) return true;
    }
  }
  return false;
}

FolderDisposal disposeOfReportFolder(const fs::path& folder) {
  using Outcome = FolderDisposal::Outcome;
  FolderDisposal result;
  result.folder = folder;
  std::error_code ec;
  // The link is not followed. When the call fails, the type is neither symlink nor directory, so a
  // missing path returns with outcome None.
  const fs::file_type type = fs::symlink_status(folder, ec).type();
  if (type == fs::file_type::symlink) {
    result.outcome = Outcome::LinkLeft;
    return result;
  }
  if (type != fs::file_type::directory) return result;

  // Moved and Failed each return here. Any other status falls through to the selective deletion
  // below.
  const platform::TrashResult trashed = platform::moveToTrash(folder);
  if (trashed.status == platform::TrashStatus::Moved) {
    result.outcome = Outcome::Trashed;
    result.trashedTo = trashed.location;
    return result;
  }
  if (trashed.status == platform::TrashStatus::Failed) {
    result.outcome = Outcome::TrashFailed;
    result.error = trashed.error;
    return result;
  }

  // Only names accepted by isProgramWorkbook are passed for deletion; all other files stay.
  const platform::FolderCleanup cleanup = platform::deleteSelectedFiles(folder, isProgramWorkbook);
  // The names already deleted are reported even when a later deletion fails.
  for (const std::string& name : cleanup.deleted) result.deleted.push_back(folder / name);
  if (cleanup.error != 0) {
    result.outcome = Outcome::DeleteFailed;
    result.error = cleanup.error;
    // An empty failed name means the failure concerned the folder itself rather than a file in it.
    result.failedPath = cleanup.failed.empty() ? folder : folder / cleanup.failed;
  } else {
    result.outcome = cleanup.folderRemoved ? Outcome::WorkbooksDeleted : Outcome::KeptOtherFiles;
  }
  return result;
}

std::u16string FolderDisposal::message() const {
  const std::u16string where = pathText(folder);
  // Each enumerator returns from the switch. The return after it covers only a value outside the
  // enumeration.
  switch (outcome) {
    case Outcome::None:
      return {};
    case Outcome::Trashed:
      return base::Format(tr(u"The report folder {0} was moved to the trash ({1}).", u"报表文件夹 {0} 已移到回收站（{1}）。"),
                          where, pathText(trashedTo));
    case Outcome::WorkbooksDeleted:
      return base::Format(tr(u"No trash could be used for the report folder {0}: the workbooks this program wrote "
                             u"there were deleted, and the folder with them.",
                             u"报表文件夹 {0} 无法移到回收站：已删除本程序在其中生成的工作簿及该文件夹。"),
                          where);
    case Outcome::KeptOtherFiles:
      return base::Format(tr(u"No trash could be used for the report folder {0}: the workbooks this program wrote "
                             u"there were deleted; the folder was kept because other files are in it.",
                             u"报表文件夹 {0} 无法移到回收站：已删除本程序在其中生成的工作簿；文件夹中还有其他文件，已保留。"),
                          where);
    case Outcome::LinkLeft:
      return base::Format(tr(u"The report folder {0} is a symbolic link and was left as it is.",
                             u"报表文件夹 {0} 是符号链接，已保持原样。"),
                          where);
    case Outcome::TrashFailed:
      return base::Format(tr(u"The report folder {0} could not be moved to the trash ({1}); it was left as it is.",
                             u"报表文件夹 {0} 无法移到回收站（{1}），已保持原样。"),
                          where, errorText(error));
    case Outcome::DeleteFailed:
      return base::Format(tr(u"No trash could be used for the report folder {0}, and {1} could not be deleted ({2}); "
                             u"the folder was kept.",
                             u"报表文件夹 {0} 无法移到回收站，且无法删除 {1}（{2}）；文件夹已保留。"),
                          where, pathText(failedPath), errorText(error));
  }
  return {};
}

Removal removeGroupAndFolder(Configuration& cfg, std::int32_t id, const SaveConfiguration& save) {
  Removal result;
  // An unknown id returns removed = false, before anything is saved or any folder is touched.
  if (!removeGroup(cfg, id)) return result;
  result.removed = true;
  // The save comes before the disposal. If save throws, the exception leaves here and the folder
  // is never touched.
  save(cfg);
  result.folder = disposeOfReportFolder(groupReportFolder(cfg, id));
  return result;
}

Removal removeClockAndFolder(Configuration& cfg, std::uint64_t uniqueId, const SaveConfiguration& save) {
  Removal result;
  // The same order as for a group: take the clock out, save, then dispose of the folder.
  if (!removeClock(cfg, uniqueId)) return result;
  result.removed = true;
  save(cfg);
  result.folder = disposeOfReportFolder(clockReportFolder(cfg, uniqueId));
  return result;
}

std::u16string removeGroupQuestion(const Configuration& cfg, std::int32_t id) {
  // The folder sentence is added only when the path names a real directory, not a link.
  return question(text::kConfirmRemoveGroup, groupReportFolder(cfg, id));
}

std::u16string removeClockQuestion(const Configuration& cfg, std::uint64_t uniqueId) {
  return question(text::kConfirmRemoveClock, clockReportFolder(cfg, uniqueId));
}

}  // namespace config
