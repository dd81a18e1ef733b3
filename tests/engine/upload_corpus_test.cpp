// SPDX-License-Identifier: GPL-3.0-or-later
// Workbooks that LibreOffice Calc and gnumeric saved (tests/data/upload,
// rebuilt by scripts/rebuild-upload-corpus) upload with the same effect as
// the engine's own download, and their typed edits land where the user put
// them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "clockdata/tabro_device_data.h"
#include "engine/clock_data.h"
#include "engine/enroll_info.h"
#include "engine/enroll_rows.h"
#include "engine/errors.h"
#include "engine/readers/upload_failure.h"
#include "engine/report_operations.h"
#include "engine_fixture.h"
#include "upload-corpus/corpus_clock.h"

namespace engine {
namespace {

namespace cd = clockdata;
using upload_corpus::kStartDay;

const std::string kCorpus = VODUDE2R_UPLOAD_CORPUS;

class UploadCorpusTest : public engine_testing::EngineTest {
 protected:
  // The clock after uploading one corpus file.
  TabroDeviceData upload(const std::string& file, int (*reader)(Session&, EmbeddedFileSystem&, const RunDates&)) {
    std::ifstream in(kCorpus + "/" + file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    fs = EmbeddedFileSystem();
    EXPECT_TRUE(fs.loadFromStream(u"work_file", in));
    TabroDeviceData d = upload_corpus::corpusClock();
    session.bind(d);
    EXPECT_EQ(reader(session, fs, engine_testing::runDatesOn(kStartDay)), 0) << file << " " << cellName(session.lastUploadFailure().location);
    return d;
  }
  static std::uint8_t* row(TabroDeviceData& d, std::size_t slot) { return d.schedule.data() + 3 + 100 * slot; }
};

TEST_F(UploadCorpusTest, ReSavedAttendanceSettingsReadLikeOurs) {
  const TabroDeviceData ours = upload("AttendSetting.xls", &uploadAttendSetting);
  EXPECT_EQ(ours.settings, upload_corpus::corpusClock().settings);  // our own download goes back unchanged
  for (const char* program : {"libreoffice", "gnumeric"}) {
    SCOPED_TRACE(program);
    const std::string folder = std::string(program) + "/";
    EXPECT_EQ(upload(folder + "AttendSetting.xls", &uploadAttendSetting).settings, ours.settings);
    // B6 typed as 8:5, the first bell 10 seconds and on Saturdays too.
    TabroDeviceData expected = ours;
    std::uint8_t* s = expected.settings.data();
    const std::uint32_t w = cd::settings::segmentWord(s, 0, 0);
    cd::settings::setSegmentWord(s, 0, 0, cd::segment::encode(8 * 60 + 5, cd::segment::checkOutMinutes(w)));
    cd::settings::Bell bell = cd::settings::bell(s, 0);
    bell.seconds = 10;
    bell.weekdays |= 0x40;
    cd::settings::setBell(s, 0, bell);
    EXPECT_EQ(upload(folder + "AttendSetting-edited.xls", &uploadAttendSetting).settings, expected.settings);
  }
}

TEST_F(UploadCorpusTest, ReSavedShiftWorkbooksReadLikeOurs) {
  const TabroDeviceData ours = upload("ShiftSetting.xls", &uploadShiftSetting);
  for (const char* program : {"libreoffice", "gnumeric"}) {
    SCOPED_TRACE(program);
    const std::string folder = std::string(program) + "/";
    EXPECT_EQ(upload(folder + "ShiftSetting.xls", &uploadShiftSetting).schedule, ours.schedule);
    // Employee 1001 (slot 0): the eighth day shift 25; employee 1008
    // (slot 2): the second day cleared. The base is 62 days before today.
    TabroDeviceData expected = ours;
    row(expected, 0)[62 + 7] = 24;
    row(expected, 2)[62 + 1] = cd::kNoShift;
    EXPECT_EQ(upload(folder + "ShiftSetting-edited.xls", &uploadShiftSetting).schedule, expected.schedule);
  }
}

// The employee workbook: a re-save drops the "/ENROLL" stream, but the
// hidden column keeps every machine list, and the edits are read.
TEST_F(UploadCorpusTest, ReSavedEmployeeWorkbooksKeepTheirMemory) {
  const EnrollWorkbook source = upload_corpus::corpusEnrollWorkbook();
  std::map<std::uint32_t, std::vector<std::uint8_t>> lists;
  for (const EnrollEmployee& e : source.employees) lists[e.id] = e.machines;
  auto read = [&](const std::string& file) {
    std::ifstream in(kCorpus + "/" + file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    fs = EmbeddedFileSystem();
    EXPECT_TRUE(fs.loadFromStream(u"work_file", in));
    EnrollWorkbook w;
    EXPECT_EQ(readEnrollInfo(session, fs, w), 0) << file << " " << cellName(session.lastUploadFailure().location);
    return w;
  };
  auto expectRows = [](const EnrollWorkbook& got, const EnrollWorkbook& expected) {
    EXPECT_EQ(got.company, expected.company);
    ASSERT_EQ(got.employees.size(), expected.employees.size());
    for (std::size_t k = 0; k < expected.employees.size(); ++k) {
      const EnrollEmployee& a = expected.employees[k];
      const EnrollEmployee& b = got.employees[k];
      SCOPED_TRACE(a.id);
      engine_testing::expectSameEmployee(b, a);
    }
  };
  const EnrollWorkbook ours = read("EnrollInfo.xls");
  expectRows(ours, source);
  EXPECT_EQ(ours.written, lists);
  // Employee 1001 renamed and put on machines 1 and 2; employee 2001 typed
  // in below the table, with nothing remembered for it.
  EnrollWorkbook edited = source;
  edited.employees[0].name = u"张三丰";
  edited.employees[0].machines = {1, 2};
  EnrollEmployee added;
  added.id = 2001;
  added.name = u"新员工";
  added.machines = {3};
  edited.employees.push_back(added);
  for (const char* program : {"libreoffice", "gnumeric"}) {
    SCOPED_TRACE(program);
    const std::string folder = std::string(program) + "/";
    const EnrollWorkbook plain = read(folder + "EnrollInfo.xls");
    expectRows(plain, source);
    EXPECT_EQ(plain.written, lists);
    const EnrollWorkbook changed = read(folder + "EnrollInfo-edited.xls");
    expectRows(changed, edited);
    EXPECT_EQ(changed.written, lists);
    EXPECT_EQ(changed.employees.back().row, 19);
  }
}

}  // namespace
}  // namespace engine
