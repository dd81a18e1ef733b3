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
// in a hidden column of the sheet (kept by such a re-save).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/embedded_file_system.h"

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

struct EnrollWorkbook {
  std::u16string company;  // at most 22 characters
  std::vector<EnrollEmployee> employees;  // in sheet order
  // Reading: the machine list each employee was last written with, by user
  // ID, from the "/ENROLL" stream or the hidden column; an employee without
  // an entry has no known earlier list. Writing: ignored (each employee's
  // current machines are remembered).
  std::map<std::uint32_t, std::vector<std::uint8_t>> written;
};

// Writes the workbook into "work_file", replacing what was there: the
// employees in the given order (100 blank rows when there are none), then
// the remembered machine lists. 0, or the engine error: kErrTooManyEmployees
// past 2000 employees, kErrCanceled.
int writeEnrollInfo(EmbeddedFileSystem& fs, const EnrollWorkbook& workbook);

// Reads the edited workbook in "work_file". Checks every row before it
// returns; on failure 0 is not returned, `workbook` is unspecified and
// lastUploadFailure() names the cell (kErrNotWorkbook, kErrBadCell,
// kErrDuplicateId, kErrTooManyEmployees, kErrCanceled).
int readEnrollInfo(EmbeddedFileSystem& fs, EnrollWorkbook& workbook);

}  // namespace engine
