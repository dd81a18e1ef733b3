// SPDX-License-Identifier: GPL-3.0-or-later
// A workbook stream as other programs write it, in a compound file of its
// own, read by the upload pass: every cell of every worksheet goes to a
// cell handler that touches all it is given. The pass must end with its
// cells or an error in the error cell, and the shared strings it built must
// all be readable.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/formats/biff_records.h"
#include "engine/formats/compound_file.h"
#include "engine/host/embedded_file_system.h"
#include "engine/host/engine_host.h"
#include "engine/errors.h"
#include "engine/host/paged_store.h"
#include "engine/cfb_builder.h"  // the test suite's writer of compound files
#include "fuzz_check.h"

using fuzzing::check;

namespace {

class Cells : public engine::CellHandler {
 public:
  void cell(std::uint16_t, std::uint16_t, const engine::CellValue& v) override {
    check(v.kind == engine::CellValue::kNumber || v.kind == engine::CellValue::kText ||
          v.kind == engine::CellValue::kBlank);
    for (char16_t c : v.text) sum_ += c;
    ++count_;
  }
  std::uint64_t sum_ = 0;
  std::uint64_t count_ = 0;
};

class Upload : public engine::OperationBody {
 public:
  explicit Upload(engine::Session& session) : session_(session) {}
  void run(engine::EmbeddedFileSystem& fs) override {
    engine::DocumentJob job;
    job.reportType = 1;
    auto doc = engine::openDocument(session_, fs, u"work_file", job);
    if (!doc) return;
    engine::RecordJob records;
    records.cells = &cells;
    engine::recordPass(*doc, records);
    for (std::uint32_t i = 0; i < records.strings.count() && i < 100000; ++i) cells.sum_ += records.strings.text(i).size();
    check(records.strings.text(records.strings.count()).empty());
  }
  Cells cells;

 private:
  engine::Session& session_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::uint8_t> arena(1 << 20);
  engine::EmbeddedFileSystem fs;
  engine::Session session(arena.data(), arena.size());
  const auto cfb = engine_testing::buildCfb({{u"Workbook", false, std::vector<std::uint8_t>(data, data + size)}});
  fs.put(u"work_file", cfb.bytes.data(), cfb.bytes.size());
  Upload body(session);
  session.runOperation(fs, *engine::operationInfo(1), body);
  return 0;
}
