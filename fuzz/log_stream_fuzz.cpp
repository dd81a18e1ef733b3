// SPDX-License-Identifier: GPL-3.0-or-later
// The "/GLOG" stream of a report from an earlier clock of the batch, as a
// workbook that went through other hands may carry it. The input gives the
// report period, a few users and punches of the bound clock, the chunk size
// the document reader delivers and then the stream. The pass must end with
// a result or an error in the error cell, and every punch it walks must be
// inside the widened period, ascending, for an employee it knows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/errors.h"
#include "engine/host/embedded_file_system.h"
#include "engine/host/engine_host.h"
#include "engine/log_pass.h"
#include "fuzz_check.h"

using fuzzing::check;

namespace {

TabroDeviceData& clockData() {
  static TabroDeviceData data;
  return data;
}

class Pass : public engine::OperationBody {
 public:
  Pass(engine::Session& session, std::uint32_t firstDay, std::uint32_t dayCount, std::uint32_t piece,
       const std::uint8_t* stream, std::size_t length)
      : session_(session),
        firstDay_(firstDay), dayCount_(dayCount), piece_(piece), stream_(stream), length_(length) {}

  void run(engine::EmbeddedFileSystem&) override {
    engine::LogPass pass(session_, firstDay_, dayCount_);
    for (std::uint32_t at = 0; at < length_;) {
      const auto n = static_cast<std::uint32_t>(length_ - at < piece_ ? length_ - at : piece_);
      if (!pass.chunk(at, stream_ + at, n)) break;
      at += n;
    }
    engine::ContentBuffer out;
    out.session = &session_;
    if (!session_.failed()) pass.finish(out);
    if (session_.failed()) return;
    check(pass.employeeCount() <= engine::LogPass::kMaxEmployees);
    const std::uint64_t low = firstDay_ >= 2 ? std::uint64_t{firstDay_ - 2} * 86400 : 0;
    const std::uint64_t high = (std::uint64_t{firstDay_} + dayCount_) * 86400;
    for (std::uint32_t i = 0; i < pass.employeeCount(); ++i) {
      engine::LogEmployee e;
      check(pass.employee(i, e));
      pass.startPunches(i);
      std::uint32_t times[7];
      std::uint64_t last = 0;
      bool first = true;
      while (const std::uint32_t n = pass.nextPunches(times, 7)) {
        check(n <= 7);
        for (std::uint32_t k = 0; k < n; ++k) {
          check(times[k] >= low && times[k] < high);
          check(first || times[k] > last);
          last = times[k];
          first = false;
        }
      }
    }
  }

 private:
  engine::Session& session_;
  std::uint32_t firstDay_, dayCount_, piece_;
  const std::uint8_t* stream_;
  std::size_t length_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::uint8_t> arena(1 << 20);
  fuzzing::Input in(data, size);
  const std::uint32_t firstDay = 8000 + in.u16() % 2048;
  const std::uint32_t dayCount = in.u8() % 40 + 1;
  const std::uint32_t piece = in.u16() % 4096 + 1;

  TabroDeviceData& clock = clockData();
  clock.clear();
  clock.logCapacity = 1000;
  for (unsigned slot = 0, users = in.u8() % 8; slot < users; ++slot) {
    const std::uint32_t id = in.u32();
    for (int b = 0; b < 4; ++b) clock.users[slot * clockdata::kUserSlotSize + b] = static_cast<std::uint8_t>(id >> 8 * b);
  }
  for (unsigned i = 0, punches = in.u8() % 64; i < punches; ++i) {
    const std::uint32_t time = (firstDay - 3) * 86400 + in.u32() % ((dayCount + 6) * 86400);
    const std::uint32_t id = in.u32();
    for (int b = 0; b < 4; ++b) {
      clock.attendanceLog.push_back(static_cast<std::uint8_t>(time >> 8 * b));
    }
    for (int b = 0; b < 4; ++b) clock.attendanceLog.push_back(static_cast<std::uint8_t>(id >> 8 * b));
  }
  std::size_t length = 0;
  const std::uint8_t* stream = in.rest(length);

  engine::EmbeddedFileSystem fs;
  engine::Session session(arena.data(), arena.size());
  session.bind(clock);
  Pass body(session, firstDay, dayCount, piece, stream, length);
  session.runOperation(fs, *engine::operationInfo(6), body);
  // Whatever happened, the run leaves nothing but its output behind.
  for (const auto& name : fs.names()) check(name == u"work_file");
  return 0;
}
