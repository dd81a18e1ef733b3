// SPDX-License-Identifier: GPL-3.0-or-later
// The report job over simulated clocks: the fetch in parallel, the engine
// run per report over every fetched clock, the saved workbooks.
#include "operations/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"
#include "device/tabro_device.h"
#include "engine/clock_data.h"
#include "engine/report_operations.h"
#include "engine/xls_probe.h"
#include "integration/sim_network.h"
#include "operations/report_fixture.h"
#include "support/temp_dir.h"

namespace {

using operations::ReportContext;
using operations::runReportOperation;

using report_testing::TestJob;

// Each clock is seeded with 60 users over 10 days, so its logs and tables hold records for the
// reports to show. It is shared because the fixture inspects it while the simulated network serves
// it.
std::shared_ptr<clocksim::Clock> makeClock(clocksim::Family family, std::uint64_t id, std::uint16_t machine) {
  clocksim::ClockOptions o;
  o.family = family;
  o.uniqueId = id;
  o.machineId = machine;
  auto clock = std::make_shared<clocksim::Clock>(o);
  clocksim::SeedOptions seed;
  seed.users = 60;
  seed.days = 10;
  clock->generate(seed);
  return clock;
}

// Only the unique id and the name are set; every other field of the record keeps its default.
config::ClockRecord record(std::uint64_t id, const char16_t* name) {
  config::ClockRecord c;
  c.unique_id = id;
  c.name = name;
  return c;
}

// The constructor sets English before any test runs, because the English texts are what the tests
// compare against: the "clock: " prefix, the workbook file names and the error messages.
struct Fixture {
  Fixture() { base::setUiLanguage(base::kLangEnglish); }
  testing_support::SimNetwork net;
  testing_support::TempDir dir;
  std::vector<std::shared_ptr<clocksim::Clock>> clocks;

  // The clock goes both into `clocks`, so tests can inspect its memory and counters, and into the
  // simulated network, so the report job can reach it.
  void add(clocksim::Family family, std::uint64_t id, std::uint16_t machine) {
    clocks.push_back(makeClock(family, id, machine));
    net.addClock(clocks.back());
  }
  // The plan is dereferenced without a check, so `reportType` must be a report that has a download
  // plan. The context gets one record per clock in the order they were added, all named "clock",
  // and `reachSimClocks` then routes their connections through `net`.
  ReportContext context(int reportType) {
    const auto plan = operations::downloadPlan(reportType);
    ReportContext c;
    c.folder = dir.path();
    c.dataFlags = plan->dataFlags;
    c.items = plan->items;
    for (std::size_t i = 0; i < clocks.size(); ++i)
      c.clocks.push_back(record(clocks[i]->options().uniqueId, u"clock"));
    report_testing::reachSimClocks(c, net, dir.path());
    return c;
  }
};

// A workbook downloaded in one language is the report's workbook in the
// other: the window shows it, an upload reads it, a download replaces it.
TEST(WorkbookFile, FoundUnderEitherLanguagesName) {
  testing_support::TempDir dir;
  // The same text id yields one workbook name per language; the assertion below makes sure the two
  // names differ, so the cases can tell them apart.
  const auto english = dir.path() / base::toUtf8(base::loadText(base::text::kAttendSettingFile, base::kLangEnglish));
  const auto chinese =
      dir.path() / base::toUtf8(base::loadText(base::text::kAttendSettingFile, base::kLangChineseSimplified));
  ASSERT_NE(english, chinese);
  // The lookup depends on the current UI language. Each call therefore sets the language it tests
  // and puts Chinese back afterwards, so every call starts from the same state.
  auto in = [&](std::uint16_t language) {
    base::setUiLanguage(language);
    const auto found = operations::workbookFile(dir.path(), base::text::kAttendSettingFile);
    base::setUiLanguage(base::kLangChineseSimplified);
    return found;
  };
  EXPECT_EQ(in(base::kLangEnglish), english);  // neither: the language's own name
  // With only the Chinese file present, both languages find it.
  std::ofstream(chinese) << "x";
  EXPECT_EQ(in(base::kLangEnglish), chinese);
  EXPECT_EQ(in(base::kLangChineseSimplified), chinese);
  std::ofstream(english) << "y";
  EXPECT_EQ(in(base::kLangEnglish), english);  // both: the language's own
  EXPECT_EQ(in(base::kLangChineseSimplified), chinese);
  std::filesystem::remove(chinese);
  // A folder now stands under the Chinese name.
  std::filesystem::create_directory(chinese);  // not a workbook
  EXPECT_EQ(in(base::kLangChineseSimplified), chinese);  // its own name, even so: the save will say what is wrong
  std::filesystem::remove(chinese);
  // With the Chinese name gone, the Chinese lookup falls back to the English workbook, which still
  // exists.
  EXPECT_EQ(in(base::kLangChineseSimplified), english);
}

TEST(ReportOperation, AGroupsManagementLogHasOneSheetPerClockWithEveryRecord) {
  Fixture f;
  // The first and third clocks share machine number 2, which exercises the sheet-name suffix
  // below.
  f.add(clocksim::Family::M640, 0x00006400'00000001ull, 2);
  f.add(clocksim::Family::M210, 0x00002100'00000002ull, 1);
  f.add(clocksim::Family::M640, 0x00006400'00000003ull, 2);

  {
    TestJob job;
    const auto outcome = runReportOperation(job, f.context(operations::kManagementLogReport));
    // `fetched` holds one flag per clock, in the order of `context.clocks`.
    EXPECT_EQ(outcome.fetched, (std::vector<bool>{true, true, true}));
    ASSERT_EQ(outcome.written, std::vector<std::filesystem::path>{f.dir.path() / "ManagementLog.xls"});
    EXPECT_FLOAT_EQ(job.last, 1.0f);
    // The fetch's texts name the clock they speak of (fetch_progress_test).
    EXPECT_TRUE(std::any_of(job.texts.begin(), job.texts.end(),
                            [](const std::u16string& text) { return text.starts_with(u"clock: "); }));

    // `readWithXlrd` reads the saved file with an independent reader; an empty `error` means that
    // reader accepted the workbook.
    const auto book = engine_testing::readWithXlrd(outcome.written[0]);
    ASSERT_EQ(book.error, "");
    // Clock order; a machine number met again gets the next free suffix.
    std::vector<std::string> names;
    for (const auto& sheet : book.sheets) names.push_back(sheet.name);
    ASSERT_EQ(names, (std::vector<std::string>{"2", "1", "2 (2)"}));
    const char* machines[] = {"2.0", "1.0", "2.0"};
    for (std::size_t k = 0; k < 3; ++k) {
      const auto expected = report_testing::managementTargets(*f.clocks[k]);
      ASSERT_GT(expected.size(), 0u);
      std::vector<std::string> targets;
      const auto& cells = book.sheets[k].cells;
      // Data rows start at row 4. Column 0 holds the running number as a float text, so row 4
      // holds "1.0", and column 1 holds the machine number. The loop ends at the first row with no
      // number cell.
      for (int row = 4;; ++row) {
        const auto number = cells.find({row, 0});
        if (number == cells.end()) break;
        EXPECT_EQ(number->second.value, std::to_string(row - 3) + ".0");
        EXPECT_EQ(cells.at({row, 1}).value, machines[k]) << "sheet " << k << " row " << row;
        targets.push_back(cells.at({row, 4}).value);
      }
      EXPECT_EQ(targets, expected) << "sheet " << k;
      // The heading is there on every sheet, as the single-clock workbook has it.
      EXPECT_EQ(cells.count({2, 0}), 1u) << "sheet " << k;
    }
  }
  // A settings workbook shows the first clock's settings only.
  {
    TestJob job;
    // These are statics because the replacement entry below is a lambda without captures, so
    // statics are the only state it can reach.
    static std::vector<std::uint32_t> runs;
    runs.clear();
    auto context = f.context(operations::kAttendSettingReport);
    const auto real = context.items[0].entry;
    ASSERT_TRUE(context.items[0].firstClockOnly);
    static int (*realEntry)(engine::Session&, engine::EmbeddedFileSystem&, const engine::RunDates&) = nullptr;
    realEntry = real;
    // The wrapper records the machine number of each clock it runs on and then calls the real
    // entry, so the report is still produced.
    context.items[0].entry = [](engine::Session& session, engine::EmbeddedFileSystem& fs, const engine::RunDates& dates) {
      runs.push_back(clockdata::settings::machineNumber(session.clock().views().settings));
      return realEntry(session, fs, dates);
    };
    runReportOperation(job, context);
    // Only machine 2 appears: the item runs once, on the first clock, because it is marked
    // `firstClockOnly`.
    EXPECT_EQ(runs, std::vector<std::uint32_t>{2});
    EXPECT_FLOAT_EQ(job.last, 1.0f);
  }
  {
    TestJob job;
    const auto outcome = runReportOperation(job, f.context(operations::kAttendSettingReport));
    ASSERT_EQ(outcome.written, std::vector<std::filesystem::path>{f.dir.path() / "AttendSetting.xls"});
    const auto book = engine_testing::readWithXlrd(outcome.written[0]);
    ASSERT_EQ(book.error, "");
    ASSERT_FALSE(book.sheets.empty());
    EXPECT_FALSE(book.sheets[0].cells.empty());
  }
  // A folder that could not be created makes the save fail with its path.
  {
    TestJob job;
    auto context = f.context(operations::kManagementLogReport);
    // The folder does not exist, so the save fails; the message names the full workbook path
    // inside that folder.
    context.folder = f.dir.path() / "absent";
    base::setUiLanguage(base::kLangEnglish);
    try {
      runReportOperation(job, context);
      FAIL() << "saved";
    } catch (const InfoException& e) {
      EXPECT_EQ(e.message(), u"Cannot save to file '" + base::fromUtf8((context.folder / "ManagementLog.xls").string()) +
                                 u"'. Please make sure if you have access to that path.");
    }
  }
  // Both clocks were left enabled and their caches filled.
  for (const auto& clock : f.clocks) {
    // The command counters are read under the clock's own mutex. Equal counts mean every disable
    // sent during the runs above was matched by an enable.
    std::lock_guard lock(clock->mutex());
    EXPECT_EQ(clock->stats().commands[device::cmd::kDisable], clock->stats().commands[device::cmd::kEnable]);
  }
  // The cache file is named after the clock's unique id written in decimal.
  EXPECT_TRUE(std::filesystem::file_size(f.dir.path() / ("cache-" + std::to_string(0x00006400'00000001ull) + ".bin")) > 0);
}

TEST(ReportOperation, AllReportsComeFromOneFetchOfEveryClock) {
  Fixture f;
  f.add(clocksim::Family::M640, 0x00006400'00000001ull, 2);
  f.add(clocksim::Family::M210, 0x00002100'00000002ull, 3);
  const auto plan = operations::downloadPlan(operations::kAllAttendanceReports);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->unattended);
  EXPECT_EQ(plan->dataFlags, operations::data_flag::kAttendanceLog | operations::data_flag::kSchedule);
  auto context = f.context(operations::kAllAttendanceReports);
  // This sets a period of 30 days for the attendance reports to cover.
  context.period = {base::dayNumber({2024, 6, 1}), 30};
  TestJob job;
  const auto outcome = runReportOperation(job, context);
  const std::vector<std::filesystem::path> files = {f.dir.path() / "AttendReport.xls", f.dir.path() / "AbnormalReport.xls",
                                                    f.dir.path() / "AttendRecord.xls"};
  EXPECT_EQ(outcome.written, files);
  for (const auto& file : files) EXPECT_EQ(engine_testing::readWithXlrd(file).error, "") << file;
  EXPECT_GE(engine_testing::readWithXlrd(files[0]).sheets.size(), 3u);
  EXPECT_FLOAT_EQ(job.last, 1.0f);
  for (const auto& clock : f.clocks) {
    // Each clock was disabled exactly once, so the three workbooks came from a single fetch per
    // clock.
    std::lock_guard lock(clock->mutex());
    EXPECT_EQ(clock->stats().commands[device::cmd::kDisable], 1u);
  }
}

TEST(ReportOperation, DataFlagsChooseTheFetchedTablesAndTheirCacheRefresh) {
  using namespace operations::data_flag;
  namespace r = device::refresh;
  struct Case {
    std::uint32_t data, refresh;
  } cases[] = {
      {0, r::kUsers | r::kUserAttributes},
      {kAttendanceLog, 0x003 | r::kAttendanceLog},
      {kManagementLog, 0x003 | r::kManagementLog},
      {kSchedule, 0x003 | r::kSchedule},
      {kFingerprints, 0x003 | r::kFingerprintIndex | r::kFingerprintTemplates},
      {kFaces, 0x003 | r::kFaceIndex | r::kFaceTemplates},
      {0x3E, r::kAll},
  };
  // The table maps each data flag to the cache refresh flags it triggers; with no data flags, only
  // users and user attributes are refreshed.
  for (const Case& c : cases) EXPECT_EQ(operations::refreshFlags(c.data), c.refresh) << c.data;

  // Every table reaches the engine as the clock holds it.
  Fixture f;
  // This clock is built by hand with a default family and without the fixture's seeding options,
  // then joins the network the same way `add` does.
  clocksim::ClockOptions o;
  o.uniqueId = 0x00006400'00000009ull;
  f.clocks.push_back(std::make_shared<clocksim::Clock>(o));
  clocksim::SeedOptions seed;
  seed.users = 30;
  seed.days = 3;
  f.clocks.back()->generate(seed);
  f.net.addClock(f.clocks.back());
  auto context = f.context(operations::kManagementLogReport);
  // Per the table above, this flag value refreshes everything, so every table is fetched.
  context.dataFlags = 0x3E;
  // `seen` is static because the entry lambda captures nothing; the entry copies each table view
  // into it so it can be compared with the clock's memory afterwards.
  static TabroDeviceData seen;
  context.items = {{[](engine::Session& session, engine::EmbeddedFileSystem&, const engine::RunDates&) {
                      const engine::ClockViews& v = session.clock().views();
                      auto copy = [](const engine::TableView& t) {
                        // The record count is widened to `size_t` before the multiplication, so
                        // the byte count is computed in the wider type.
                        return std::vector<std::uint8_t>(t.data, t.data + std::size_t{t.records} * t.recordSize);
                      };
                      seen.users = copy(v.users);
                      seen.userAttributes = copy(v.userNames);
                      seen.attendanceLog = copy(v.attendanceLog);
                      seen.managementLog = copy(v.managementLog);
                      seen.schedule.assign(v.schedule, v.schedule + clockdata::kScheduleSize);
                      seen.fingerprintIndex = copy(v.fingerprintIndex);
                      seen.fingerprintTemplates = copy(v.fingerprintTemplates);
                      seen.faceIndex = copy(v.faceIndex);
                      seen.faceTemplates = copy(v.faceTemplates);
                      return 0;
                    },
                    base::text::kEnrollInfoFile, 1.0f, 0}};
  TestJob job;
  runReportOperation(job, context);

  clocksim::Clock& clock = *f.clocks.back();
  std::lock_guard lock(clock.mutex());
  // This returns the raw bytes of one block, starting at its region offset in the clock's memory
  // and running for its full size.
  auto block = [&](device::BlockType type) {
    const device::BlockInfo& b = clock.layout().block(type);
    return std::vector<std::uint8_t>(clock.memory().begin() + static_cast<std::ptrdiff_t>(b.region),
                                     clock.memory().begin() + static_cast<std::ptrdiff_t>(b.region + b.bytes()));
  };
  EXPECT_EQ(seen.users, block(device::kUsersBlock));
  EXPECT_EQ(seen.schedule, block(device::kScheduleBlock));
  EXPECT_EQ(seen.fingerprintIndex, block(device::kFingerprintIndexBlock));
  EXPECT_EQ(seen.faceIndex, block(device::kFaceIndexBlock));
  // The fetched log holds as many records as lie between positions 2 and 3 of the ring. Adding the
  // capacity before the modulo covers a wrapped ring: with capacity 100, positions 90 and 10 give
  // (10 + 100 − 90) % 100 = 20.
  EXPECT_EQ(seen.managementLog.size() / clockdata::kManagementLogRecordSize,
            (clock.positions()[3] + clock.layout().block(device::kManagementLogBlock).capacity - clock.positions()[2]) %
                clock.layout().block(device::kManagementLogBlock).capacity);
  EXPECT_FALSE(seen.attendanceLog.empty());
  const auto templates = block(device::kFingerprintTemplatesBlock);
  std::size_t used = 0;
  // Templates are compared only for index entries marked used, each at the same entry number in
  // the clock's template block and in the fetched copy.
  for (std::size_t i = 0; i < seen.fingerprintIndex.size() / clockdata::kIndexEntrySize; ++i) {
    if (!clockdata::index_entry::used(seen.fingerprintIndex.data() + i * clockdata::kIndexEntrySize)) continue;
    ++used;
    const std::size_t at = i * clockdata::kFingerprintTemplateSize;
    ASSERT_TRUE(std::equal(templates.begin() + static_cast<std::ptrdiff_t>(at),
                           templates.begin() + static_cast<std::ptrdiff_t>(at + clockdata::kFingerprintTemplateSize),
                           seen.fingerprintTemplates.begin() + static_cast<std::ptrdiff_t>(at)))
        << "template " << i;
  }
  EXPECT_GT(used, 0u);
  // The face templates must not be all zero bytes, which shows that the face data itself was
  // fetched.
  EXPECT_NE(std::count(seen.faceTemplates.begin(), seen.faceTemplates.end(), 0), static_cast<std::ptrdiff_t>(seen.faceTemplates.size()));
}

TEST(ReportOperation, TheFirstClockFailureCancelsTheOthersAndIsReported) {
  Fixture f;
  auto context = f.context(operations::kManagementLogReport);
  context.clocks = {record(1, u"a"), record(2, u"b"), record(3, u"c")};
  std::atomic<int> sawCancel{0};
  // This runs on several fetch threads at once, hence the atomic counter. Clock 2 fails
  // immediately. The other clocks poll for cancellation every 5 ms for up to 20 s, and count
  // themselves only if they were canceled.
  context.openClock = [&](const config::ClockRecord& r, jobs::BasicJob& child) -> std::unique_ptr<TabroDevice> {
    if (r.unique_id == 2) throw devconn::DeviceException(u"clock two is broken");
    // The others wait as a connection would, until they are canceled.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!child.isCanceled() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (child.isCanceled()) ++sawCancel;
    return nullptr;
  };
  TestJob job;
  try {
    runReportOperation(job, context);
    FAIL() << "no error";
  } catch (const devconn::DeviceException& e) {
    EXPECT_EQ(e.message(), u"clock two is broken");
  }
  // Both other clocks saw the cancel, the clock's own exception reached the caller, and no
  // workbook was written.
  EXPECT_EQ(sawCancel, 2);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "ManagementLog.xls"));
}

TEST(ReportOperation, ACancelDuringTheFetchAbortsTheClockAndWritesNothing) {
  Fixture f;
  f.add(clocksim::Family::M640, 0x00006400'00000005ull, 2);
  TestJob job;
  job.cancelAbove = 0.05f;  // inside the fetch, which covers the first 10/11
  EXPECT_THROW(runReportOperation(job, f.context(operations::kManagementLogReport)), CancelException);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "ManagementLog.xls"));
}

TEST(ReportOperation, WorkbookFileProblems) {
  base::setUiLanguage(base::kLangEnglish);
  testing_support::TempDir dir;
  const std::string earlier = "an earlier workbook";
  std::ofstream(dir.path() / "ManagementLog.xls") << earlier;

  ReportContext context;
  context.clocks = {record(1, u"skipped")};
  // A null device means the clock is skipped: `fetched` reports false and no data is loaded from
  // it.
  context.openClock = [](const config::ClockRecord&, jobs::BasicJob&) { return std::unique_ptr<TabroDevice>(); };

  // Every clock skipped and nothing loaded: the earlier workbook stays.
  context.folder = dir.path();
  context.items = operations::downloadPlan(operations::kManagementLogReport)->items;
  TestJob job;
  auto outcome = runReportOperation(job, context);
  EXPECT_EQ(outcome.fetched, std::vector<bool>{false});
  EXPECT_EQ(outcome.notWritten, std::vector<std::filesystem::path>{dir.path() / "ManagementLog.xls"});
  std::ifstream in(dir.path() / "ManagementLog.xls");
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, earlier);

  // A loaded workbook is saved back even without clocks; one that must
  // exist and does not fails.
  const auto path = [&](const char* name) { return base::fromUtf8((dir.path() / name).string()); };
  // The item wraps the management-log download, with the given workbook name, a weight of 1.0 and
  // the given file flags.
  const auto item = [](std::uint32_t name, unsigned flags) {
    auto managementLog = [](engine::Session& session, engine::EmbeddedFileSystem& fs, const engine::RunDates&) {
      return engine::downloadManagementLog(session, fs);
    };
    return operations::ReportItem{managementLog, name, 1.0f, flags};
  };
  using namespace operations::file_flag;
  struct Case {
    operations::ReportItem item;
    std::u16string error;  // empty: success
  } cases[] = {
      {item(base::text::kManagementLogFile, kLoad | kSave), u""},
      {item(base::text::kEnrollInfoFile, kLoad | kMustExist | kSave),
       u"Cannot load file '" + path("EnrollInfo.xls") +
           u"'. Please make sure if that file exists and you can access it."},
  };
  base::setUiLanguage(base::kLangEnglish);
  for (const Case& c : cases) {
    context.items = {c.item};
    std::u16string error;
    try {
      // `outcome` changes only when the run does not throw, so after the loop it still holds the
      // first case's result.
      outcome = runReportOperation(job, context);
    } catch (const InfoException& e) {
      error = e.message();
    }
    EXPECT_EQ(error, c.error);
  }
  // The first case saved exactly one workbook even though it had no clocks to read from.
  EXPECT_EQ(outcome.written.size(), 1u);
  // The failing load wrote nothing under its name.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "EnrollInfo.xls"));
}

TEST(ReportFolder, TheNodeNamesTheFolderUnlessItCoversOneClock) {
  config::Configuration cfg;
  cfg.work_dir = u"/w";
  // Group 3 has no clocks, which the cases below rely on.
  cfg.groups = {{u"one", u"", 1}, {u"two", u"", 2}, {u"empty", u"", 3}};
  auto clock = [](std::uint64_t id, std::int32_t group) {
    config::ClockRecord c = record(id, u"c");
    c.group = group;
    return c;
  };
  cfg.devices = {clock(0x10, 1), clock(0x20, 2), clock(0x21, 2)};
  using N = operations::Node;
  struct Case {
    N node;
    std::string folder;
    std::size_t clocks;
  } cases[] = {
      {{N::Company}, "organization", 3},
      {{N::Group, 1}, "device00000000-00000010", 1},
      {{N::Group, 2}, "group2", 2},
      {{N::Group, 3}, "group3", 0},
      {{N::Clock, 0, 0x21}, "device00000000-00000021", 1},
  };
  // A group or company covering exactly one clock takes that clock's folder, whose name is the id
  // in two eight-digit hex halves. A larger node is named after itself, and so is an empty group.
  for (const Case& c : cases) {
    EXPECT_EQ(operations::reportFolder(cfg, c.node).filename().string(), c.folder);
    EXPECT_EQ(operations::clocksUnder(cfg, c.node).size(), c.clocks);
  }
  cfg.devices.resize(1);
  // With one device left, the company node also covers just one clock, so it takes that clock's
  // folder.
  EXPECT_EQ(operations::reportFolder(cfg, {N::Company}).filename().string(), "device00000000-00000010");
  // A node that names no configured group or clock throws instead of yielding an empty list.
  EXPECT_THROW(operations::clocksUnder(cfg, {N::Group, 9}), base::Exception);
  EXPECT_THROW(operations::clocksUnder(cfg, {N::Clock, 0, 0x99}), base::Exception);
}

}  // namespace
