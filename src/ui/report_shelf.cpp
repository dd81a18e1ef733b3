// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/report_shelf.h"

#include <chrono>
#include <ctime>
#include <fstream>

#include "base/datetime.h"
#include "base/format.h"
#include "base/texts.h"
#include "config/store.h"
#include "operations/download.h"
#include "operations/upload.h"
#include "platform/local_time.h"
#include "ui/organization_tree.h"
#include "ui/theme.h"

namespace ui {

namespace {

// Image numbers for each report index, for a present and a missing workbook, in the same order as
// the catalogue.
constexpr int kPresentImages[kReportCount] = {203, 202, 207, 206, 201, 204, 205};
constexpr int kAbsentImages[kReportCount] = {210, 209, 214, 213, 208, 211, 212};

// "Downloaded on {0}" with the file's date as the file system keeps it (UTC).
QString fileStatus(const std::filesystem::path& path) {
  // When the file's time cannot be read, a fixed text is shown instead of a date.
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (ec) return text(145);
  // The file clock is converted to the system clock so that time_t and the UTC formatting apply.
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
  return qs(base::Format(base::loadText(144), base::formatShortDate(platform::utcTime(t))));
}

}  // namespace

// The index must be a valid report index, because the catalogue's result is dereferenced without a
// check.
std::uint32_t reportFileText(int index) { return operations::reportKind(index)->fileText; }

ReportShelf::ReportShelf(const config::Configuration& cfg, const OrganizationTree& tree, QWidget* owner,
                         ShelfHooks hooks)
    : cfg_(cfg), tree_(tree), owner_(owner), hooks_(std::move(hooks)) {
  // The list is handed to the caller to place; its callbacks capture this, so the shelf must
  // outlive the list's clicks.
  files_ = new FileList;
  files_->onDoubleClicked = [this](int entry) { doubleClicked(entry); };
  files_->onRightClicked = [this](int entry, QPoint globalPos) { showMenu(entry, globalPos); };
}

void ReportShelf::refresh() {
  const auto node = tree_.selected();
  std::vector<FileList::Entry> entries;
  // The presence flags are reset to all false on every refresh, so with no selected node every
  // entry reads as missing and the list is empty.
  exists_.assign(kReportCount, false);
  if (node) {
    std::filesystem::path folder;
    try {
      folder = operations::reportFolder(cfg_, *node);
    } catch (const std::exception&) {
      // A node that no longer exists shows every report as missing.
    }
    for (int i = 0; i < kReportCount; ++i) {
      const std::filesystem::path path = folder.empty() ? folder : operations::workbookFile(folder, reportFileText(i));
      // Presence means the workbook opens for reading; a file that exists but cannot be read
      // counts as missing.
      const bool exists = !folder.empty() && std::ifstream(path).is_open();
      exists_[static_cast<std::size_t>(i)] = exists;
      entries.push_back({exists ? kPresentImages[i] : kAbsentImages[i], text(reportFileText(i)),
                         exists ? fileStatus(path) : text(143)});
    }
  }
  // The current row is restored by index after the entries are replaced, and only when it lies
  // within the report range.
  const int current = files_->current();
  files_->setEntries(std::move(entries));
  if (current >= 0 && current < kReportCount) files_->setCurrent(current);
}

bool ReportShelf::exists(int entry) const {
  // An index out of range reads as missing, not as an error.
  return entry >= 0 && static_cast<std::size_t>(entry) < exists_.size() && exists_[static_cast<std::size_t>(entry)];
}

// Actions come in a fixed order: download (for report 0 with a present workbook, synchronize
// instead, with a different image, text and key), upload, open the workbook, then open the folder.
// The last one is always present while a node is selected. Each action is wrapped by the guard
// hook.
std::vector<Action> ReportShelf::actions(int entry) const {
  std::vector<Action> actions;
  if (entry < 0 || entry >= kReportCount || !tree_.selected()) return actions;
  auto act = [this, entry](std::function<void()> f) { return hooks_.guard(entry, std::move(f)); };
  const bool present = exists(entry);
  if (operations::downloadPlan(entry)) {
    const bool synchronize = entry == 0 && present;
    actions.push_back({synchronize ? 159 : 157, text(synchronize ? 148 : 146),
                       act([download = hooks_.download, entry] { download(entry); }), QChar(synchronize ? u'S' : u'D')});
  }
  // Upload is offered only for a present workbook whose report has an upload plan.
  if (present && operations::uploadPlan(entry))
    actions.push_back({158, text(147), act([upload = hooks_.upload, entry] { upload(entry); }), QChar(u'U')});
  if (present) actions.push_back({162, text(151), act([this, entry] { openFolder(reportFileText(entry)); }), QChar(u'O')});
  actions.push_back({134, text(150), act([this] { openFolder(std::nullopt); }), QChar(u'F')});
  return actions;
}

// Errors from reportFolder or makeDirectories are not caught here; they reach the caller, such as
// the run hook.
void ReportShelf::openFolder(const std::optional<std::uint32_t>& file) const {
  const auto node = tree_.selected();
  if (!node) return;
  const std::filesystem::path folder = operations::reportFolder(cfg_, *node);
  config::makeDirectories(folder);
  hooks_.open(file ? operations::workbookFile(folder, *file) : folder);
}

void ReportShelf::doubleClicked(int entry) {
  // Decided on the file as it is now, not as the list last showed it.
  hooks_.refreshView();
  // A present workbook opens. A missing one downloads only when its report has a download plan;
  // otherwise the double click does nothing.
  if (exists(entry)) hooks_.run([this, entry] { openFolder(reportFileText(entry)); });
  else if (operations::downloadPlan(entry)) hooks_.run([this, entry] { hooks_.download(entry); });
}

void ReportShelf::showMenu(int entry, QPoint globalPos) {
  // The right-clicked row is made current before the menu is built, so the list and the menu refer
  // to the same entry; the menu blocks until it is closed.
  files_->setCurrent(entry);
  ThemedMenu menu(owner_);
  menu.addActions(actions(entry));
  menu.exec(globalPos);
}

}  // namespace ui
