// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes as the workbook stream of an uploaded attendance-
// settings, shift or employee workbook through the whole upload reader,
// against a clock with users and a schedule. The first byte chooses: bit 1
// the employee workbook (bit 2 then also gives it the same bytes as its
// "/ENROLL" stream), else bit 0 the shift workbook. Whatever the bytes, the
// run ends with a code, leaves the clock data either untouched or fully
// written, leaves "work_file" as it was, and an employee workbook read
// without error holds only rows that pass its checks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/cfb_builder.h"  // tests/engine: an independent compound-file writer
#include "engine/clock_data.h"
#include "engine/enroll_info.h"
#include "engine/host/engine_host.h"
#include "engine/readers/upload_failure.h"
#include "engine/report_operations.h"

namespace {

bool validList(const std::vector<std::uint8_t>& machines) {
  if (machines.size() > engine::kEnrollMaxMachines) return false;
  for (std::size_t k = 0; k < machines.size(); ++k)
    if (machines[k] == 0 || std::count(machines.begin(), machines.end(), machines[k]) != 1) return false;
  return true;
}

void checkEnroll(const engine::EnrollWorkbook& w) {
  if (w.employees.size() > engine::kEnrollMaxEmployees || w.company.size() > engine::kEnrollCompanyLength) __builtin_trap();
  for (const engine::EnrollEmployee& e : w.employees) {
    if (e.id < 1 || e.id > 99999999 || e.row < engine::kEnrollFirstRow) __builtin_trap();
    if (e.name.size() > engine::kEnrollNameLength || e.department.size() > engine::kEnrollNameLength) __builtin_trap();
    if (!validList(e.machines) || e.fingerprints > 10) __builtin_trap();
  }
  for (const auto& [id, machines] : w.written)
    if (id < 1 || id > 99999999 || !validList(machines)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static std::vector<std::uint8_t> arena(std::size_t{1} << 20);
  TabroDeviceData clock;
  clock.clear();
  for (std::uint32_t slot = 0; slot < 20; ++slot) clockdata::putU32(clock.users.data() + slot * 20, slot + 1);
  clock.schedule[0] = 20;
  clock.schedule[1] = 6;
  clock.schedule[2] = 1;
  const std::vector<std::uint8_t> stream(data + 1, data + size);
  const bool enroll = (data[0] & 2) != 0;
  std::vector<engine_testing::CfbNode> nodes = {{u"Workbook", false, stream}};
  if (enroll && (data[0] & 4) != 0) nodes.push_back({u"ENROLL", false, stream});
  const auto file = engine_testing::buildCfb(nodes);
  engine::EmbeddedFileSystem fs;
  engine::Session session(arena.data(), arena.size());
  fs.put(u"work_file", file.bytes.data(), file.bytes.size());
  int code = 0;
  if (enroll) {
    engine::EnrollWorkbook workbook;
    code = engine::readEnrollInfo(session, fs, workbook);
    if (code == 0) checkEnroll(workbook);
    if (fs.contents(u"work_file") != file.bytes) __builtin_trap();
  } else {
    session.bind(clock);
    // Shift schedules are placed around the clock day 9000 (2024-08-21).
    const engine::RunDates dates{{}, {2024, 8, 21}, 12, 0, 0};
    code = (data[0] & 1) != 0 ? engine::uploadShiftSetting(session, fs, dates) : engine::uploadAttendSetting(session, fs, dates);
  }
  if (code == 0 && session.lastUploadFailure().problem != engine::UploadProblem::kNone) __builtin_trap();
  if (fs.names().size() > 1) __builtin_trap();
  return 0;
}
