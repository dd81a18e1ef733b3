// SPDX-License-Identifier: GPL-3.0-or-later
// The punch archive in the report run: logs added before the workbooks are
// written, a cleared or overwritten ring completed from the archive, and
// earlier workbooks kept in History instead of overwritten.
#include "operations/archive_step.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "archive/archive.h"
#include "base/texts.h"
#include "base/utf.h"
#include "engine/xls_probe.h"
#include "operations/period.h"
#include "operations/punch_export.h"
#include "operations/report_fixture.h"
#include "operations/workbook_history.h"
#include "platform/local_time.h"
#include "support/temp_dir.h"

namespace engine_testing {
// Found by the comparison of vectors of sheets.
bool operator==(const XlrdSheet& a, const XlrdSheet& b) { return a.name == b.name && a.cells == b.cells; }
}  // namespace engine_testing

namespace {

namespace fs = std::filesystem;
namespace cd = clockdata;
using operations::mergeArchivedRecords;

// Seconds in a day. The ring records and archive spans below count seconds, so day numbers are
// multiplied by this.
constexpr std::uint32_t kDay = 86400;

// Packs (second, user) pairs into raw ring bytes. The buffer gets kAttendanceLogRecordSize bytes
// per pair, and each value is written as a 32-bit word at byte 8*i and 8*i+4. The cases below
// build the ring, the archive and the expected merge all through this one function.
std::vector<std::uint8_t> records(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& list) {
  std::vector<std::uint8_t> out(list.size() * cd::kAttendanceLogRecordSize);
  for (std::size_t i = 0; i < list.size(); ++i) {
    cd::putU32(out.data() + 8 * i, list[i].first);
    cd::putU32(out.data() + 8 * i + 4, list[i].second);
  }
  return out;
}

// ringReachesBack is true when any record, wherever it sits in the ring, lies strictly before the
// day before the period start. With start = 100 days, a record at start - kDay - 1 reaches back,
// but one at start - kDay + 5 does not.
TEST(ArchiveStep, TheRingReachesBackOnlyWithARecordBeforeTheDayBeforeThePeriod) {
  const std::uint32_t start = 100 * kDay;
  const struct {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ring;
    bool reaches;
  } cases[] = {
      {"empty (a cleared clock)", {}, false},
      {"oldest on the day before", {{start - kDay + 5, 1}, {start + 10, 1}}, false},
      {"oldest two days before", {{start - kDay - 1, 1}, {start + 10, 1}}, true},
      {"a record set back among later ones", {{start + 10, 1}, {start - 3 * kDay, 1}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(operations::ringReachesBack(records(c.ring), start), c.reaches) << c.name;
  // With a start of 0 no record can be earlier, yet an empty ring counts as reaching back here.
  // Contrast the cleared clock above, which is false for a later start.
  EXPECT_TRUE(operations::ringReachesBack({}, 0));  // nothing lies before 2000-01-01

  // archiveSpan widens the period by a day on each side. For 31 days from start it runs from start
  // - 86400 to start + (31 + 1) * 86400.
  const auto span = operations::archiveSpan(start, 31);
  EXPECT_EQ(span.from, start - kDay);
  EXPECT_EQ(span.to, start + 32 * kDay);
}

// dayRange turns an inclusive pair of day numbers into seconds. It runs from the first day's
// midnight to the midnight after the last day, clamped to the 32-bit range. Day 0 to 0 gives 0 to
// 86400. A negative first day clamps to 0, and a last day of 49710 would end past 0xFFFFFFFF, so
// the end clamps there.
TEST(ArchiveStep, AnExportsDaysAreWholeAndEndWithTheClocksSeconds) {
  const struct {
    std::int64_t first, last;
    std::uint32_t from, to;
  } cases[] = {
      {0, 0, 0, kDay},
      {9466, 9496, 9466 * kDay, 9497 * kDay},  // 2025-12-01 to 2025-12-31
      {49709, 49710, 49709 * kDay, 0xFFFFFFFFu},  // the clocks' seconds end in 2136
      {-3, 60000, 0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    const auto range = operations::dayRange(c.first, c.last);
    EXPECT_EQ(range.from, c.from) << c.first;
    EXPECT_EQ(range.to, c.to) << c.last;
  }
}

// mergeArchivedRecords adds archived records the ring lacks. A record equal in both second and
// user is kept once, while the same second for another user is kept twice. The ring's own order
// never changes. Each archived record goes before the first ring record that is later than it, or
// at the end when none is later.
TEST(ArchiveStep, ArchivedRecordsFillInOnceAndInTimeAroundTheRingsOwnOrder) {
  const struct {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ring, archived, merged;
  } cases[] = {
      {"ring cleared", {}, {{10, 1}, {20, 2}}, {{10, 1}, {20, 2}}},
      {"overwritten start, overlap stored once", {{30, 3}, {40, 4}}, {{10, 1}, {20, 2}, {30, 3}}, {{10, 1}, {20, 2}, {30, 3}, {40, 4}}},
      {"same second, other user", {{20, 2}}, {{20, 1}, {20, 2}}, {{20, 1}, {20, 2}}},
      // A clock whose time was set back logs 15 after 40: the ring keeps
      // that order, and the archived 25 goes before the first later record.
      {"clock set back", {{10, 1}, {40, 4}, {15, 5}}, {{25, 2}}, {{10, 1}, {25, 2}, {40, 4}, {15, 5}}},
      {"nothing archived", {{10, 1}}, {}, {{10, 1}}},
      {"archive later than the ring", {{10, 1}}, {{50, 5}}, {{10, 1}, {50, 5}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mergeArchivedRecords(records(c.ring), records(c.archived)), records(c.merged)) << c.name;
}

// Reads the whole file byte for byte, so workbooks and exports can be compared exactly.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the text, then sets the file's modification time minutesAgo back. The History copy is
// named from that time, which lets the loop below predict each name.
void write(const fs::path& p, const std::string& text, int minutesAgo) {
  std::ofstream(p, std::ios::binary) << text;
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
}

// Lists the file names in a folder. The error_code overload makes a missing folder give an empty
// set instead of throwing.
std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

TEST(WorkbookHistory, KeepsTheNewestCopiesAndTouchesNothingElse) {
  testing_support::TempDir dir;
  const fs::path book = dir.path() / "AttendReport.xls";
  const fs::path history = dir.path() / "History";
  fs::create_directory(history);
  std::ofstream(history / "notes.txt") << "mine";
  // Neither of these two files has a name that is a valid copy of this workbook, one having no
  // real date and one belonging to another report. Pruning must leave both alone.
  std::ofstream(history / "AttendReport 2026-xx-30 1712.xls") << "not ours";
  std::ofstream(history / "AbnormalReport 2001-01-01 0000.xls") << "another report";
  std::vector<std::string> kept;
  // Five downloads a day apart, keeping three.
  for (int i = 0; i < 5; ++i) {
    // Version i is dated (5 - i) days back, so each download is a day newer than the one before,
    // and version 4 is the newest.
    write(book, "version " + std::to_string(i), (5 - i) * 24 * 60);
    // The expected History name is built from the file's write time, converted to system-clock
    // seconds and then to local time.
    const std::tm when = platform::localTime(std::chrono::duration_cast<std::chrono::seconds>(
        fs::file_time_type::clock::to_sys(fs::last_write_time(book)).time_since_epoch()).count());
    kept.push_back(operations::historyName(book, when));
    // Moves the workbook into History, which is why it no longer exists afterwards. Of its own
    // copies, only the three newest stay, so after five rounds kept[2] to kept[4] remain.
    operations::keepPreviousWorkbook(book, 3);
    EXPECT_FALSE(fs::exists(book));
  }
  const std::set<std::string> expected = {kept[2], kept[3], kept[4], "notes.txt", "AttendReport 2026-xx-30 1712.xls",
                                          "AbnormalReport 2001-01-01 0000.xls"};
  EXPECT_EQ(names(history), expected);
  EXPECT_EQ(read(history / kept[4]), "version 4");
  // The copy's name has a fixed width: the workbook name followed by the date, then hours and
  // minutes.
  EXPECT_EQ(kept[4].size(), std::string("AttendReport 2026-11-30 1712.xls").size());

  // The same minute twice keeps both; the same bytes as the new workbook
  // and keep 0 keep nothing.
  write(book, "a", 0);
  operations::keepPreviousWorkbook(book, 10);
  write(book, "b", 0);
  operations::keepPreviousWorkbook(book, 10);
  // Two copies taken in the same minute both survive, so their names must differ beyond the
  // minute.
  EXPECT_EQ(names(history).size(), expected.size() + 2);
  write(book, "c", 0);
  // The predicate reports the previous workbook as identical, so nothing is moved. The next call
  // with keep 0 moves nothing either, and the workbook stays in place with its content.
  operations::keepPreviousWorkbook(book, 10, [](const fs::path&) { return true; });
  operations::keepPreviousWorkbook(book, 0);
  EXPECT_EQ(read(book), "c");
  EXPECT_EQ(names(history).size(), expected.size() + 2);
}

// The archive holds two punches by user 7 from one clock on one day. Every request that finds
// nothing throws NothingToExport, whose message begins with the reason. The target file is then
// never created and the stream stays empty.
TEST(PunchExport, NothingToExportSaysWhyAndWritesNothing) {
  base::setUiLanguage(base::kLangEnglish);
  testing_support::TempDir dir;
  const auto store = archive::openArchive(dir.path() / "archive.sqlite");
  constexpr std::uint64_t kDownloaded = 0x0000640000000001ull, kNeverDownloaded = 0x0000640000000002ull;
  constexpr std::int64_t kPunchDay = 9463;  // 2025-11-28
  // The punches fall at 08:00 and 17:00 of the punch day, counted as seconds from that day's
  // midnight.
  const auto punches = records({{kPunchDay * kDay + 8 * 3600, 7}, {kPunchDay * kDay + 17 * 3600, 7}});
  archive::ClockBatch batch;
  batch.clock = {kDownloaded, 1, u"M640", u"Front door"};
  batch.attendance = punches.data();
  batch.attendanceRecords = 2;
  store->ingest(batch);

  using Clocks = std::optional<std::vector<std::uint64_t>>;
  const auto punchDay = operations::dayRange(kPunchDay, kPunchDay);
  const auto dayAfter = operations::dayRange(kPunchDay + 1, kPunchDay + 1);
  const std::u16string nothing = u"Nothing is archived for these clocks from 2025-11-28 to 2025-11-28: ";
  const struct {
    const char* name;
    operations::ArchiveRange range;
    Clocks clocks;
    std::u16string why;  // empty: exported
  } cases[] = {
      {"a clock never downloaded", punchDay, Clocks{{kNeverDownloaded}}, nothing},
      {"a day nobody punched", dayAfter, Clocks{{kDownloaded}},
       u"Nothing is archived for these clocks from 2025-11-29 to 2025-11-29: "},
      {"every clock, a day nobody punched", dayAfter, std::nullopt, u"Nothing is archived"},
      {"a node without clocks", punchDay, Clocks{std::vector<std::uint64_t>{}},
       u"Please add some time clocks and then try download or upload."},
      {"one of the clocks downloaded", punchDay, Clocks{{kNeverDownloaded, kDownloaded}}, u""},
      {"every clock", punchDay, std::nullopt, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir.path() / (std::string(c.name) + ".csv");
    std::ostringstream stream;
    // Both export paths return the two records, and the file receives exactly the bytes written to
    // the stream.
    if (c.why.empty()) {
      EXPECT_EQ(operations::exportPunchesToFile(*store, c.range, c.clocks, {}, output), 2u);
      EXPECT_EQ(operations::exportPunches(*store, c.range, c.clocks, {}, stream), 2u);
      EXPECT_EQ(read(output), stream.str());
      continue;
    }
    for (const bool toFile : {true, false}) {
      try {
        if (toFile) operations::exportPunchesToFile(*store, c.range, c.clocks, {}, output);
        else operations::exportPunches(*store, c.range, c.clocks, {}, stream);
        ADD_FAILURE() << "exported";
      } catch (const operations::NothingToExport& e) {
        // rfind(why, 0) == 0 checks only that the message starts with the expected reason,
        // whatever follows it.
        EXPECT_EQ(e.message().rfind(c.why, 0), 0u) << base::toUtf8(e.message());
      }
    }
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(stream.str(), "");
  }

  // A file that is there stays as it was; the reason in Chinese.
  const fs::path kept = dir.path() / "kept.csv";
  // A file that already exists must not be truncated or replaced when the export finds nothing.
  std::ofstream(kept) << "earlier";
  base::setUiLanguage(base::kLangChineseSimplified);
  try {
    operations::exportPunchesToFile(*store, punchDay, Clocks{{kNeverDownloaded}}, {}, kept);
    ADD_FAILURE() << "exported";
  } catch (const operations::NothingToExport& e) {
    EXPECT_EQ(e.message(), u"本机存档中没有这些考勤机 2025-11-28 至 2025-11-28 的打卡记录：打卡记录在下载考勤数据时存档。"
                           u"请先下载，再导出。");
  }
  // The UI language is global, so it is set back before later tests format messages.
  base::setUiLanguage(base::kLangEnglish);
  EXPECT_EQ(read(kept), "earlier");
}

// The report run over a simulated clock with the archive in the test's
// folder.
struct ArchiveFixture : report_testing::Fixture {
  base::Period june() {
    // checkPeriod validates the two dates, and an error of 0 means the period is usable.
    const auto check = operations::checkPeriod(base::CalendarDate{2024, 6, 1}, base::CalendarDate{2024, 6, 30});
    EXPECT_EQ(check.error, 0u);
    return check.period;
  }
  // Builds the run for one report type. The archive database lives in the test folder, so
  // successive runs in one test share it. With archived false, the run ignores the archive.
  operations::ReportContext report(int type, bool archived = true) {
    auto c = context(*operations::downloadPlan(type), false);
    c.period = june();
    c.useArchive = archived;
    c.archiveFile = dir.path() / "archive.sqlite";
    return c;
  }
  std::string run(operations::ReportContext c) {
    report_testing::TestJob job;
    // Each run here must write exactly one workbook. Its bytes are returned, or an empty string
    // when none was written.
    const auto outcome = operations::runReportOperation(job, c);
    EXPECT_EQ(outcome.written.size(), 1u);
    return outcome.written.empty() ? std::string() : read(outcome.written.front());
  }
  // Sets the clock's first position to its second under the clock's mutex, so the simulator never
  // sees the pair half changed. The test afterwards treats the attendance ring as empty.
  void clearAttendanceRing(clocksim::Clock& clock) {
    std::lock_guard lock(clock.mutex());
    auto p = clock.positions();
    p[0] = p[1];
    clock.setPositions(p);
  }
};

// The workbook's cells as xlrd reads them, the time it was made masked: two
// runs a second apart differ only there.
std::vector<engine_testing::XlrdSheet> cells(const std::string& workbook, const fs::path& folder) {
  // Every call overwrites the same file, so only the sheets returned here survive it.
  const fs::path file = folder / "cells.xls";
  std::ofstream(file, std::ios::binary) << workbook;
  auto book = engine_testing::readWithXlrd(file);
  EXPECT_EQ(book.error, "");
  // Masks date-time stamps written with or without dashes.
  const std::regex madeAt(R"(\d{4}-?\d{2}-?\d{2} \d{2}:\d{2}:\d{2})");
  for (auto& sheet : book.sheets)
    for (auto& [at, cell] : sheet.cells) cell.value = std::regex_replace(cell.value, madeAt, "<made at>");
  return book.sheets;
}

TEST(ArchiveDownload, AClearedClockGivesTheSameReportOfAnEarlierMonthFromTheArchive) {
  ArchiveFixture f;
  f.add(0x0000640000000001ull, 1);
  // This first run uses the archive, so the month's records are stored before the clock is
  // cleared.
  const std::string made = f.run(f.report(operations::kAttendRecordReport));
  ASSERT_FALSE(made.empty());
  const auto before = cells(made, f.dir.path());
  {
    auto store = archive::openArchive(f.dir.path() / "archive.sqlite");
    const auto summary = store->summary();
    ASSERT_EQ(summary.clocks.size(), 1u);
    EXPECT_GT(summary.clocks[0].attendanceRecords, 0u);
    EXPECT_EQ(summary.clocks[0].clock.family, u"M640");
  }

  f.clearAttendanceRing(*f.clocks[0]);
  // Without the archive the month is gone from the report.
  const std::string without = f.run(f.report(operations::kAttendRecordReport, false));
  // Without the archive, the cleared ring no longer holds the month, and the cells differ.
  EXPECT_NE(cells(without, f.dir.path()), before);
  // History is emptied, so the next run's moved copy is the only file in it.
  fs::remove_all(f.dir.path() / "History");
  // With it, the report is what it was, cell for cell; the one without went
  // to History.
  const auto after = cells(f.run(f.report(operations::kAttendRecordReport)), f.dir.path());
  EXPECT_EQ(after, before);
  const auto kept = names(f.dir.path() / "History");
  ASSERT_EQ(kept.size(), 1u);
  // The earlier workbook was moved to History byte for byte and not overwritten.
  EXPECT_EQ(read(f.dir.path() / "History" / *kept.begin()), without);
}

TEST(ArchiveDownload, AnArchiveThatCannotBeWrittenFailsTheRunBeforeAnyWorkbook) {
  ArchiveFixture f;
  f.add(0x0000640000000002ull, 2);
  auto c = f.report(operations::kManagementLogReport);
  // The run throws InfoException and no workbook appears, which shows the archive is written
  // before any report file.
  c.archiveFile = f.dir.path();  // a folder: no database can be opened there
  report_testing::TestJob job;
  EXPECT_THROW(operations::runReportOperation(job, c), InfoException);
  EXPECT_FALSE(fs::exists(f.dir.path() / "ManagementLog.xls"));
}

}  // namespace
