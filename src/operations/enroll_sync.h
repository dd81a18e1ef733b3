// SPDX-License-Identifier: GPL-3.0-or-later
// The employee synchronization: EnrollInfo.xls against every clock of a
// node at once.
//
//   no workbook yet:  clocks -> rows (one per employee, ID order) -> workbook
//   edited workbook:  workbook + clocks -> merged clocks -> refreshed workbook
//                     -> write phase sends each clock what changed
//
// How the sheet and the clocks merge:
//  1. The sheet decides name, department, privilege and the machines an
//     employee is enrolled on; the clocks keep the credentials (fingerprint
//     and face templates, card, password), which the sheet only shows.
//     A name, department, privilege or company name goes to the clocks only
//     when the user edited it: the workbook remembers what it showed, and a
//     row shows only the first clock's values where the clocks differ. An
//     edit goes to every clock holding the employee. Without that memory
//     (older workbooks) a value that any clock holding the employee has
//     counts as unedited. Employees the clocks disagree on are listed in the
//     result and in the workbook's notes column, never settled by guess.
//  2. A machine number added to an employee's list copies the employee with
//     every credential from the first clock of the node (organization order)
//     that holds the employee; differing credentials on other clocks are
//     named in the result.
//  3. An employee leaves a clock only when that clock's machine number was
//     in the list the workbook was written with and is no longer in the
//     sheet. Employees the sheet does not mention stay; without a record of
//     the written list nothing is removed, and the result says so.
//  4. A machine number that matches no clock of the node, or that two clocks
//     share, fails the run naming the cell; nothing is written.
//  5. Every clock's merged data must fit the clock (users, managers, super
//     managers, faces, fingerprints) before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/enroll_info.h"
#include "operations/download.h"

namespace operations {

// Limits of one clock besides its table sizes.
constexpr std::size_t kMaxManagers = 5;
constexpr std::size_t kMaxSuperManagers = 5;

struct EnrollClock {
  std::u16string name;  // as the organization names it
  const TabroDeviceData* fetched = nullptr;
  TabroDeviceData* working = nullptr;  // starts equal to fetched; receives the merge
};

struct EnrollClockChanges {
  std::u16string clock;
  std::uint32_t machine = 0;
  std::vector<std::uint32_t> added, updated, removed;  // user IDs
  std::size_t fingerprintsCopied = 0;
  std::size_t facesCopied = 0;
  bool company = false;  // the company name the sheet gives was set
  bool any() const { return !added.empty() || !updated.empty() || !removed.empty() || company; }
};

struct EnrollSyncResult {
  bool synchronized = false;  // false: a new workbook, no clock changed
  std::vector<EnrollClockChanges> clocks;
  // Clocks disagreeing on an employee or the company name, credentials left
  // behind, removals not done.
  std::vector<std::u16string> notes;
};

// Merges the sheet (nullptr: none yet) into the working copies and returns
// the rows of the workbook to write. allReached: every clock of the node was
// fetched; otherwise machine numbers of clocks not reached are kept as
// listed instead of failing. Throws InfoException (naming fileName and the
// cell or clock) when the sheet cannot go to the clocks; the working copies
// are then unspecified and must not be written.
engine::EnrollWorkbook mergeEnrollInfo(const std::vector<EnrollClock>& clocks, const engine::EnrollWorkbook* sheet,
                                       bool allReached, const std::u16string& fileName, EnrollSyncResult& result);

// The plan of the EnrollInfo button: fetch users, schedules, fingerprints
// and faces, merge, save the workbook, write the clocks. The result of the
// merge goes to `result` when given; its planned summary is the item's
// plannedSummary, for the question before the write phase.
DownloadPlan enrollInfoPlan(std::shared_ptr<EnrollSyncResult> result);

// The result's summary for the user is enrollSummary (outcome_texts.h).

}  // namespace operations
