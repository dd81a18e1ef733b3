// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the attendance-settings and shift workbooks of the corpus clock and
// the corpus employee workbook into a folder, as downloads write them: the
// sources that scripts/rebuild-upload-corpus has spreadsheet programs edit
// and re-save.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/clock_data.h"
#include "engine/enroll_info.h"
#include "engine/host/engine_host.h"
#include "engine/report_operations.h"
#include "upload-corpus/corpus_clock.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: upload-corpus OUTPUT_FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  engine::Session session;
  struct Report {
    int (*entry)(engine::Session&, engine::EmbeddedFileSystem&, const engine::RunDates&);
    const char* name;
  } reports[] = {{&engine::downloadAttendSetting, "AttendSetting.xls"}, {&engine::downloadShiftSetting, "ShiftSetting.xls"}};
  for (const Report& r : reports) {
    TabroDeviceData data = upload_corpus::corpusClock();
    engine::EmbeddedFileSystem fs;
    session.bind(data);
    // The shift workbook's 31 days from the corpus's first day (a clock day).
    const engine::RunDates dates{{std::int64_t{upload_corpus::kStartDay} - 1, 31}, {2024, 8, 21}, 12, 0, 0};
    const int code = r.entry(session, fs, dates);
    if (code != 0) {
      std::fprintf(stderr, "upload-corpus: %s failed with %d\n", r.name, code);
      return 1;
    }
    std::ofstream out(folder / r.name, std::ios::binary);
    if (!fs.saveToStream(u"work_file", out)) {
      std::fprintf(stderr, "upload-corpus: cannot write %s\n", (folder / r.name).c_str());
      return 1;
    }
  }
  engine::EmbeddedFileSystem fs;
  const int code = engine::writeEnrollInfo(session, fs, upload_corpus::corpusEnrollWorkbook());
  std::ofstream out(folder / "EnrollInfo.xls", std::ios::binary);
  if (code != 0 || !fs.saveToStream(u"work_file", out)) {
    std::fprintf(stderr, "upload-corpus: EnrollInfo.xls failed with %d\n", code);
    return 1;
  }
  return 0;
}
