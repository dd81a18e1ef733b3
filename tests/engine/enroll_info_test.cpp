// SPDX-License-Identifier: GPL-3.0-or-later
// The employee information workbook: what the writer puts in the cells, the
// hidden column and the "/ENROLL" stream (read back with xlrd and olefile),
// the reader's checks on hand-made sheets, and the machine lists and values
// it remembers from the stream or the hidden column, also after a re-save
// by another program and in workbooks written before the values were kept.
#include "engine/enroll_info.h"
#include "engine/enroll_rows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/readers/upload_failure.h"
#include "engine_fixture.h"
#include "support/temp_dir.h"
#include "upload_workbook.h"
#include "xls_probe.h"

namespace engine {
namespace {

using engine_testing::kXlBlank;
using engine_testing::kXlNumber;
using engine_testing::kXlText;
using engine_testing::UploadSheetDef;
using engine_testing::XlrdBook;
using engine_testing::XlrdCell;

// xlrd reports every number as a float, so a number cell is compared by its text with ".0" added
// (1001 becomes "1001.0"). A blank cell's value prints as an empty quoted string.
XlrdCell number(long long n) { return {kXlNumber, std::to_string(n) + ".0"}; }
XlrdCell text(const std::string& s) { return {kXlText, s}; }
XlrdCell blank() { return {kXlBlank, "''"}; }

EnrollEmployee employee(std::uint32_t id, std::u16string name, std::vector<std::uint8_t> machines,
                        Privilege privilege = Privilege::kEmployee) {
  EnrollEmployee e;
  e.id = id;
  e.name = std::move(name);
  e.machines = std::move(machines);
  e.privilege = privilege;
  return e;
}

// Covers a super manager with every credential, a note and a conflict; a manager with no machines
// and a 200-character second note; and the largest eight-digit ID with no name and ten machines
// led by 255.
EnrollWorkbook sampleWorkbook() {
  EnrollWorkbook w;
  w.company = u"东莞市德沃科技有限公司";
  EnrollEmployee a = employee(1001, u"张三", {1, 3}, Privilege::kSuperManager);
  a.department = u"研发部";
  a.face = true;
  a.fingerprints = 2;
  a.password = true;
  a.note1 = u"早班";
  a.conflict = u"name '张三' on machine 1, '张珊' on machine 3";
  EnrollEmployee b = employee(1002, u"李四", {}, Privilege::kManager);
  b.card = true;
  b.note2 = std::u16string(200, u'注');  // longer than a short label holds
  EnrollEmployee c = employee(99999999, u"", {255, 2, 17, 4, 5, 6, 7, 8, 9, 10});
  w.employees = {a, b, c};
  return w;
}

class EnrollInfoTest : public engine_testing::EngineTest {
 protected:
  // Writes work_file to a real file in the temporary directory so that the Python readers can open
  // it.
  std::filesystem::path save(const std::string& name) {
    const auto path = dir.path() / name;
    std::ofstream out(path, std::ios::binary);
    EXPECT_TRUE(fs.saveToStream(u"work_file", out));
    return path;
  }
  // The hidden state of each column that has a COLINFO record, as "first-last:hidden".
  std::string hiddenColumns(const std::filesystem::path& file) {
    // xlrd fills colinfo_map only when formatting_info is on.
    return engine_testing::runPython(
        "import sys, xlrd\n"
        "b = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
        "m = b.sheet_by_index(0).colinfo_map\n"
        "print(' '.join('%d:%d' % (c, m[c].hidden) for c in sorted(m)))\n",
        file);
  }
  // olefile prints the stream as one line of hex; the loop turns each pair of digits into a byte
  // and stops at the newline.
  std::vector<std::uint8_t> stream(const std::filesystem::path& file, const std::string& name) {
    const std::string hex = engine_testing::runPython(
        "import olefile, sys\nprint(olefile.OleFileIO(sys.argv[1]).openstream('" + name + "').read().hex())\n", file);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }
  // rfind at position 0 tests for a prefix, so any name that starts with xlspage fails the check.
  void expectNoLeftovers() {
    for (const auto& n : fs.names()) EXPECT_EQ(n.rfind(u"xlspage", 0), std::u16string::npos);
  }
  void putWorkbook(const std::vector<std::uint8_t>& bytes) { fs.put(u"work_file", bytes.data(), bytes.size()); }
  testing_support::TempDir dir;
};

TEST_F(EnrollInfoTest, WriterFillsTheSheetTheHiddenColumnAndTheStream) {
  EnrollWorkbook w = sampleWorkbook();
  w.company += u"多出来的字";  // cut at 22 characters
  ASSERT_EQ(writeEnrollInfo(session, fs, w), 0);
  expectNoLeftovers();
  const auto path = save("EnrollInfo.xls");
  const XlrdBook book = engine_testing::readWithXlrd(path);
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].name, "员工信息表");
  const auto& cells = book.sheets[0].cells;
  auto at = [&](int r, int c) {
    const auto it = cells.find({r, c});
    return it == cells.end() ? XlrdCell{0, "(none)"} : it->second;
  };
  // Row 0 holds the marker and the title, and row 2 holds the label in A and the company in C.
  // Hidden column L, index 11, repeats the company as "company:" plus the name.
  EXPECT_EQ(at(0, 0), text("dravo_tabro-v1.0"));
  EXPECT_EQ(at(0, 1), text("         员 工 信 息 表"));
  EXPECT_EQ(at(2, 0), text("公司名"));
  EXPECT_EQ(at(2, 2), text("东莞市德沃科技有限公司多出来的字"));
  EXPECT_EQ(at(2, 11), text("company:东莞市德沃科技有限公司多出来的字"));
  EXPECT_EQ(book.sharedStrings.at(1), "dravo_tabro-v1.0");
  const char* const headers[] = {"员工号*", "姓名*", "所属部门", "注册机号*", "管理权限", "人脸", "指纹", "卡", "密码", "备注1", "备注2"};
  for (int c = 0; c < 11; ++c) EXPECT_EQ(at(3, c), text(headers[c])) << c;
  // The hidden cell of a row holds the ID and the machine list, then the privilege as a number (2
  // super manager, 1 manager, 0 employee), then the name and the department, each as a character
  // count, a colon and the text. A row with a conflict ends in ※, and its second note shows ※
  // followed by the conflict. "/" marks face, card and password present, and fingerprints are a
  // number, 0 when there are none.
  const std::vector<std::vector<XlrdCell>> rows = {
      {number(1001), text("张三"), text("研发部"), text("1, 3"), text("超级管理员"), text("/"), number(2), blank(), text("/"),
       text("早班"), text("※name '张三' on machine 1, '张珊' on machine 3"), text("1001:1,3;2;2:张三;3:研发部;※")},
      {number(1002), text("李四"), blank(), blank(), text("管理员"), blank(), number(0), text("/"), blank(), blank(),
       text(engine_testing::utf8(std::u16string(200, u'注'))), text("1002:;1;2:李四;0:")},
      {number(99999999), blank(), blank(), text("255, 2, 17, 4, 5, 6, 7, 8, 9, 10"), text("员工"), blank(), number(0), blank(),
       blank(), blank(), blank(), text("99999999:255,2,17,4,5,6,7,8,9,10;0;0:;0:")},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 12; ++c) EXPECT_EQ(at(4 + r, c), rows[r][c]) << r << "," << c;
  // With employees present the sheet stops at the last employee's row, 6, and adds no blank rows.
  EXPECT_EQ(cells.rbegin()->first.first, 6);
  // Columns A to K are shown; only L, which holds the remembered values, is hidden.
  EXPECT_EQ(hiddenColumns(path), "0:0 1:0 2:0 3:0 4:0 5:0 6:0 7:0 8:0 9:0 10:0 11:1\n");

  // The stream holds one 18-byte record per employee: a little-endian 4-byte ID (1001 is E9 03 00
  // 00, 99999999 is FF E0 F5 05), a machine count and up to ten machine numbers, then zeros. After
  // the last record the stream is filled with 0xFF up to 4096 bytes.
  const std::vector<std::uint8_t> records = stream(path, "ENROLL");
  ASSERT_EQ(records.size(), 4096u);
  const std::vector<std::uint8_t> first = {0xE9, 0x03, 0, 0, 2, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(records.begin(), records.begin() + 18), first);
  const std::vector<std::uint8_t> second = {0xEA, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(records.begin() + 18, records.begin() + 36), second);
  const std::vector<std::uint8_t> third = {0xFF, 0xE0, 0xF5, 0x05, 10, 255, 2, 17, 4, 5, 6, 7, 8, 9, 10, 0, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(records.begin() + 36, records.begin() + 54), third);
  EXPECT_TRUE(std::all_of(records.begin() + 54, records.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

// Without employees the sheet gets 100 blank rows, 4 to 103, in columns A to K, and the stream is
// nothing but 0xFF.
TEST_F(EnrollInfoTest, WithoutEmployeesHundredBlankRows) {
  EnrollWorkbook w;
  ASSERT_EQ(writeEnrollInfo(session, fs, w), 0);
  const auto path = save("empty.xls");
  const XlrdBook book = engine_testing::readWithXlrd(path);
  ASSERT_EQ(book.error, "");
  const auto& cells = book.sheets.at(0).cells;
  for (int r = 4; r < 104; ++r)
    for (int c = 0; c < 11; ++c) ASSERT_EQ(cells.count({r, c}), 1u) << r << "," << c;
  EXPECT_EQ(cells.rbegin()->first.first, 103);
  for (const auto& [at, cell] : cells)
    if (at.first >= 4) {
      EXPECT_EQ(cell.type, kXlBlank);
    }
  const std::vector<std::uint8_t> records = stream(path, "ENROLL");
  EXPECT_EQ(records, std::vector<std::uint8_t>(4096, 0xFF));
  // And it reads back as a workbook without employees.
  EnrollWorkbook read;
  ASSERT_EQ(readEnrollInfo(session, fs, read), 0);
  EXPECT_TRUE(read.employees.empty());
  EXPECT_TRUE(read.written.empty());
  EXPECT_EQ(read.company, u"");
}

// 2001 employees are refused with kErrTooManyEmployees before anything replaces the earlier three
// bytes. The machine number k % 255 + 1 stays within 1 to 255.
TEST_F(EnrollInfoTest, AtMostTwoThousandEmployees) {
  const std::uint8_t earlier[] = {1, 2, 3};
  fs.put(u"work_file", earlier, sizeof earlier);
  EnrollWorkbook w;
  for (std::uint32_t k = 0; k < 2001; ++k) w.employees.push_back(employee(k + 1, u"", {static_cast<std::uint8_t>(k % 255 + 1)}));
  EXPECT_EQ(writeEnrollInfo(session, fs, w), kErrTooManyEmployees);
  EXPECT_EQ(fs.contents(u"work_file"), std::vector<std::uint8_t>(earlier, earlier + 3));
  expectNoLeftovers();

  // 2000 fill more than the stream's 4096 bytes and read back in full.
  w.employees.pop_back();
  ASSERT_EQ(writeEnrollInfo(session, fs, w), 0);
  // 2000 records take 36000 bytes, more than the 4096-byte minimum, so the stream is exactly that
  // long and has no 0xFF filler.
  EXPECT_EQ(stream(save("full.xls"), "ENROLL").size(), 2000u * 18);
  EnrollWorkbook read;
  ASSERT_EQ(readEnrollInfo(session, fs, read), 0);
  ASSERT_EQ(read.employees.size(), 2000u);
  EXPECT_EQ(read.written.size(), 2000u);
  // Employee 2000 came from k = 1999 and got machine 1999 % 255 + 1 = 215, which equals 2000 %
  // 255.
  EXPECT_EQ(read.written.at(2000), (std::vector<std::uint8_t>{2000 % 255}));
}

// Reading replaces the stale company and leaves work_file unchanged. Employees come back from row
// 4 on, and their lists and shown values are keyed by ID.
TEST_F(EnrollInfoTest, RoundTripGivesTheSameRowsAndRemembersTheLists) {
  const EnrollWorkbook w = sampleWorkbook();
  ASSERT_EQ(writeEnrollInfo(session, fs, w), 0);
  const std::vector<std::uint8_t> written = fs.contents(u"work_file");
  EnrollWorkbook read;
  read.company = u"stale";
  ASSERT_EQ(readEnrollInfo(session, fs, read), 0);
  EXPECT_EQ(fs.contents(u"work_file"), written);  // only read
  expectNoLeftovers();
  EXPECT_EQ(read.company, w.company);
  ASSERT_EQ(read.employees.size(), w.employees.size());
  for (std::size_t k = 0; k < w.employees.size(); ++k) {
    SCOPED_TRACE(k);
    const EnrollEmployee& a = w.employees[k];
    const EnrollEmployee& b = read.employees[k];
    engine_testing::expectSameEmployee(b, a);
    EXPECT_EQ(b.row, 4 + k);
    EXPECT_EQ(read.written.at(a.id), a.machines);
    EXPECT_EQ(read.shown.at(a.id), (EnrollShown{a.name, a.department, a.privilege}));
  }
  EXPECT_EQ(read.written.size(), 3u);
  EXPECT_EQ(read.shown.size(), 3u);
  EXPECT_EQ(read.writtenCompany, w.company);
  ASSERT_FALSE(ui.statuses.empty());
  EXPECT_EQ(ui.statuses.front().caption, u"员工信息同步");
  EXPECT_EQ(ui.statuses.back().percent, 100);
}

// A sheet with the marker and employee 1001 on machines 1 and 3.
UploadSheetDef baseSheet() {
  // Row 0 holds the marker, C3 the company, and row 4 (spreadsheet row 5) the one employee.
  UploadSheetDef s;
  s.text(0, 0, u"dravo_tabro-v1.0");
  s.text(2, 2, u"公司");
  s.number(4, 0, 1001);
  s.text(4, 1, u"张三");
  s.text(4, 3, u"1, 3");
  return s;
}

// Each case edits the base sheet, which also gets ID 1003 at A8. The case then checks the code,
// the problem and the cell in A1 style, where row index 5 of column 0 is A6. A failed read changes
// nothing in work_file and leaves no page file. In the duplicate case, " 1001 " replaces 1003 and
// matches 1001 once its blanks are dropped. In the last case, E5 fails before A6 because the rows
// are checked in order.
TEST_F(EnrollInfoTest, ReaderChecksEveryCell) {
  struct Case {
    const char* what;
    std::function<void(UploadSheetDef&)> edit;
    int code;
    UploadProblem problem;
    const char* cell;
  };
  const std::u16string eleven = u"1,2,3,4,5,6,7,8,9,10,11";
  const Case cases[] = {
      {"marker with a trailing blank", [](UploadSheetDef& s) { s.text(0, 0, u"dravo_tabro-v1.0 "); }, kErrNotWorkbook,
       UploadProblem::kMarker, "A1"},
      {"company of 23 characters", [](UploadSheetDef& s) { s.text(2, 2, std::u16string(23, u'公')); }, kErrBadCell,
       UploadProblem::kCompanyName, "C3"},
      {"ID 0", [](UploadSheetDef& s) { s.number(5, 0, 0); }, kErrBadCell, UploadProblem::kUserId, "A6"},
      {"ID 100000000", [](UploadSheetDef& s) { s.number(5, 0, 100000000); }, kErrBadCell, UploadProblem::kUserId, "A6"},
      {"ID 12.5", [](UploadSheetDef& s) { s.number(5, 0, 12.5); }, kErrBadCell, UploadProblem::kUserId, "A6"},
      {"ID text 12a", [](UploadSheetDef& s) { s.text(5, 0, u"12a"); }, kErrBadCell, UploadProblem::kUserId, "A6"},
      {"ID text abc", [](UploadSheetDef& s) { s.text(5, 0, u"abc"); }, kErrBadCell, UploadProblem::kUserId, "A6"},
      {"duplicate ID as text", [](UploadSheetDef& s) { s.text(7, 0, u" 1001 "); }, kErrDuplicateId, UploadProblem::kDuplicateId,
       "A8"},
      {"name of 5 characters", [](UploadSheetDef& s) { s.text(4, 1, u"欧阳大少爷"); }, kErrBadCell, UploadProblem::kName, "B5"},
      {"department of 5 digits", [](UploadSheetDef& s) { s.number(4, 2, 12345); }, kErrBadCell, UploadProblem::kDepartment,
       "C5"},
      {"machine 0", [](UploadSheetDef& s) { s.text(4, 3, u"0"); }, kErrBadCell, UploadProblem::kMachineNumbers, "D5"},
      {"machine 256", [](UploadSheetDef& s) { s.text(4, 3, u"1, 256"); }, kErrBadCell, UploadProblem::kMachineNumbers, "D5"},
      {"machine number 300", [](UploadSheetDef& s) { s.number(4, 3, 300); }, kErrBadCell, UploadProblem::kMachineNumbers, "D5"},
      {"machine number 2.5", [](UploadSheetDef& s) { s.number(4, 3, 2.5); }, kErrBadCell, UploadProblem::kMachineNumbers, "D5"},
      {"eleven machines", [&](UploadSheetDef& s) { s.text(4, 3, eleven); }, kErrBadCell, UploadProblem::kMachineNumbers, "D5"},
      {"machines without a digit", [](UploadSheetDef& s) { s.text(4, 3, u"abc"); }, kErrBadCell, UploadProblem::kMachineNumbers,
       "D5"},
      {"privilege boss", [](UploadSheetDef& s) { s.text(4, 4, u"boss"); }, kErrBadCell, UploadProblem::kPrivilege, "E5"},
      {"privilege as a number", [](UploadSheetDef& s) { s.number(4, 4, 1); }, kErrBadCell, UploadProblem::kPrivilege, "E5"},
      {"first failure wins", [](UploadSheetDef& s) { s.text(4, 4, u"boss"), s.text(5, 0, u"x"); }, kErrBadCell,
       UploadProblem::kPrivilege, "E5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UploadSheetDef s = baseSheet();
    s.number(7, 0, 1003);
    c.edit(s);
    putWorkbook(engine_testing::uploadWorkbook({s}));
    const std::vector<std::uint8_t> before = fs.contents(u"work_file");
    EnrollWorkbook w;
    EXPECT_EQ(readEnrollInfo(session, fs, w), c.code);
    EXPECT_EQ(session.lastUploadFailure().problem, c.problem);
    EXPECT_EQ(cellName(session.lastUploadFailure().location), c.cell);
    EXPECT_EQ(fs.contents(u"work_file"), before);
    expectNoLeftovers();
  }

  // The base row plus 2000 more make 2001 employees. The failure names A2005, the row of the
  // 2001st (index 2004).
  UploadSheetDef many = baseSheet();
  for (int k = 1; k < 2001; ++k) many.number(4 + k, 0, 5000 + k);
  putWorkbook(engine_testing::uploadWorkbook({many}));
  EnrollWorkbook w;
  EXPECT_EQ(readEnrollInfo(session, fs, w), kErrTooManyEmployees);
  EXPECT_EQ(session.lastUploadFailure().problem, UploadProblem::kTooManyEmployees);
  EXPECT_EQ(cellName(session.lastUploadFailure().location), "A2005");
}

TEST_F(EnrollInfoTest, ReaderAcceptsWhatAUserTypes) {
  struct Case {
    const char* what;
    std::function<void(UploadSheetDef&)> edit;
    std::function<void(const EnrollEmployee&)> check;
  };
  using V = std::vector<std::uint8_t>;
  // Separators may mix, and repeats are dropped before the count of ten is checked: twelve entries
  // leave only 3, 1 and 2, in first-seen order. Blanks inside a privilege are ignored, and a blank
  // privilege means an employee. A number in a text column is read as its shortest decimal text.
  // Fingerprint values the reader cannot take give 0 rather than a failure.
  const Case cases[] = {
      {"machines 1, 3", [](UploadSheetDef&) {}, [](const EnrollEmployee& e) { EXPECT_EQ(e.machines, (V{1, 3})); }},
      {"machines with any separators", [](UploadSheetDef& s) { s.text(4, 3, u"1;3；5 、 7"); },
       [](const EnrollEmployee& e) { EXPECT_EQ(e.machines, (V{1, 3, 5, 7})); }},
      {"repeats dropped in order", [](UploadSheetDef& s) { s.text(4, 3, u"3,1,3,1,2,1,1,1,1,1,1,1"); },
       [](const EnrollEmployee& e) { EXPECT_EQ(e.machines, (V{3, 1, 2})); }},
      {"ten machines", [](UploadSheetDef& s) { s.text(4, 3, u"10 9 8 7 6 5 4 3 2 255"); },
       [](const EnrollEmployee& e) { EXPECT_EQ(e.machines.size(), 10u); }},
      {"machine as a number", [](UploadSheetDef& s) { s.number(4, 3, 2); },
       [](const EnrollEmployee& e) { EXPECT_EQ(e.machines, (V{2})); }},
      {"machines blank", [](UploadSheetDef& s) { s.blank(4, 3); }, [](const EnrollEmployee& e) { EXPECT_TRUE(e.machines.empty()); }},
      {"privilege with blanks", [](UploadSheetDef& s) { s.text(4, 4, u" 管 理 员 "); },
       [](const EnrollEmployee& e) { EXPECT_EQ(e.privilege, Privilege::kManager); }},
      {"super manager", [](UploadSheetDef& s) { s.text(4, 4, u"超级管理员"); },
       [](const EnrollEmployee& e) { EXPECT_EQ(e.privilege, Privilege::kSuperManager); }},
      {"privilege blank", [](UploadSheetDef& s) { s.text(4, 4, u""); },
       [](const EnrollEmployee& e) { EXPECT_EQ(e.privilege, Privilege::kEmployee); }},
      {"ID as text", [](UploadSheetDef& s) { s.text(4, 0, u"1001"); }, [](const EnrollEmployee& e) { EXPECT_EQ(e.id, 1001u); }},
      {"name and notes from numbers", [](UploadSheetDef& s) { s.number(4, 1, 1234), s.number(4, 9, 2.5), s.number(4, 10, 0.1); },
       [](const EnrollEmployee& e) {
         EXPECT_EQ(e.name, u"1234");
         EXPECT_EQ(e.note1, u"2.5");
         EXPECT_EQ(e.note2, u"0.1");
       }},
      {"credentials shown", [](UploadSheetDef& s) { s.text(4, 5, u"/"), s.text(4, 6, u"3"), s.text(4, 7, u"x"), s.text(4, 8, u"/"); },
       [](const EnrollEmployee& e) {
         EXPECT_TRUE(e.face);
         EXPECT_EQ(e.fingerprints, 3u);
         EXPECT_TRUE(e.card);
         EXPECT_TRUE(e.password);
       }},
      {"credentials never fail", [](UploadSheetDef& s) { s.text(4, 6, u"many"), s.number(4, 6, 99); },
       [](const EnrollEmployee& e) { EXPECT_EQ(e.fingerprints, 0u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UploadSheetDef s = baseSheet();
    c.edit(s);
    putWorkbook(engine_testing::uploadWorkbook({s}));
    EnrollWorkbook w;
    ASSERT_EQ(readEnrollInfo(session, fs, w), 0) << cellName(session.lastUploadFailure().location);
    ASSERT_EQ(w.employees.size(), 1u);
    c.check(w.employees[0]);
  }

  // A row without an ID is passed over whatever else it holds; rows typed
  // far below the table count.
  UploadSheetDef s = baseSheet();
  // Row index 5 has no ID, so its long name, machine 999 and privilege "boss" raise no failure.
  // Row index 300, far below the table, still counts as an employee.
  s.text(5, 1, u"没有工号的名字太长了");
  s.text(5, 3, u"999");
  s.text(5, 4, u"boss");
  s.number(300, 0, 7);
  s.text(300, 3, u"4");
  putWorkbook(engine_testing::uploadWorkbook({s}));
  EnrollWorkbook w;
  ASSERT_EQ(readEnrollInfo(session, fs, w), 0);
  ASSERT_EQ(w.employees.size(), 2u);
  EXPECT_EQ(w.employees[1].id, 7u);
  EXPECT_EQ(w.employees[1].row, 300);
  EXPECT_EQ(w.employees[1].machines, (std::vector<std::uint8_t>{4}));
  EXPECT_EQ(w.company, u"公司");
  EXPECT_TRUE(w.written.empty());  // nothing remembered: no hidden cells, no stream
}

// Builds a stream in the writer's layout, with the ID copied in host byte order. The max() keeps
// at least one all-0xFF record after the last one and at least 4096 bytes in total.
std::vector<std::uint8_t> enrollStream(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& lists) {
  std::vector<std::uint8_t> bytes;
  for (const auto& [id, machines] : lists) {
    std::uint8_t r[18] = {};
    std::memcpy(r, &id, 4);
    r[4] = static_cast<std::uint8_t>(machines.size());
    std::copy(machines.begin(), machines.end(), r + 5);
    bytes.insert(bytes.end(), r, r + 18);
  }
  bytes.resize(std::max<std::size_t>(bytes.size() + 18, 4096), 0xFF);
  return bytes;
}

TEST_F(EnrollInfoTest, MemoryFromTheHiddenColumnFollowsTheIdNotTheRow) {
  // The rows were sorted by name: the hidden cells moved with their rows,
  // some are on rows of other employees, one row lost its cell, one cell is
  // malformed and one sits below the table.
  UploadSheetDef s = baseSheet();
  // Employee 1002 takes the second row, and each hidden list now sits on the other employee's row.
  s.number(5, 0, 1002);
  s.text(4, 11, u"1002:2");
  s.text(5, 11, u"1001:1,3");
  s.number(6, 0, 1003);
  s.text(6, 11, u"garbage:1");
  s.text(7, 11, u"1004:");
  s.text(9, 11, u"1005:300");
  s.text(50, 11, u"1006:5, 6");
  // The same ID with two different lists is dropped entirely, as 1007 shows.
  s.text(51, 11, u"1007:1");  // a copied row pasted over another: two lists for one ID
  s.text(52, 11, u"1007:2");
  s.text(53, 11, u"1008:4");  // copied unchanged: the same list twice
  s.text(54, 11, u"1008:4");
  // With the values: counted texts may hold the separators; anything else
  // that is not as written is passed over whole.
  s.text(55, 11, u"1009:3;1;2:a;;0:");
  // Privilege 3 is none of 0, 1 or 2, so 1010 is dropped; 1011 is dropped for its five-character
  // name, more than a name cell takes; 1012 has text after its last field.
  s.text(56, 11, u"1010:3;3;0:;0:");
  s.text(57, 11, u"1011:3;0;5:abcde;0:");
  s.text(58, 11, u"1012:3;0;0:;0:x");
  s.text(59, 11, u"1013:;0;0:;4:Ops;;※");
  s.text(60, 11, u"1014:1;0;1:A;0:");  // same list, other values: neither trusted
  s.text(61, 11, u"1014:1;0;1:B;0:");
  // 1015 lacks the department field, so its cell is passed over whole.
  s.text(62, 11, u"1015:1;0;2:ab");
  s.text(2, 11, u"company:Acme");
  putWorkbook(engine_testing::uploadWorkbook({s}));
  EnrollWorkbook w;
  ASSERT_EQ(readEnrollInfo(session, fs, w), 0);
  using V = std::vector<std::uint8_t>;
  // Lists come from the ID in the cell, not from the row's ID, including cells below the table.
  // Not kept are 1003 (no number before the colon), 1005 (machine 300), the two different lists of
  // 1007, the values that broke 1010 to 1012 and 1015, and both cells of 1014. An ID appears in
  // shown only when its cell carried valid values.
  const std::map<std::uint32_t, V> expected = {{1001, V{1, 3}}, {1002, V{2}}, {1004, V{}},  {1006, V{5, 6}},
                                                {1008, V{4}},    {1009, V{3}}, {1013, V{}}};
  EXPECT_EQ(w.written, expected);
  const std::map<std::uint32_t, EnrollShown> shown = {{1009, {u"a;", u"", Privilege::kManager}},
                                                      {1013, {u"", u"Ops;", Privilege::kEmployee}}};
  EXPECT_EQ(w.shown, shown);
  EXPECT_EQ(w.writtenCompany, u"Acme");
}

TEST_F(EnrollInfoTest, MemoryFromTheStreamWinsOverTheHiddenColumn) {
  UploadSheetDef s = baseSheet();
  s.text(4, 11, u"1001:9");
  s.text(5, 11, u"1002:8");
  // The stream gives 1001 the list {1, 3}, which wins over the hidden 9, and gives 1003 an empty
  // list. 1002 has no record, so its hidden 8 is kept. The records with ID 0, machine 0 and
  // machine 7 twice are dropped.
  const auto records = enrollStream({{1001, {1, 3}}, {1003, {}}, {0, {1}}, {1004, {0}}, {1005, {7, 7}}});
  putWorkbook(engine_testing::buildCfb({{u"Workbook", false, engine_testing::uploadWorkbookStream({s})},
                                        {u"ENROLL", false, records}})
                  .bytes);
  EnrollWorkbook w;
  ASSERT_EQ(readEnrollInfo(session, fs, w), 0);
  using V = std::vector<std::uint8_t>;
  // Records with ID 0, machine 0 or a repeat are passed over.
  const std::map<std::uint32_t, V> expected = {{1001, V{1, 3}}, {1002, V{8}}, {1003, V{}}};
  EXPECT_EQ(w.written, expected);

  // The records end at an ID of 0xFFFFFFFF.
  auto ended = enrollStream({{1001, {1}}});
  const auto later = enrollStream({{1009, {9}}});
  std::copy(later.begin(), later.begin() + 18, ended.begin() + 36);
  putWorkbook(engine_testing::buildCfb({{u"Workbook", false, engine_testing::uploadWorkbookStream({baseSheet()})},
                                        {u"ENROLL", false, ended}})
                  .bytes);
  ASSERT_EQ(readEnrollInfo(session, fs, w), 0);
  EXPECT_EQ(w.written, (std::map<std::uint32_t, V>{{1001, V{1}}}));
}

TEST_F(EnrollInfoTest, CancellationStopsBothDirections) {
  EnrollWorkbook w;
  for (std::uint32_t k = 0; k < 500; ++k) w.employees.push_back(employee(k + 1, u"", {1}));
  // 500 employees poll the handler more than 100 times, so the write is canceled before work_file
  // is made.
  ui.cancelAfter(100);
  EXPECT_EQ(writeEnrollInfo(session, fs, w), kErrCanceled);
  EXPECT_FALSE(fs.exists(u"work_file"));
  expectNoLeftovers();
  // Assigning a fresh handler resets its poll count while the session keeps pointing at the same
  // ui object.
  ui = engine_testing::RecordingUi();
  ASSERT_EQ(writeEnrollInfo(session, fs, w), 0);
  const std::vector<std::uint8_t> written = fs.contents(u"work_file");
  ui.cancelAfter(100);
  EnrollWorkbook read;
  EXPECT_EQ(readEnrollInfo(session, fs, read), kErrCanceled);
  EXPECT_EQ(fs.contents(u"work_file"), written);
  expectNoLeftovers();
}

// A workbook re-saved by another program (xlrd read, xlwt write: no
// "/ENROLL" stream) keeps the lists, the values and the company in the
// hidden column, and the notes cell gives back only the user's note.
TEST_F(EnrollInfoTest, AReSaveKeepsTheValuesAndTheUsersNotes) {
  // The second note holds a line break, and the second employee gets a conflict. The third
  // employee's note starts with ※ typed by the user. The script copies only cells that hold
  // values, with no formatting, and prints whether the copy still has an ENROLL stream.
  EnrollWorkbook w = sampleWorkbook();
  w.employees[1].note2 = u"自己的\n备注";
  w.employees[1].conflict = u"department 'A' on machine 1, 'B' on machine 2";
  w.employees[2].note2 = u"※ typed by the user";  // no line of ours: kept
  ASSERT_EQ(writeEnrollInfo(session, fs, w), 0);
  const auto ours = save("ours.xls");
  const std::string out = engine_testing::runPython(
      "import sys, xlrd, xlwt\n"
      "sheet = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
      "book = xlwt.Workbook(encoding='utf-8')\n"
      "copy = book.add_sheet(sheet.name)\n"
      "for r in range(sheet.nrows):\n"
      "    for c in range(sheet.ncols):\n"
      "        cell = sheet.cell(r, c)\n"
      "        if cell.ctype != xlrd.XL_CELL_EMPTY and cell.ctype != xlrd.XL_CELL_BLANK:\n"
      "            copy.write(r, c, cell.value)\n"
      "book.save(sys.argv[1] + '.resaved.xls')\n"
      "import olefile\n"
      "print(olefile.OleFileIO(sys.argv[1] + '.resaved.xls').exists('ENROLL'))\n",
      ours);
  ASSERT_EQ(out, "False\n");
  std::ifstream in(ours.string() + ".resaved.xls", std::ios::binary);
  // A fresh file system holds only the re-saved bytes under work_file.
  fs = EmbeddedFileSystem();
  ASSERT_TRUE(fs.loadFromStream(u"work_file", in));
  EnrollWorkbook read;
  ASSERT_EQ(readEnrollInfo(session, fs, read), 0) << cellName(session.lastUploadFailure().location);
  ASSERT_EQ(read.employees.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const EnrollEmployee& e = w.employees[k];
    SCOPED_TRACE(e.id);
    engine_testing::expectSameEmployee(read.employees[k], e);
    EXPECT_EQ(read.written.at(e.id), e.machines);
    EXPECT_EQ(read.shown.at(e.id), (EnrollShown{e.name, e.department, e.privilege}));
  }
  EXPECT_EQ(read.writtenCompany, w.company);
}

// Workbooks written before the values were kept: the lists in the hidden
// column (and the stream) are still read; nothing tells what the rows or
// the company showed.
TEST_F(EnrollInfoTest, WorkbooksThatRememberOnlyTheListsStillRead) {
  // Both files hold lists only; the second has been re-saved by another program. writtenCompany
  // tests false here, unlike the re-save test, where it holds the company.
  for (const char* file : {"EnrollInfo-lists-only.xls", "EnrollInfo-lists-only-libreoffice.xls"}) {
    SCOPED_TRACE(file);
    std::ifstream in(std::string(VODUDE2R_UPLOAD_CORPUS) + "/../enroll/" + file, std::ios::binary);
    ASSERT_TRUE(in);
    fs = EmbeddedFileSystem();
    ASSERT_TRUE(fs.loadFromStream(u"work_file", in));
    EnrollWorkbook read;
    ASSERT_EQ(readEnrollInfo(session, fs, read), 0);
    ASSERT_EQ(read.employees.size(), 15u);
    EXPECT_EQ(read.employees[1].name, u"李四");
    EXPECT_EQ(read.written.size(), 15u);
    EXPECT_EQ(read.written.at(read.employees[1].id), (std::vector<std::uint8_t>{1, 3}));
    EXPECT_TRUE(read.shown.empty());
    EXPECT_FALSE(read.writtenCompany);
  }
}

}  // namespace
}  // namespace engine
