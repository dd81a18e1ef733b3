// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the compound-file reader as an uploaded or
// earlier workbook, through a whole engine operation with a small arena, and
// writes the copy when reading succeeded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/errors.h"
#include "engine/formats/compound_file.h"
#include "engine/host/engine_host.h"

namespace {

class Copy : public engine::OperationBody {
 public:
  explicit Copy(engine::Session& session) : session_(session) {}
  engine::DocumentJob job;
  void run(engine::EmbeddedFileSystem& fs) override {
    auto doc = engine::openDocument(session_, fs, u"work_file", job);
    if (doc) engine::finalizeDocument(*doc);
  }

 private:
  engine::Session& session_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const int kTypes[] = {1, 2, 4, 6, 9, 11};
  static std::vector<std::uint8_t> arena(engine::kWorkAreaSize + 48 * 1024);
  engine::EmbeddedFileSystem fs;
  engine::Session session(arena.data(), arena.size());
  fs.put(u"work_file", data + 1, size - 1);
  Copy body(session);
  body.job.reportType = kTypes[data[0] % 6];
  if (body.job.reportType > 2) body.job.streamOfInterest = u"/Workbook";
  session.runOperation(fs, *engine::operationInfo(body.job.reportType), body);
  // Whatever happened, nothing but "work_file" may remain.
  if (fs.names().size() > 1) __builtin_trap();
  return 0;
}
