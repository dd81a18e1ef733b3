// Feeds arbitrary bytes as the workbook stream of an uploaded attendance-
// settings or shift workbook through the whole upload reader, against a
// clock with users and a schedule. Whatever the bytes, the run ends with a
// code and leaves the clock data either untouched or fully written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/cfb_builder.h"  // tests/engine: an independent compound-file writer
#include "engine/clock_data.h"
#include "engine/engine_host.h"
#include "engine/readers/upload_failure.h"
#include "engine/report_operations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static std::vector<std::uint8_t> arena(std::size_t{1} << 20);
  engine::resetEngine();
  engine::setArena(arena.data(), arena.size());
  engine::setUploadToday(9000);
  TabroDeviceData clock;
  clock.clear();
  for (std::uint32_t slot = 0; slot < 20; ++slot) clockdata::putU32(clock.users.data() + slot * 20, slot + 1);
  clock.schedule[0] = 20;
  clock.schedule[1] = 6;
  clock.schedule[2] = 1;
  const std::vector<std::uint8_t> stream(data + 1, data + size);
  const auto file = engine_testing::buildCfb({{u"Workbook", false, stream}});
  engine::EmbeddedFileSystem fs;
  fs.put(u"work_file", file.bytes.data(), file.bytes.size());
  engine::bind(clock);
  const int code = (data[0] & 1) != 0 ? engine::uploadShiftSetting(fs) : engine::uploadAttendSetting(fs);
  if (code == 0 && engine::lastUploadFailure().problem != engine::UploadProblem::kNone) __builtin_trap();
  if (fs.names().size() > 1) __builtin_trap();
  return 0;
}
