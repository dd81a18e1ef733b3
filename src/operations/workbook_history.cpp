// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/workbook_history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/exceptions.h"
#include "base/utf.h"
#include "platform/local_time.h"

namespace operations {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHistoryFolder = "History";
// Matches the shape historyName writes: 4 + 1 + 2 + 1 + 2 + 1 + 4 = 15 characters.
constexpr std::size_t kStampLength = 15;  // "YYYY-MM-DD HHMM"

// Returns true for empty text, which is why the " (n)" check below tests for emptiness on its own.
bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The order of one workbook's History files: the stamp, then the number of
// a second file of the same minute; nothing for another file.
struct HistoryEntry {
  fs::path path;
  std::string stamp;
  // 1 both for a name without " (n)" and for an explicit " (1)", so the two sort as equals within
  // one stamp.
  unsigned number = 1;
};

// Accepts only "stem stamp ext" or "stem stamp (n)ext" and fills entry only on success; with stem
// "Report" (6) and ".xls" (4) a name needs at least 6 + 1 + 15 + 4 = 26 characters, which also
// keeps every index below in range.
bool parseEntry(std::string_view name, std::string_view stem, std::string_view extension, HistoryEntry& entry) {
  if (name.size() < stem.size() + 1 + kStampLength + extension.size()) return false;
  if (!name.starts_with(stem) || name[stem.size()] != ' ' || !name.ends_with(extension)) return false;
  std::string_view middle = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
  const std::string_view stamp = middle.substr(0, kStampLength);
  // Only the shape is checked (digits and separators at fixed places), not whether month, day or
  // hour are in range.
  if (!(digits(stamp.substr(0, 4)) && stamp[4] == '-' && digits(stamp.substr(5, 2)) && stamp[7] == '-' &&
        digits(stamp.substr(8, 2)) && stamp[10] == ' ' && digits(stamp.substr(11, 4))))
    return false;
  middle.remove_prefix(kStampLength);
  unsigned number = 1;
  if (!middle.empty()) {
    // " (n)"
    if (middle.size() < 4 || !middle.starts_with(" (") || !middle.ends_with(")")) return false;
    const std::string_view n = middle.substr(2, middle.size() - 3);
    // At most six digits keeps the value at or below 999999, so stoul cannot throw and the cast to
    // unsigned loses nothing.
    if (n.empty() || n.size() > 6 || !digits(n)) return false;
    number = static_cast<unsigned>(std::stoul(std::string(n)));
  }
  entry.stamp = std::string(stamp);
  entry.number = number;
  return true;
}

// Inserts " (n)" before the workbook's extension, so "Report STAMP.xls" with 3 becomes "Report
// STAMP (3).xls"; it expects stampedName to end with that extension, as historyName's names do.
std::string withNumber(const fs::path& workbook, const std::string& stampedName, unsigned number) {
  if (number <= 1) return stampedName;
  const std::string extension = workbook.extension().string();
  return stampedName.substr(0, stampedName.size() - extension.size()) + " (" + std::to_string(number) + ")" + extension;
}

[[noreturn]] void fail(const fs::path& path, const std::error_code& ec) {
  throw base::Exception(base::fromUtf8(path.string() + ": " + ec.message()));
}

}  // namespace

// tm_year counts from 1900 and tm_mon from 0, hence the offsets; minutes are the finest part, so
// two files of one minute share a name.
std::string historyName(const fs::path& workbook, const std::tm& local) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return workbook.stem().string() + " " + stamp + workbook.extension().string();
}

void keepPreviousWorkbook(const fs::path& workbook, unsigned keep,
                          const std::function<bool(const fs::path&)>& sameAsNew) {
  if (keep == 0) return;
  std::error_code ec;
  // symlink_status keeps a link, a folder or a missing path out: only a regular file is moved, and
  // an error here just means there is nothing to keep.
  if (!fs::is_regular_file(fs::symlink_status(workbook, ec))) return;
  if (sameAsNew && sameAsNew(workbook)) return;

  // The stamp comes from the previous workbook's own modification time, converted to system-clock
  // seconds and then to local time, not from the current time.
  const auto modified = fs::last_write_time(workbook, ec);
  if (ec) fail(workbook, ec);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::to_sys(modified).time_since_epoch());
  const std::string name = historyName(workbook, platform::localTime(seconds.count()));

  const fs::path folder = workbook.parent_path() / kHistoryFolder;
  // An existing History folder is no error; anything else of that name makes create_directory
  // fail, and the throw comes before anything moves.
  fs::create_directory(folder, ec);
  if (ec) fail(folder, ec);
  // A second download within the same minute keeps both files.
  fs::path target;
  // Tries the plain name, then (2), (3) and so on, taking the first path where nothing exists; a
  // dangling link counts as taken.
  for (unsigned number = 1;; ++number) {
    target = folder / withNumber(workbook, name, number);
    if (!fs::exists(fs::symlink_status(target, ec))) break;
  }
  // The move comes before the trim, so the file just moved counts towards keep.
  fs::rename(workbook, target, ec);
  if (ec) fail(workbook, ec);

  const std::string stem = workbook.stem().string();
  const std::string extension = workbook.extension().string();
  std::vector<HistoryEntry> entries;
  // When the folder cannot be opened, the iterator built with ec is empty and nothing is trimmed.
  for (const fs::directory_entry& item : fs::directory_iterator(folder, ec)) {
    HistoryEntry entry;
    // is_regular_file follows links, so is_symlink must exclude links to regular files separately.
    if (!item.is_regular_file(ec) || item.is_symlink(ec)) continue;
    if (!parseEntry(item.path().filename().string(), stem, extension, entry)) continue;
    entry.path = item.path();
    entries.push_back(std::move(entry));
  }
  if (entries.size() <= keep) return;
  std::sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    // Stamps are fixed-width and zero-padded, so comparing them as strings orders them by time.
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
  });
  // Oldest out first; a file that cannot be removed stays, and the download
  // goes on: the new workbook matters more than the count.
  for (std::size_t i = 0; i + keep < entries.size(); ++i) fs::remove(entries[i].path, ec);
}

}  // namespace operations
