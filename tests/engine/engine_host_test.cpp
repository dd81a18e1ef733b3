// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/engine_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/texts.h"
#include "engine/builtin_texts.h"
#include "engine/host/paged_store.h"
#include "engine_fixture.h"

namespace engine {
namespace {

using engine_testing::EngineTest;

// Writes a small output document page by page, reporting progress, and
// optionally fails part-way.
class WriteOutput : public OperationBody {
 public:
  explicit WriteOutput(Session& s) : session(s) {}
  Session& session;
  std::function<void(int)> failAt;
  // Writes up to five pages, each filled with one letter from 'a' to 'e'. It asks for progress of
  // i*20-10, that is -10, 10, 30, 50 and 70, and it stops when reportProgress returns false or the
  // session has failed.
  void run(EmbeddedFileSystem&) override {
    for (int i = 0; i < 5 && !session.failed(); ++i) {
      if (!session.reportProgress(i * 20 - 10)) return;
      std::uint8_t page[kPageSize];
      std::memset(page, 'a' + i, sizeof page);
      session.store().writeBytes(session.store().appendOutput(kPageSize), page, kPageSize);
      // Takes 3000 bytes of arena after each page, so a small arena runs out part-way.
      session.store().allocate(3000);
      // Lets a case set an error after a given page; the loop condition then ends the run.
      if (failAt) failAt(i);
    }
  }
};

// Every name except work_file, for example a page file, counts as something a run left behind.
std::vector<std::u16string> leftovers(const EmbeddedFileSystem& fs) {
  std::vector<std::u16string> names;
  for (const auto& n : fs.names())
    if (n != u"work_file") names.push_back(n);
  return names;
}

// Report type 6 is the attendance report download. Five pages of kPageSize give the expected
// output size, starting with 'a' and ending with 'e'.
TEST_F(EngineTest, DownloadProducesWorkFileAndReportsProgress) {
  WriteOutput body(session);
  ASSERT_EQ(session.runOperation(fs, *operationInfo(6), body), 0);
  EXPECT_TRUE(leftovers(fs).empty());
  const auto out = fs.contents(u"work_file");
  ASSERT_EQ(out.size(), 5 * kPageSize);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out.back(), 'e');

  ASSERT_GE(ui.statuses.size(), 3u);
  EXPECT_EQ(ui.statuses.front().percent, 0);
  // The body's -10 comes out as 0, and the last status reads 100 although the body never asks for
  // more than 70.
  EXPECT_EQ(ui.statuses[1].percent, 0) << "a negative percentage is sent as 0";
  EXPECT_EQ(ui.statuses.back().percent, 100);
  for (const auto& s : ui.statuses) {
    EXPECT_EQ(s.caption, u"考勤报表下载 ");
    EXPECT_EQ(s.message, u"下载中...");
  }
}

TEST_F(EngineTest, FailedOrCanceledRunsLeaveNothingAndKeepTheOldWorkFile) {
  struct Case {
    const char* name;
    int reportType;
    std::function<void(EngineTest&, WriteOutput&)> arrange;
    int expected;
  };
  // Each case starts over through SetUp and puts an "earlier" work_file first. The cases cancel
  // after the second poll, set an error at page 3, give an arena of 1000 bytes that allocate(3000)
  // cannot fit, or use type 1, an upload. The upload returns 0 yet also leaves the old work_file
  // as it was.
  const Case cases[] = {
      {"canceled", 9, [](EngineTest& t, WriteOutput&) { t.ui.cancelAfter(2); }, kErrCanceled},
      {"failed", 4, [](EngineTest& t, WriteOutput& b) { b.failAt = [&t](int i) { if (i == 3) t.session.setError(kErrBadCell); }; },
       kErrBadCell},
      {"arena too small", 6, [](EngineTest& t, WriteOutput&) { t.useArena(1000); }, kErrExhausted},
      {"upload", 1, [](EngineTest&, WriteOutput&) {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineTest::SetUp();
    fs.put(u"work_file", "earlier", 7);
    WriteOutput body(session);
    c.arrange(*this, body);
    EXPECT_EQ(session.runOperation(fs, *operationInfo(c.reportType), body), c.expected);
    EXPECT_TRUE(leftovers(fs).empty());
    const auto kept = fs.contents(u"work_file");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier");
    EXPECT_FALSE(session.engineRunning());
  }
}

// A leftover xlspage0 is emptied rather than treated as a failure. After stopEngine only xlspage2
// remains in the file system.
TEST_F(EngineTest, StartSurvivesLeftoversAndStopCleansUp) {
  // Page files from a crashed run are emptied and reused.
  fs.put(u"xlspage0", "junk", 4);
  ASSERT_EQ(session.startEngine(fs), 0);
  EXPECT_EQ(fs.find(u"xlspage0")->size(), 0u);
  EXPECT_NE(session.workArea(), nullptr);
  EXPECT_TRUE(session.logSort().isOpen());
  session.stopEngine();
  EXPECT_EQ(fs.names(), std::vector<std::u16string>{u"xlspage2"});
}

// Types 1 and 2 carry the upload message, 11 the synchronizing one and every other listed type the
// download one. Type 6's caption ends in a blank, which the comparison keeps. Type 3 has no entry,
// and unknown text 999 gives an empty string.
TEST(EngineTexts, CaptionsAndMessages) {
  const std::pair<int, std::u16string> captions[] = {
      {1, u"考勤设置表上传"}, {2, u"员工排班表上传"},   {4, u"考勤设置表下载"},     {5, u"员工排班表下载"},
      {6, u"考勤报表下载 "},  {7, u"异常考勤统计表下载"}, {8, u"管理记录表下载"}, {9, u"员工刷卡记录表下载"},
      {11, u"员工信息同步"},
  };
  for (const auto& [type, caption] : captions) {
    const OperationInfo* op = operationInfo(type);
    ASSERT_NE(op, nullptr) << type;
    EXPECT_EQ(text(op->caption), caption);
    const std::u16string message = text(op->message);
    EXPECT_EQ(message, type <= 2 ? u"上传中..." : type == 11 ? u"员工信息同步中..." : u"下载中...");
  }
  EXPECT_EQ(operationInfo(3), nullptr);
  EXPECT_EQ(std::u16string(text(msg::kDownloading, kTextLanguageEnglish)), u"Downloading...");
  EXPECT_EQ(std::u16string(text(999)), u"");
  // The progress speaks the user's language.
  base::setUiLanguage(base::kLangEnglish);
  EXPECT_EQ(std::u16string(uiText(msg::kSynchronizing)), u"Synchronizing...");
  EXPECT_EQ(std::u16string(uiText(msg::kAttendReportDownload)), u"Attendance Report Download");
  base::setUiLanguage(base::kLangChineseSimplified);
  EXPECT_EQ(std::u16string(uiText(msg::kSynchronizing)), u"员工信息同步中...");
}

}  // namespace
}  // namespace engine
