// SPDX-License-Identifier: GPL-3.0-or-later
// The report shelf of the main window: the seven workbooks of the node
// selected in the organization tree, each shown as present (with the day
// it was written) or missing, with the actions on it in the command bar
// and its menu. A double click opens a present workbook and downloads a
// missing one. The shelf finds the files and offers the actions; the jobs
// the actions start, and the check that the user still sees what an
// action was made for, are the pane's, reached through the hooks.
#pragma once

#include <QPoint>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "config/configuration.h"
#include "operations/report_catalogue.h"
#include "ui/controls.h"

class QWidget;

namespace ui {

class OrganizationTree;

// The report entries in the catalogue's order; the index is the report
// type.
constexpr int kReportCount = operations::kReportCount;
// Text number of the workbook's file name, by index.
std::uint32_t reportFileText(int index);

// What the shelf asks of the pane.
struct ShelfHooks {
  // Opens a folder or a workbook with the desktop's handler.
  std::function<void(const std::filesystem::path&)> open;
  // The jobs on the clocks: a report type's download, and the upload of
  // its edited workbook.
  std::function<void(int type)> download;
  std::function<void(int type)> upload;
  // An entry's action as the command bar and the menu run it: only while
  // the selection and the entry's file are what it was made for.
  std::function<std::function<void()>(int entry, std::function<void()> action)> guard;
  // Runs an action now, telling the user what failed.
  std::function<void(const std::function<void()>&)> run;
  // Brings the pane's view up to date: the entries, the command bar and
  // the detail line.
  std::function<void()> refreshView;
};

class ReportShelf {
 public:
  // Makes the file list; the caller places it. Menus open over owner.
  ReportShelf(const config::Configuration& cfg, const OrganizationTree& tree, QWidget* owner, ShelfHooks hooks);
  ReportShelf(const ReportShelf&) = delete;
  ReportShelf& operator=(const ReportShelf&) = delete;

  FileList* files() const { return files_; }

  // Reads the selected node's workbooks again; the current entry stays.
  void refresh();
  // Whether the entry's workbook was there when last read.
  bool exists(int entry) const;
  // The actions of an entry of the selected node.
  std::vector<Action> actions(int entry) const;
  // Opens the selected node's report folder (made when missing), or a
  // workbook in it.
  void openFolder(const std::optional<std::uint32_t>& file) const;

 private:
  void doubleClicked(int entry);
  void showMenu(int entry, QPoint globalPos);

  const config::Configuration& cfg_;
  const OrganizationTree& tree_;
  QWidget* owner_;
  ShelfHooks hooks_;
  FileList* files_;
  std::vector<bool> exists_;
};

}  // namespace ui
