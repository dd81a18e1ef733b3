#include "engine/reports/report_common.h"

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/compound_file.h"
#include "engine/engine_host.h"
#include "engine/errors.h"

namespace engine::reports {

namespace {

class DownloadBody : public OperationBody {
 public:
  DownloadBody(int reportType, SheetWriter& writer) : reportType_(reportType), writer_(writer) {}
  void run(EmbeddedFileSystem& fs) override {
    const CompressedTemplate* t = findTemplate(reportType_);
    if (t == nullptr || clockViews().settings == nullptr) {
      setError(kErrCannotOpen);  // no template or no clock data to report on
      return;
    }
    TemplateSource source(*t);
    DocumentJob job;
    job.reportType = reportType_;
    job.streamOfInterest = u"/Workbook";
    job.mainKind = BufferKind::kOrdinary;
    job.templateSource = &source;
    auto document = openDocument(fs, nullptr, job);
    if (!document) return;
    RecordJob records;
    records.sheets = &writer_;
    recordPass(*document, records);
    finalizeDocument(*document);
  }

 private:
  int reportType_;
  SheetWriter& writer_;
};

}  // namespace

int download(EmbeddedFileSystem& fs, int reportType, SheetWriter& writer) {
  DownloadBody body(reportType, writer);
  return runOperation(fs, *operationInfo(reportType), body);
}

void appendFirstBlock(RecordStream& out, const SheetBlocks& blocks, std::uint32_t lastRow) {
  const std::uint32_t at = out.position();
  appendBlock(out, blocks.blocks[0]);
  std::uint8_t rows[4];
  clockdata::putU32(rows, lastRow + 1);
  out.patch(at + blocks.dimensionsOffset + 8, rows, 4);
}

}  // namespace engine::reports
