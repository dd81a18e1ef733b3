// SPDX-License-Identifier: GPL-3.0-or-later
// The seven report templates as the engine uses them. Shared-string slots
// named here are the ones the report writers refer to; every other text of a
// sheet layout takes the next free slot.
#include "description.h"

namespace templategen {

namespace {

const std::u16string kMarker = u"dravo_tabro-v1.0";
const std::u16string kWebAddress = u"http://www.dravotek.com";

// Palette indexes of the standard BIFF8 palette.
constexpr int kSilver = 22;     // C0C0C0
constexpr int kPaleBlue = 44;   // 99CCFF
constexpr int kLightGrey = 31;  // CCCCFF
constexpr int kIvory = 43;      // FFFF99
constexpr int kBlue = 12;

const std::vector<FontDef> kFonts = {
    {u"宋体", 220},                      // 0 default
    {u"宋体", 220, true},                // 1
    {u"宋体", 220},                      // 2
    {u"宋体", 220},                      // 3
    {u"宋体", 360, true},                // 5 titles
    {u"宋体", 240, true},                // 6 section titles
    {u"宋体", 160, false, 23},           // 7 upload marker, grey
    {u"宋体", 200, false, kBlue, true},  // 8 web address
    {u"宋体", 200},                      // 9 data
    {u"宋体", 200, true},                // 10 column headers
};

const std::vector<FormatDef> kFormats = {
    {164, u"hh:mm"},
    {165, u"yyyy-mm-dd hh:mm:ss"},
    {166, u"yyyy-mm-dd"},
    {167, u"0.00"},
};

StyleDef boxed(std::string name, int font, int format, bool locked, int fill = 0) {
  StyleDef s{std::move(name), font, format};
  s.left = s.right = s.top = s.bottom = Line::kThin;
  s.locked = locked;
  s.fill = fill;
  return s;
}

std::vector<StyleDef> styles() {
  std::vector<StyleDef> v;
  v.push_back({"Marker", 7, 0, HAlign::kLeft});
  v.push_back({"Title", 5, 0, HAlign::kCenter});
  v.push_back({"Section", 6, 0, HAlign::kLeft});
  v.push_back({"WebAddress", 8, 0, HAlign::kRight});
  StyleDef header = boxed("Header", 10, 0, true, kPaleBlue);
  header.wrap = true;
  v.push_back(header);
  // Attendance settings: numbers are fixed, everything else is edited.
  v.push_back(boxed("SettingNumber", 9, 0, true, kSilver));
  v.push_back(boxed("SettingTime", 9, 164, false));
  v.push_back(boxed("SettingText", 9, 0, false));
  v.push_back(boxed("SettingFixed", 9, 0, true, kSilver));
  // Management log: two alternating row styles and the closing row.
  for (const char* kind : {"Odd", "Even", "Last"}) {
    const int fill = std::string(kind) == "Even" ? kIvory : 0;
    StyleDef cell = boxed(std::string("Log") + kind, 9, 0, true, fill);
    StyleDef time = boxed(std::string("Log") + kind + "Time", 9, 165, true, fill);
    if (std::string(kind) == "Last") cell.bottom = time.bottom = Line::kMedium;
    v.push_back(cell);
    v.push_back(time);
  }
  v.push_back(boxed("Date", 9, 166, true));
  v.push_back(boxed("DateTime", 9, 165, true));
  v.push_back(boxed("Hours", 9, 167, true));
  v.push_back(boxed("Text", 9, 0, true));
  v.push_back(boxed("Note", 9, 0, true, kLightGrey));
  // Shift schedule: the start date is edited; a remark beside it.
  v.push_back(boxed("ShiftStart", 9, 166, false));
  v.push_back({"Remark", 9, 0, HAlign::kLeft});
  // Attendance record: the employee line, the day numbers, the punch cells
  // and the line that closes the last block.
  v.push_back({"Plain", 9, 0, HAlign::kLeft});
  v.push_back({"RecordLabel", 10, 0, HAlign::kLeft});
  v.push_back(boxed("RecordDay", 10, 0, true, kPaleBlue));
  StyleDef punch = boxed("RecordPunch", 9, 0, true);
  punch.wrap = true;
  v.push_back(punch);
  StyleDef close{"RecordClose", 9, 0};
  close.top = Line::kMedium;
  v.push_back(close);
  // Abnormal attendance: alternating rows and the closing row, each with a
  // date and a time style.
  for (const char* kind : {"Odd", "Even", "Last"}) {
    const int fill = std::string(kind) == "Even" ? kIvory : 0;
    StyleDef cell = boxed(std::string("Abnormal") + kind, 9, 0, true, fill);
    StyleDef date = boxed(std::string("Abnormal") + kind + "Date", 9, 166, true, fill);
    StyleDef time = boxed(std::string("Abnormal") + kind + "Time", 9, 164, true, fill);
    if (std::string(kind) == "Last") cell.bottom = date.bottom = time.bottom = Line::kMedium;
    v.push_back(cell);
    v.push_back(date);
    v.push_back(time);
  }
  // Employee information: the user edits IDs, names, machine lists and
  // privileges, also in rows typed below the table (the column style); the
  // credentials are only shown.
  v.push_back(boxed("EnrollEdit", 9, 0, false));
  v.push_back(boxed("EnrollShown", 9, 0, true, kSilver));
  StyleDef column{"EnrollColumn", 9, 0};
  column.locked = false;
  v.push_back(column);
  StyleDef company = boxed("Company", 9, 0, false);
  company.align = HAlign::kLeft;
  v.push_back(company);
  StyleDef note = boxed("EnrollNote", 9, 0, false);
  note.align = HAlign::kLeft;
  v.push_back(note);
  return v;
}

void headerCell(SheetDef& s, int row, int column, std::u16string text, int block) {
  s.cells.push_back({row, column, "Header", std::move(text), block});
}

// A header text over a merged area; the other cells of the area carry the
// style so the borders are drawn all round.
void headerArea(SheetDef& s, RangeDef r, std::u16string text, int block) {
  for (int row = r.firstRow; row <= r.lastRow; ++row)
    for (int column = r.firstColumn; column <= r.lastColumn; ++column) {
      if (row == r.firstRow && column == r.firstColumn) headerCell(s, row, column, text, block);
      else s.cells.push_back({row, column, "Header", u"", block, true});
    }
  if (r.firstRow != r.lastRow || r.firstColumn != r.lastColumn) s.merged.push_back(r);
}

TemplateDef attendSetting() {
  TemplateDef t{engine::Operation::kAttendSettingDownload, "AttendSetting", u"考勤设置表", "Attendance settings"};
  t.fixedStrings = {{48, kMarker}, {9, u"上午上班"}, {11, u"上午下班"}, {34, u"下午上班"}, {35, u"下午下班"},
                    {36, u"加班签到"}, {37, u"加班签退"}, {25, u"3秒"},       {26, u"5秒"},       {38, u"10秒"},
                    {39, u"15秒"},     {40, u"20秒"},     {41, u"30秒"},       {42, u"45秒"},      {43, u"1分"},
                    {18, u"内部"},     {12, u"外部"},     {13, u"内/外"},      {10, u"√"}};
  t.strings = {kWebAddress, u"2.状态自动移位时间"};
  t.hasSheet = true;
  SheetDef& s = t.sheet;
  // Blocks: 0 title rows, 1 column headers, 2 the fixed shifts 25 and 26.
  s.blocks = 3;
  s.lastColumn = 20;
  s.columns = {{0, 0, 7 * 256, "SettingNumber"}, {1, 6, 8 * 256, "SettingTime"}, {7, 7, 5 * 256, "SettingNumber"},
               {8, 8, 9 * 256, "SettingTime"},   {9, 9, 11 * 256, "SettingText"}, {10, 10, 5 * 256, "SettingNumber"},
               {11, 11, 9 * 256, "SettingTime"}, {12, 13, 7 * 256, "SettingText"}, {14, 20, 4 * 256, "SettingText"}};
  s.rows = {{0, 600}, {1, 300}, {2, 400}, {3, 330}, {4, 520}};
  s.cells.push_back({0, 0, "Marker", kMarker, 0});
  s.cells.push_back({0, 1, "Title", u"       考 勤 设 置 表", 0});
  s.merged.push_back({0, 0, 1, 20});
  s.cells.push_back({1, 14, "WebAddress", kWebAddress, 0});
  s.merged.push_back({1, 1, 14, 20});
  s.cells.push_back({2, 0, "Section", u"1. 考 勤 班 次", 0});
  s.merged.push_back({2, 2, 0, 6});
  s.merged.push_back({2, 2, 7, 9});  // the writer's "2.状态自动移位时间"
  s.cells.push_back({2, 10, "Section", u"3. 响 铃 时 段", 0});
  s.merged.push_back({2, 2, 10, 20});
  headerArea(s, {3, 4, 0, 0}, u"班次号", 1);
  headerArea(s, {3, 3, 1, 2}, u"第一时段", 1);
  headerArea(s, {3, 3, 3, 4}, u"第二时段", 1);
  headerArea(s, {3, 3, 5, 6}, u"加班时段", 1);
  const char16_t* const inOut[] = {u"上班", u"下班", u"上班", u"下班", u"签到", u"签退"};
  for (int c = 0; c < 6; ++c) headerCell(s, 4, 1 + c, inOut[c], 1);
  headerArea(s, {3, 4, 7, 7}, u"No.", 1);
  headerArea(s, {3, 4, 8, 8}, u"时间\n(hh:mm)", 1);
  headerArea(s, {3, 4, 9, 9}, u"状态", 1);
  headerArea(s, {3, 4, 10, 10}, u"No.", 1);
  headerArea(s, {3, 4, 11, 11}, u"时间\n(hh:mm)", 1);
  headerArea(s, {3, 4, 12, 12}, u"长度", 1);
  headerArea(s, {3, 4, 13, 13}, u"输出\n方式", 1);
  headerArea(s, {3, 3, 14, 20}, u"星期", 1);
  const char16_t* const weekdays[] = {u"日", u"一", u"二", u"三", u"四", u"五", u"六"};
  for (int d = 0; d < 7; ++d) headerCell(s, 4, 14 + d, weekdays[d], 1);
  // Shifts 25 and 26 are fixed: business trip and leave.
  const char16_t* const special[] = {u"出    差", u"请    假"};
  for (int k = 0; k < 2; ++k) {
    const int row = 29 + k;
    s.cells.push_back({row, 0, "SettingFixed", u"", 2, false, 25 + k});
    s.cells.push_back({row, 1, "SettingFixed", special[k], 2});
    for (int c = 2; c <= 6; ++c) s.cells.push_back({row, c, "SettingFixed", u"", 2, true});
    s.merged.push_back({row, row, 1, 6});
  }
  s.frozenRows = 5;
  s.scale = 85;
  s.landscape = true;
  return t;
}

TemplateDef managementLog() {
  TemplateDef t{engine::Operation::kManagementLog, "ManagementLog", u"1", "Management log"};
  t.fixedStrings = {{7, u"员工登记-指纹"},   {8, u"员工登记-密码"},   {9, u"员工登记-卡"},      {10, u"管理员登记-指纹"},
                    {11, u"管理员登记-密码"}, {12, u"管理员登记-卡"}, {13, u"删除-指纹"},        {14, u"删除-密码"},
                    {15, u"删除-卡"},         {16, u"删除全部记录"},  {17, u"系统设置"},         {18, u"时间设置"},
                    {19, u"记录设置"},        {20, u"通信设置"},      {21, u"考勤设置"},         {22, u"登记"},
                    {23, u"删除"},            {24, u"员工信息表同步"}, {25, u"考勤设置表上传"},  {26, u"考勤设置表下载"},
                    {27, u"员工排班表上传"},  {28, u"员工排班表下载"}, {29, u"考勤报表下载"},    {30, u"RS485"},
                    {34, u"异常考勤统计表下载"}, {35, u"           管 理 记 录                "}};
  t.strings = {kWebAddress};
  t.hasSheet = true;
  SheetDef& s = t.sheet;
  s.blocks = 1;
  s.lastColumn = 6;
  s.columns = {{0, 0, 8 * 256, "LogOdd"},  {1, 1, 7 * 256, "LogOdd"},  {2, 2, 12 * 256, "LogOdd"},
               {3, 3, 20 * 256, "LogOdd"}, {4, 4, 11 * 256, "LogOdd"}, {5, 5, 7 * 256, "LogOdd"},
               {6, 6, 21 * 256, "LogOddTime"}};
  s.rows = {{0, 600}, {1, 300}, {2, 300}, {3, 300}};
  s.cells.push_back({0, 0, "Title", u"           管 理 记 录                ", 0});
  s.merged.push_back({0, 0, 0, 6});
  s.cells.push_back({1, 4, "WebAddress", kWebAddress, 0});
  s.merged.push_back({1, 1, 4, 6});
  const char16_t* const headers[] = {u"No.", u"机号", u"管理员工号", u"管理操作类型", u"员工号", u"备注", u"记录时间"};
  for (int c = 0; c < 7; ++c) headerArea(s, {2, 3, c, c}, headers[c], 0);
  s.frozenRows = 4;
  s.scale = 90;
  s.fitHeight = 0;
  return t;
}

const char16_t* const kWeekdays[] = {u"日", u"一", u"二", u"三", u"四", u"五", u"六"};

TemplateDef shiftSetting() {
  TemplateDef t{engine::Operation::kShiftSettingDownload, "ShiftSetting", u"员工排班表", "Shift schedule"};
  t.fixedStrings = {{0, u"特殊班次: 25-出差, 26-请假, 空-节假日"}};  // written beside the start date
  t.strings = {kMarker, u"       员 工 排 班 表", u"员工号", u"姓名", u"所属部门", u"开始日期", kWebAddress};
  for (const char16_t* d : kWeekdays) t.strings.push_back(d);
  t.hasSheet = true;
  SheetDef& s = t.sheet;
  // Blocks: 0 the title rows up to the start date's label, 1 the first
  // header row's fixed part, 2 the second's; the writer adds the start date
  // and the remark beside it (D3, H3), the day and weekday formulas
  // (D4:AH5) and the employee rows.
  s.blocks = 3;
  s.lastColumn = 33;
  // Columns carry an unboxed style: every cell of the table has its own.
  s.columns = {{0, 0, 10 * 256, "Remark"}, {1, 2, 9 * 256, "Remark"}, {3, 33, 4 * 256, "Remark"}};
  s.rows = {{0, 600}, {1, 300}, {2, 400}, {3, 330}, {4, 330}};
  s.cells.push_back({0, 0, "Marker", kMarker, 0});
  s.cells.push_back({0, 1, "Title", u"       员 工 排 班 表", 0});
  s.merged.push_back({0, 0, 1, 33});
  s.cells.push_back({1, 24, "WebAddress", kWebAddress, 0});
  s.merged.push_back({1, 1, 24, 33});
  headerArea(s, {2, 2, 0, 2}, u"开始日期", 0);
  s.merged.push_back({2, 2, 3, 5});  // the start date
  s.merged.push_back({2, 2, 7, 33});
  headerCell(s, 3, 0, u"员工号", 1);
  headerCell(s, 3, 1, u"姓名", 1);
  headerCell(s, 3, 2, u"所属部门", 1);
  for (int c = 0; c < 3; ++c) s.cells.push_back({4, c, "Header", u"", 2, true});
  for (int c = 0; c < 3; ++c) s.merged.push_back({3, 4, c, c});
  s.frozenRows = 5;
  s.frozenColumns = 3;
  s.scale = 85;
  s.landscape = true;
  return t;
}

// The attendance form of one employee, form k of its sheet in columns
// 15 k .. 15 k + 13: title, heading, totals, then the daily table from row
// 12 (written by the report). Column 15 k + 14 separates two forms.
void attendForm(SheetDef& s, int k) {
  const int c = 15 * k;
  s.cells.push_back({0, c, "Title", u"员 工 考 勤 表", 0});
  s.merged.push_back({0, 0, c, c + 13});
  s.merged.push_back({1, 1, c + 6, c + 13});  // the period
  s.merged.push_back({2, 2, c + 6, c + 13});  // the creation time
  s.cells.push_back({3, c, "Header", u"员工号", 0});
  s.cells.push_back({3, c + 4, "Header", u"姓名", 0});
  s.cells.push_back({3, c + 9, "Header", u"所属部门", 0});
  s.merged.push_back({3, 3, c, c + 1});
  s.merged.push_back({3, 3, c + 2, c + 3});
  s.merged.push_back({3, 3, c + 4, c + 5});
  s.merged.push_back({3, 3, c + 6, c + 8});
  s.merged.push_back({3, 3, c + 9, c + 10});
  s.merged.push_back({3, 3, c + 11, c + 13});
  for (int col : {c + 1, c + 5, c + 10}) s.cells.push_back({3, col, "Header", u"", 0, true});
  // Totals: headers in rows 4 and 5, values in row 6.
  headerArea(s, {4, 5, c, c + 1}, u"上班\n(天)", 0);
  headerArea(s, {4, 5, c + 2, c + 2}, u"出差\n(天)", 0);
  headerArea(s, {4, 5, c + 3, c + 3}, u"旷工\n(天)", 0);
  headerArea(s, {4, 5, c + 4, c + 4}, u"请假\n(天)", 0);
  headerArea(s, {4, 4, c + 5, c + 7}, u"加班(小时)", 0);
  headerArea(s, {4, 4, c + 8, c + 10}, u"迟到", 0);
  headerArea(s, {4, 4, c + 11, c + 13}, u"早退", 0);
  headerArea(s, {5, 5, c + 5, c + 6}, u"正常", 0);
  headerArea(s, {5, 5, c + 7, c + 7}, u"特殊", 0);
  headerArea(s, {5, 5, c + 8, c + 9}, u"(次)", 0);
  headerArea(s, {5, 5, c + 10, c + 10}, u"(分)", 0);
  headerArea(s, {5, 5, c + 11, c + 12}, u"(次)", 0);
  headerArea(s, {5, 5, c + 13, c + 13}, u"(分)", 0);
  for (const RangeDef r : {RangeDef{6, 6, c, c + 1}, RangeDef{6, 6, c + 5, c + 6}, RangeDef{6, 6, c + 8, c + 9},
                           RangeDef{6, 6, c + 11, c + 12}})
    s.merged.push_back(r);
  // The daily table's headers.
  headerArea(s, {10, 11, c, c + 1}, u"日期", 0);
  headerArea(s, {10, 11, c + 2, c + 3}, u"星期", 0);
  headerArea(s, {10, 10, c + 4, c + 6}, u"上午", 0);
  headerArea(s, {10, 10, c + 7, c + 9}, u"下午", 0);
  headerArea(s, {10, 10, c + 10, c + 13}, u"加班", 0);
  headerArea(s, {11, 11, c + 4, c + 4}, u"上班", 0);
  headerArea(s, {11, 11, c + 5, c + 6}, u"下班", 0);
  headerArea(s, {11, 11, c + 7, c + 7}, u"上班", 0);
  headerArea(s, {11, 11, c + 8, c + 9}, u"下班", 0);
  headerArea(s, {11, 11, c + 10, c + 11}, u"签到", 0);
  headerArea(s, {11, 11, c + 12, c + 13}, u"签退", 0);
  for (int d = 0; d < 31; ++d) {
    const int row = 12 + d;
    for (const RangeDef r : {RangeDef{row, row, c, c + 1}, RangeDef{row, row, c + 2, c + 3}, RangeDef{row, row, c + 5, c + 6},
                             RangeDef{row, row, c + 8, c + 9}, RangeDef{row, row, c + 10, c + 11},
                             RangeDef{row, row, c + 12, c + 13}})
      s.merged.push_back(r);
  }
}

// A sheet of `forms` attendance forms side by side, printed on one page.
SheetDef formSheet(int forms) {
  SheetDef s;
  s.blocks = 1;
  s.lastColumn = 15 * forms - 2;
  for (int k = 0; k < forms; ++k) {
    const int c = 15 * k;
    s.columns.push_back({c, c + 13, 5 * 256 + 128, "Plain"});
    if (k + 1 < forms) s.columns.push_back({c + 14, c + 14, 2 * 256, "Plain"});
    attendForm(s, k);
  }
  s.rows = {{0, 600}, {1, 300}, {2, 300}, {3, 360}, {4, 360}, {5, 360}, {6, 360}, {10, 330}, {11, 330}};
  s.scale = 75;
  s.landscape = forms > 1;
  return s;
}

TemplateDef attendReport() {
  TemplateDef t{engine::Operation::kAttendReport, "AttendReport", u"排班记录表", "Attendance report"};
  t.periodPlaceholder = true;
  // Weekday names (Sunday first) at the slots the report refers to.
  for (int d = 0; d < 7; ++d) t.fixedStrings.push_back({d, kWeekdays[d]});
  t.streams = {{u"GLOG", 4096, 0xFF}};
  t.hasSheet = true;
  // Sheet kind 0: the shift record.
  {
    SheetDef& s = t.sheet;
    s.blocks = 1;
    s.lastColumn = 33;
    s.columns = {{0, 0, 9 * 256, "Text"}, {1, 2, 8 * 256, "Text"}, {3, 33, 4 * 256, "Text"}};
    s.rows = {{0, 600}, {1, 300}, {2, 300}, {3, 300}};
    s.cells.push_back({0, 0, "Title", u"        员 工 排 班 表(验证用途)", 0});
    s.merged.push_back({0, 0, 0, 33});
    s.merged.push_back({1, 1, 0, 9});  // the period
    s.cells.push_back({1, 10, "Plain", u"特殊班次: 25-出差, 26-请假, 空-节假日", 0});
    s.merged.push_back({1, 1, 10, 33});
    headerArea(s, {2, 3, 0, 0}, u"员工号", 0);
    headerArea(s, {2, 3, 1, 1}, u"姓名", 0);
    headerArea(s, {2, 3, 2, 2}, u"所属部门", 0);
    s.frozenRows = 4;
    s.frozenColumns = 3;
    s.scale = 80;
    s.fitHeight = 0;
    s.landscape = true;
  }
  // Sheet kind 1: the summary.
  {
    SheetDef s;
    s.blocks = 1;
    s.lastColumn = 23;
    s.columns = {{0, 0, 9 * 256, "Text"},  {1, 2, 8 * 256, "Text"},   {3, 10, 7 * 256, "Text"},
                 {11, 11, 11 * 256, "Text"}, {12, 15, 6 * 256, "Text"}, {16, 23, 8 * 256, "Text"}};
    s.rows = {{0, 600}, {1, 300}, {2, 330}, {3, 520}};
    s.cells.push_back({0, 0, "Title", u"考 勤 汇 总 表", 0});
    s.merged.push_back({0, 0, 0, 23});
    s.merged.push_back({1, 1, 0, 5});  // the period
    headerArea(s, {2, 3, 0, 0}, u"员工号", 0);
    headerArea(s, {2, 3, 1, 1}, u"姓名", 0);
    headerArea(s, {2, 3, 2, 2}, u"所属部门", 0);
    const struct {
      int column;
      const char16_t* title;
      std::vector<const char16_t*> parts;
    } groups[] = {{3, u"工作时数", {u"标准", u"实际"}}, {5, u"迟到", {u"次数", u"分数"}},   {7, u"早退", {u"次数", u"分数"}},
                  {9, u"加班时数", {u"正常", u"特殊"}}, {16, u"加项工资", {u"标注", u"加班", u"津贴"}},
                  {19, u"减项工资", {u"迟到/早退", u"事假", u"扣款"}}};
    for (const auto& g : groups) {
      const int last = g.column + static_cast<int>(g.parts.size()) - 1;
      headerArea(s, {2, 2, g.column, last}, g.title, 0);
      for (std::size_t k = 0; k < g.parts.size(); ++k) headerCell(s, 3, g.column + static_cast<int>(k), g.parts[k], 0);
    }
    const char16_t* const single[] = {u"出勤天数\n(标准/实际)", u"出差\n(天)", u"旷工\n(天)", u"请假\n(天)", u"工作\n比率"};
    for (int k = 0; k < 5; ++k) headerArea(s, {2, 3, 11 + k, 11 + k}, single[k], 0);
    headerArea(s, {2, 3, 22, 22}, u"实际工资", 0);
    headerArea(s, {2, 3, 23, 23}, u"备注", 0);
    s.frozenRows = 4;
    s.scale = 80;
    s.fitHeight = 0;
    s.landscape = true;
    t.moreSheets.push_back(std::move(s));
  }
  // Sheet kinds 2, 3, 4: one, two and three attendance forms.
  for (int forms = 1; forms <= 3; ++forms) t.moreSheets.push_back(formSheet(forms));
  return t;
}

TemplateDef abnormalReport() {
  TemplateDef t{engine::Operation::kAbnormalReport, "AbnormalReport", u"异常考勤统计表", "Abnormal attendance"};
  t.periodPlaceholder = true;
  t.fixedStrings = {{1, u"无"}};
  t.strings = {u"异常考勤统计表", u"员工号", u"姓名", u"所属部门", u"日期", u"上午", u"上班", u"下班", u"下午",
               u"迟到时间\n（分钟）", u"早退时间\n（分钟）", u"合计\n（分钟）", u"备注", u"迟到/早退总次数：",
               u"旷工总次数：", u"管理员姓名：", kWebAddress};
  t.streams = {{u"GLOG", 4228, 0xFF}};
  t.hasSheet = true;
  SheetDef& s = t.sheet;
  // Blocks: 0 the title and the summary line (the writer adds the two
  // counts to it), 1 the column headers.
  s.blocks = 2;
  s.lastColumn = 11;
  s.columns = {{0, 0, 9 * 256, "Plain"}, {1, 2, 10 * 256, "Plain"}, {3, 3, 12 * 256, "Plain"},
               {4, 7, 9 * 256, "Plain"}, {8, 10, 11 * 256, "Plain"}, {11, 11, 14 * 256, "Plain"}};
  s.rows = {{0, 600}, {1, 360}, {2, 300}, {3, 300}};
  s.cells.push_back({0, 4, "Title", u"异常考勤统计表", 0});
  s.merged.push_back({0, 0, 4, 7});
  s.cells.push_back({1, 0, "Plain", u"迟到/早退总次数：", 0});
  s.merged.push_back({1, 1, 0, 1});
  s.cells.push_back({1, 4, "Plain", u"旷工总次数：", 0});
  s.merged.push_back({1, 1, 4, 5});
  s.cells.push_back({1, 8, "Plain", u"管理员姓名：", 0});
  s.merged.push_back({1, 1, 8, 9});
  headerArea(s, {2, 3, 0, 0}, u"员工号", 1);
  headerArea(s, {2, 3, 1, 1}, u"姓名", 1);
  headerArea(s, {2, 3, 2, 2}, u"所属部门", 1);
  headerArea(s, {2, 3, 3, 3}, u"日期", 1);
  headerArea(s, {2, 2, 4, 5}, u"上午", 1);
  headerArea(s, {2, 2, 6, 7}, u"下午", 1);
  const char16_t* const inOut[] = {u"上班", u"下班", u"上班", u"下班"};
  for (int c = 0; c < 4; ++c) headerCell(s, 3, 4 + c, inOut[c], 1);
  headerArea(s, {2, 3, 8, 8}, u"迟到时间\n（分钟）", 1);
  headerArea(s, {2, 3, 9, 9}, u"早退时间\n（分钟）", 1);
  headerArea(s, {2, 3, 10, 10}, u"合计\n（分钟）", 1);
  headerArea(s, {2, 3, 11, 11}, u"备注", 1);
  s.frozenRows = 4;
  s.scale = 90;
  s.fitHeight = 0;
  return t;
}

TemplateDef attendRecord() {
  TemplateDef t{engine::Operation::kAttendRecord, "AttendRecord", u"员工刷卡记录表", "Attendance record"};
  t.periodPlaceholder = true;
  t.fixedStrings = {{35, u"员 工 刷 卡 记 录 表"}, {36, u"部门："}, {38, u"姓名："}, {39, u"工号："}};
  t.strings = {u"考勤日期：", u"制表时间："};
  t.streams = {{u"GLOG", 4096, 0xFF}};
  t.hasSheet = true;
  SheetDef& s = t.sheet;
  // One block: the title rows; the writer adds the period and creation
  // time beside the title and then the employee blocks.
  s.blocks = 1;
  s.lastColumn = 30;
  s.columns = {{0, 30, 6 * 256 + 128, "Plain"}};
  s.rows = {{0, 300}, {1, 300}, {2, 300}, {3, 300}};
  s.cells.push_back({0, 0, "Title", u"员 工 刷 卡 记 录 表", 0});
  s.merged.push_back({0, 3, 0, 23});
  s.frozenRows = 4;
  s.scale = 85;
  s.fitHeight = 0;
  s.landscape = true;
  return t;
}

TemplateDef enrollInfo() {
  TemplateDef t{engine::Operation::kEnrollInfo, "EnrollInfo", u"Enroll", "Employee information"};
  t.fixedStrings = {{1, kMarker}};
  t.streams = {{u"ENROLL", 4096, 0xFF}};
  t.hasSheet = true;
  SheetDef& s = t.sheet;
  // Blocks: 0 the title rows up to the company label, 1 the column headers;
  // the writer adds the company name (C3:H3) between them and the employee
  // rows after block 1. Column L, hidden, holds the machine list each row
  // was written with.
  s.blocks = 2;
  s.lastColumn = 11;
  s.columns = {{0, 2, 10 * 256, "EnrollColumn"}, {3, 3, 14 * 256, "EnrollColumn"}, {4, 4, 11 * 256, "EnrollColumn"},
               {5, 8, 5 * 256, "Plain"},         {9, 10, 14 * 256, "EnrollColumn"}, {11, 11, 20 * 256, "Plain", true}};
  s.rows = {{0, 600}, {1, 300}, {2, 360}, {3, 400}};
  s.cells.push_back({0, 0, "Marker", kMarker, 0});
  s.cells.push_back({0, 1, "Title", u"         员 工 信 息 表", 0});
  s.merged.push_back({0, 0, 1, 10});
  s.cells.push_back({2, 0, "RecordLabel", u"公司名", 0});
  s.merged.push_back({2, 2, 0, 1});
  s.merged.push_back({2, 2, 2, 7});  // the company name
  const char16_t* const headers[] = {u"员工号*", u"姓名*", u"所属部门", u"注册机号*", u"管理权限", u"人脸",
                                     u"指纹",    u"卡",    u"密码",     u"备注1",     u"备注2"};
  for (int c = 0; c < 11; ++c) headerCell(s, 3, c, headers[c], 1);
  s.frozenRows = 4;
  s.scale = 90;
  s.fitHeight = 0;
  s.landscape = true;
  return t;
}

}  // namespace

Description describe() {
  Description d;
  d.fonts = kFonts;
  d.formats = kFormats;
  d.styles = styles();
  d.templates = {attendSetting(), shiftSetting(), attendReport(), abnormalReport(), managementLog(), attendRecord(), enrollInfo()};
  return d;
}

}  // namespace templategen
