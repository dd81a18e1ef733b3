// SPDX-License-Identifier: GPL-3.0-or-later
// The employee information workbook (EnrollInfo.xls): one row per employee
// with the machine numbers of the clocks the employee is enrolled on, the
// privilege and which credentials each has.
//
// The engine only writes and reads the sheet; which clock gets which
// employee is decided by the caller over all clocks of a node at once
// (operations/enroll_sync.h), because a row speaks about several clocks.
//
// The workbook remembers, per employee, the machine list it was written
// with, so that a later synchronization can tell a machine number the user
// removed from one that was never listed. That memory is kept twice: in the
// "/ENROLL" stream (lost when a spreadsheet program re-saves the file) and
// in a hidden column of the sheet (kept by such a re-save). The hidden
// column also remembers the name, department and privilege each row showed
// and the company name, so that only what the user edited goes to the
// clocks: a row shows one clock's values even when the clocks differ.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/host/embedded_file_system.h"
#include "engine/session.h"

namespace engine {

enum class Privilege : std::uint8_t { kEmployee = 0, kManager = 1, kSuperManager = 2 };
// The privilege column's texts, by Privilege.
inline constexpr const char16_t* kPrivilegeTexts[] = {u"员工", u"管理员", u"超级管理员"};

struct EnrollEmployee {
  std::uint32_t id = 0;  // 1..99999999
  std::u16string name;        // at most 4 characters
  std::u16string department;  // at most 4 characters
  std::vector<std::uint8_t> machines;  // machine numbers 1..255 in the listed order, at most 10, no repeats
  Privilege privilege = Privilege::kEmployee;
  // Shown only: the clocks are the authority for credentials.
  bool face = false;
  unsigned fingerprints = 0;  // 0..10
  bool card = false;
  bool password = false;
  std::u16string note1, note2;  // the user's own columns, carried over
  // Writing only: how the clocks differ for this employee. It goes into the
  // cell of note2, on a line of its own after the user's text that starts
  // with kEnrollConflictMark; the reader leaves that line out of note2, as
  // the next workbook writes it afresh.
  std::u16string conflict;
  // The sheet row (0-based) the reader found the employee in; ignored by
  // the writer.
  std::uint16_t row = 0;
};

constexpr std::size_t kEnrollNameLength = 4;
constexpr std::size_t kEnrollCompanyLength = 22;
constexpr std::size_t kEnrollMaxMachines = 10;
constexpr std::size_t kEnrollMaxEmployees = 2000;
// Sheet layout the caller needs for its own messages (0-based).
constexpr std::uint16_t kEnrollFirstRow = 4;
constexpr std::uint16_t kEnrollMachineColumn = 3;
constexpr char16_t kEnrollConflictMark = u'※';

// What a row showed when the workbook was written: the fields the user may
// change and the clocks may disagree on.
struct EnrollShown {
  std::u16string name;
  std::u16string department;
  Privilege privilege = Privilege::kEmployee;
  bool operator==(const EnrollShown&) const = default;
};

struct EnrollWorkbook {
  std::u16string company;  // at most 22 characters
  std::vector<EnrollEmployee> employees;  // in sheet order
  // Reading: the machine list each employee was last written with, by user
  // ID, from the "/ENROLL" stream or the hidden column; an employee without
  // an entry has no known earlier list. Writing: ignored (each employee's
  // current machines are remembered).
  std::map<std::uint32_t, std::vector<std::uint8_t>> written;
  // Reading: what each employee's row showed when the workbook was written,
  // by user ID, from the hidden column; workbooks written before it was kept
  // have no entries. Writing: ignored (each row's values are remembered).
  std::map<std::uint32_t, EnrollShown> shown;
  // Reading: the company name the workbook was written with, when the
  // hidden column keeps it. Writing: ignored.
  std::optional<std::u16string> writtenCompany;
};

// Writes the workbook into "work_file", replacing what was there: the
// employees in the given order (100 blank rows when there are none), then
// the remembered machine lists and values. 0, or the engine error: kErrTooManyEmployees
// past 2000 employees, kErrCanceled.
int writeEnrollInfo(Session& session, EmbeddedFileSystem& fs, const EnrollWorkbook& workbook);

// Reads the edited workbook in "work_file". Checks every row before it
// returns; on failure 0 is not returned, `workbook` is unspecified and
// the session's lastUploadFailure() names the cell (kErrNotWorkbook, kErrBadCell,
// kErrDuplicateId, kErrTooManyEmployees, kErrCanceled).
int readEnrollInfo(Session& session, EmbeddedFileSystem& fs, EnrollWorkbook& workbook);

}  // namespace engine
