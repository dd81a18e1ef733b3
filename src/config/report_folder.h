// SPDX-License-Identifier: GPL-3.0-or-later
// Removing a group or a clock together with its report folder: the one
// sequence the window and the command line share, and the question they ask
// first. The folder goes to the trash, so nothing the user put there is
// lost; where no trash can be used only the program's own workbooks are
// deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"

namespace config {

// What became of a report folder.
struct FolderDisposal {
  enum class Outcome {
    None,              // there was no folder
    Trashed,           // moved to the trash, to `trashedTo`
    WorkbooksDeleted,  // no trash: the program's workbooks deleted, and the folder with them
    KeptOtherFiles,    // no trash: the program's workbooks deleted; other files keep the folder
    LinkLeft,          // the folder is a symbolic link: neither followed nor moved
    TrashFailed,       // a trash was there but the move failed; the folder is untouched
    DeleteFailed,      // no trash, and a workbook (or the emptied folder) could not be deleted
  };
  Outcome outcome = Outcome::None;
  std::filesystem::path folder;
  std::filesystem::path trashedTo;
  std::vector<std::filesystem::path> deleted;
  std::filesystem::path failedPath;  // DeleteFailed: what could not be deleted
  int error = 0;                     // TrashFailed, DeleteFailed: the system error

  bool failed() const { return outcome == Outcome::TrashFailed || outcome == Outcome::DeleteFailed; }
  // One sentence for the user in the user-interface language; empty for None.
  std::u16string message() const;
};

// Moves the folder to the trash; where no trash can be used, deletes the
// program's workbooks in it and then the folder when nothing else is left.
// A folder that is a symbolic link is left alone.
FolderDisposal disposeOfReportFolder(const std::filesystem::path& folder);

// Whether a file name is one of the seven report workbooks (in English or
// Chinese) or a temporary file left beside one by an interrupted save.
bool isProgramWorkbook(std::string_view name);

using SaveConfiguration = std::function<void(const Configuration&)>;

struct Removal {
  bool removed = false;  // false: no such node, nothing changed or saved
  FolderDisposal folder;
};

// Takes the node out of the configuration (a group's clocks stay, without a
// group), saves it through `save`, and only then disposes of the node's
// report folder, so a failure with the folder never loses the change. When
// `save` throws, the exception passes on and the folder is left alone.
Removal removeGroupAndFolder(Configuration& cfg, std::int32_t id, const SaveConfiguration& save);
Removal removeClockAndFolder(Configuration& cfg, std::uint64_t uniqueId, const SaveConfiguration& save);

// The confirmation asked before removing, in the user-interface language:
// the numbered question, then what will happen to the report folder when
// there is one.
std::u16string removeGroupQuestion(const Configuration& cfg, std::int32_t id);
std::u16string removeClockQuestion(const Configuration& cfg, std::uint64_t uniqueId);

}  // namespace config
