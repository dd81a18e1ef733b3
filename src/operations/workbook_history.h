// SPDX-License-Identifier: GPL-3.0-or-later
// Earlier workbooks are kept, not overwritten: before a run replaces a
// workbook of a report folder, the previous file moves to the folder's
// "History" sub-folder, named after its modification time
// ("AttendReport 2026-11-30 1712.xls"). A user's notes in last month's
// workbook survive this month's download.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

namespace operations {

// The History name of a workbook last modified at `local` (local time).
std::string historyName(const std::filesystem::path& workbook, const std::tm& local);

// Moves an existing workbook into History before it is replaced, unless
// sameAsNew says the replacement has the same bytes; then drops that
// workbook's oldest History files beyond `keep` (other files there are never
// touched). keep 0 keeps no history: the workbook is simply replaced.
// Throws base::Exception with the system's message when the move fails, so
// that the caller does not overwrite a file it could not keep.
void keepPreviousWorkbook(const std::filesystem::path& workbook, unsigned keep,
                          const std::function<bool(const std::filesystem::path&)>& sameAsNew = {});

}  // namespace operations
