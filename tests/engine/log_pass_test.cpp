// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/log_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "cfb_builder.h"
#include "engine/clock_data.h"
#include "engine/formats/compound_file.h"
#include "engine_fixture.h"

namespace {

namespace cd = clockdata;
using engine_testing::EngineTest;

// Seconds per day; punch times are seconds, so day d starts at d * kDay.
constexpr std::uint32_t kDay = 86400;

using Bytes = std::vector<std::uint8_t>;
using Punches = std::map<std::uint32_t, std::vector<std::uint32_t>>;  // user ID -> times

// One output stream decoded back into its two tables, for comparison with what the test fed in.
struct ParsedStream {
  std::vector<engine::LogEmployee> employees;
  // Pairs are (user ID, time), in the reverse of the stream's on-disk order (time first).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> records;  // (user ID, time)
};

// Reads an output stream back by its documented layout.
ParsedStream parse(const Bytes& s) {
  // Layout: an 8-byte tag, 168-byte employee records up to one whose first u32 is all ones, then
  // 8-byte punch records up to a time of 0xFFFFFFFE or more.
  ParsedStream out;
  // At least the tag plus the terminating employee record must be present.
  EXPECT_GE(s.size(), 8u + 168u);
  EXPECT_EQ(std::memcmp(s.data(), "TABR1001", 8), 0);
  std::size_t at = 8;
  for (; at + 168 <= s.size(); at += 168) {
    const std::uint8_t* r = s.data() + at;
    // A record starting with 0xFFFFFFFF ends the employee table; it is not an employee.
    if (cd::getU32(r) == 0xFFFFFFFF) break;
    engine::LogEmployee e;
    e.userId = cd::getU32(r);
    // Name and department are each 4 UTF-16 units, at offsets 4 and 12.
    for (int c = 0; c < 4; ++c) {
      e.name[c] = cd::getU16(r + 4 + 2 * c);
      e.department[c] = cd::getU16(r + 12 + 2 * c);
    }
    e.baseDay = cd::getU32(r + 20);
    // The 100 shift bytes at offset 24 hold one shift per day counted from baseDay at offset 20.
    std::memcpy(e.shifts, r + 24, 100);
    out.employees.push_back(e);
  }
  // Steps over the terminating employee record before reading punches.
  for (at += 168; at + 8 <= s.size(); at += 8) {
    const std::uint32_t time = cd::getU32(s.data() + at);
    if (time >= 0xFFFFFFFE) break;
    // On disk the record is time then user ID; the pair is stored as (ID, time).
    out.records.emplace_back(cd::getU32(s.data() + at + 4), time);
  }
  return out;
}

class LogPassTest : public EngineTest {
 public:
  // Each test starts from an empty clock image with room for 300000 log records, so the punch
  // volumes below always fit.
  void SetUp() override {
    EngineTest::SetUp();
    data.clear();
    data.logCapacity = 300000;
  }

  // The ID goes in the slot's first word; only a named user gets the name bit and a 4-unit name,
  // always with the department "Dept".
  void addUser(std::size_t slot, std::uint32_t id, std::u16string_view name = {}) {
    cd::putU32(data.users.data() + slot * cd::kUserSlotSize, id);
    if (!name.empty()) {
      cd::putU32(data.users.data() + slot * cd::kUserSlotSize + 4, cd::user::kNameBit);
      cd::putText(data.userAttributes.data() + slot * cd::kUserNameSize + cd::user_name::kName, 4, name);
      cd::putText(data.userAttributes.data() + slot * cd::kUserNameSize + cd::user_name::kDepartment, 4, u"Dept");
    }
  }
  void addPunch(std::uint32_t id, std::uint32_t time, std::uint32_t topBits = 0) {
    Bytes r(8);
    cd::putU32(r.data(), time);
    // Bits 27 and up of the ID word carry extra punch bits; a pass that reports punches under the
    // plain ID must mask them off.
    cd::putU32(r.data() + 4, id | (topBits << 27));
    data.attendanceLog.insert(data.attendanceLog.end(), r.begin(), r.end());
  }

  // Runs one pass the way the document reader does: the input stream in
  // chunks of at most 1024 bytes, then finish; returns the error cell.
  int run(engine::LogPass& pass, const Bytes& input, Bytes* output = nullptr) {
    // Each run binds the data and starts the engine itself, so a test running several passes must
    // call stopEngine between them.
    session.bind(data);
    if (session.startEngine(fs) != 0) return session.error();
    for (std::uint32_t at = 0; at < input.size();) {
      // Example: a 4096-byte blank stream arrives as four 1024-byte chunks at offsets 0, 1024,
      // 2048 and 3072.
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1024, input.size() - at));
      // A false return from chunk means the pass rejected the input; feeding stops and the error
      // cell holds the reason.
      if (!pass.chunk(at, input.data() + at, n)) break;
      at += n;
    }
    engine::ContentBuffer out;
    out.session = &session;
    // finish is skipped once the session has failed, so a rejected or canceled run returns its
    // error without producing output.
    if (!session.failed()) pass.finish(out);
    if (output != nullptr && !session.failed()) {
      output->resize(out.length);
      engine::bufferRead(out, 0, output->data(), out.length);
      // The appended 0xFF bytes let parse find the employee terminator and the end of the punch
      // records.
      output->insert(output->end(), 4096, 0xFF);  // the reader's trailer
    }
    return session.error();
  }

  // Walks every employee's punches through the pass (engine still running).
  static Punches walk(engine::LogPass& pass, std::uint32_t max) {
    Punches got;
    for (std::uint32_t i = 0; i < pass.employeeCount(); ++i) {
      engine::LogEmployee e;
      EXPECT_TRUE(pass.employee(i, e));
      pass.startPunches(i);
      // Punches come back in batches of at most max; the loop runs until nextPunches returns 0.
      std::vector<std::uint32_t> times(max);
      auto& list = got[e.userId];
      while (const std::uint32_t n = pass.nextPunches(times.data(), max)) list.insert(list.end(), times.begin(), times.begin() + n);
    }
    return got;
  }

  TabroDeviceData data;
};

// An all-0xFF stream means no earlier clock has written the log yet; the pass accepts it as empty.
const Bytes kBlankStream(4096, 0xFF);

TEST_F(LogPassTest, SortsAMonthOfPunchesByUserAndTimeInsideTheWidenedPeriod) {
  // Slots are out of ID order, so the sorted output (10, 20, 30) shows that employees are ordered
  // by ID and not by slot.
  addUser(0, 30, u"Carl");
  addUser(1, 10, u"Anna");
  addUser(5, 20);
  // A free slot with leftovers is never an employee, and its ID's punches never show.
  cd::putU32(data.users.data() + 2 * cd::kUserSlotSize + 4, 0xFFFFFFFF);
  data.schedule[0] = 100;  // no schedule: every per-person lookup is shift 0
  // The per-person entry for slot 1 is ignored because schedule[0] = 100 disables schedules.
  data.schedule[3 + 100 * 1] = 5;

  const std::uint32_t first = cd::dayNumber(24, 6, 3);
  const std::uint32_t days = 7;
  // The window is widened: it runs from the start of day first-2 up to, but not including, the
  // start of day first+7, nine days in all.
  const std::uint64_t low = std::uint64_t{first - 2} * kDay;
  const std::uint64_t high = std::uint64_t{first + days} * kDay;
  std::mt19937 random(7);
  std::map<std::uint32_t, std::set<std::uint32_t>> expected;
  const std::uint32_t ids[] = {10, 20, 30, 99};
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t id = ids[random() % 4];
    // Times spread over 25 days starting ten days before the period, so about nine in 25 fall
    // inside the window.
    const std::uint32_t time = (first - 10) * kDay + random() % (25 * kDay);
    // Random top bits 0..31 must not change which user a punch belongs to.
    addPunch(id, time, random() % 32);
    if (i % 100 == 0) addPunch(id, time);  // the same punch twice is one punch
    // ID 99 has no user slot, so its punches are never expected.
    if (id != 99 && time >= low && time < high) expected[id].insert(time);
  }
  // These three punches check both edges of the half-open window [low, high).
  addPunch(10, static_cast<std::uint32_t>(low));       // first second of the day before
  addPunch(10, static_cast<std::uint32_t>(high - 1));  // last second of the day after
  addPunch(10, static_cast<std::uint32_t>(high));      // outside
  expected[10].insert(static_cast<std::uint32_t>(low));
  expected[10].insert(static_cast<std::uint32_t>(high - 1));

  engine::LogPass pass(session, first, days);
  Bytes output;
  ASSERT_EQ(run(pass, kBlankStream, &output), 0);

  Punches want;
  for (const auto& [id, times] : expected) want[id] = {times.begin(), times.end()};
  EXPECT_EQ(walk(pass, 32), want);
  // A batch size of 5 forces many nextPunches calls per employee; the result must match the run
  // with 32.
  EXPECT_EQ(walk(pass, 5), want);  // walking in small steps loses nothing

  const ParsedStream parsed = parse(output);
  ASSERT_EQ(parsed.employees.size(), 3u);
  EXPECT_EQ(parsed.employees[0].userId, 10u);
  EXPECT_EQ(std::u16string(parsed.employees[0].name, 4), std::u16string(u"Anna"));
  EXPECT_EQ(std::u16string(parsed.employees[0].department, 4), std::u16string(u"Dept"));
  EXPECT_EQ(parsed.employees[1].userId, 20u);
  EXPECT_EQ(parsed.employees[1].name[0], 0);
  EXPECT_EQ(parsed.employees[2].userId, 30u);
  for (const engine::LogEmployee& e : parsed.employees) {
    // Every employee's shift table starts the day before the period, and with schedules disabled
    // every entry is 0.
    EXPECT_EQ(e.baseDay, first - 1);
    EXPECT_TRUE(std::all_of(e.shifts, e.shifts + 100, [](std::uint8_t s) { return s == 0; })) << e.userId;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
  for (const auto& [id, times] : want)
    for (std::uint32_t t : times) records.emplace_back(id, t);
  EXPECT_EQ(parsed.records, records);

  engine::LogEmployee e;
  ASSERT_TRUE(pass.employee(0, e));
  // Employee 0 is ID 10, which addUser placed in slot 1; the slot records where on this clock the
  // user came from.
  EXPECT_EQ(e.slot, 1);
  EXPECT_FALSE(pass.employee(3, e));
  ASSERT_FALSE(ui.statuses.empty());
  // Progress must have come close to the end by the time finish returns.
  EXPECT_GE(ui.statuses.back().percent, 95);
  session.stopEngine();
}

TEST_F(LogPassTest, CarriesEmployeesAndPunchesOverFromTheEarlierClockOfTheBatch) {
  const std::uint32_t first = cd::dayNumber(24, 6, 3);
  const std::uint32_t days = 3;
  // Clock A schedules per person from a base date before the period.
  data.schedule[0] = 24;
  data.schedule[1] = 5;
  data.schedule[2] = 30;
  addUser(0, 10, u"Ann");
  addUser(1, 20, u"Al");
  for (int d = 0; d < 100; ++d) data.schedule[3 + 100 * 0 + d] = static_cast<std::uint8_t>(d % 24);
  addPunch(10, first * kDay + 100);
  addPunch(20, first * kDay + 200);
  addPunch(20, first * kDay + 300);

  engine::LogPass passA(session, first, days);
  Bytes streamA;
  ASSERT_EQ(run(passA, kBlankStream, &streamA), 0);
  engine::LogEmployee ann;
  ASSERT_TRUE(passA.employee(0, ann));
  // Inside the widened window the stored shifts match what the clock computes; the day before the
  // window start has no shift.
  for (std::uint32_t day = first - 1; day <= first + days; ++day) EXPECT_EQ(ann.shift(day), session.clock().userShift(0, day));
  EXPECT_EQ(ann.shift(first - 2), cd::kNoShift);
  engine::LogEmployee al;
  ASSERT_TRUE(passA.employee(1, al));
  session.stopEngine();

  // Clock B knows user 20 under another name and has one punch of A again.
  data.clear();
  data.logCapacity = 300000;
  addUser(0, 40, u"Dan");
  addUser(7, 20, u"Bob");
  // A punch at the same time as one from clock A for the same user is counted once in the merged
  // result.
  addPunch(20, first * kDay + 300);
  addPunch(20, first * kDay + 400);
  addPunch(40, (first + 1) * kDay);

  engine::LogPass passB(session, first, days);
  Bytes streamB;
  // Clock A's output is clock B's input, as within one batch of clocks.
  ASSERT_EQ(run(passB, streamA, &streamB), 0);
  const Punches want = {
      {10, {first * kDay + 100}},
      {20, {first * kDay + 200, first * kDay + 300, first * kDay + 400}},
      {40, {(first + 1) * kDay}},
  };
  EXPECT_EQ(walk(passB, 32), want);
  const ParsedStream parsed = parse(streamB);
  ASSERT_EQ(parsed.employees.size(), 3u);
  // ID 20 keeps clock A's name "Al" and shift table rather than clock B's "Bob".
  EXPECT_EQ(std::u16string(parsed.employees[1].name, 2), std::u16string(u"Al"));  // the earlier clock's record stays
  EXPECT_EQ(std::memcmp(parsed.employees[1].shifts, al.shifts, 100), 0);
  engine::LogEmployee carried;
  ASSERT_TRUE(passB.employee(0, carried));
  // Employee 10 exists only in the carried stream, so it has no slot on clock B (-1) and keeps
  // clock A's shifts.
  EXPECT_EQ(carried.slot, -1);
  EXPECT_EQ(std::memcmp(carried.shifts, ann.shifts, 100), 0);
  session.stopEngine();
}

TEST_F(LogPassTest, RejectsAStreamThatIsNeitherBlankNorTagged) {
  Bytes tagged = {'T', 'A', 'B', 'R', '1', '0', '0', '1'};
  Bytes wrongTag = tagged;
  wrongTag[0] = 'X';
  Bytes blankThenData = kBlankStream;
  // A blank stream counts as blank only if every byte is 0xFF; a single zero byte makes it
  // invalid.
  blankThenData[3000] = 0;
  struct Case {
    const char* what;
    Bytes input;
    int result;
  } cases[] = {
      {"empty", {}, engine::kErrNotWorkbook},
      {"seven bytes", Bytes(7, 0xFF), engine::kErrNotWorkbook},
      {"wrong magic", wrongTag, engine::kErrNotWorkbook},
      {"blank with a stray byte", blankThenData, engine::kErrNotWorkbook},
      {"blank", kBlankStream, 0},
      {"magic only", tagged, 0},
  };
  for (const Case& c : cases) {
    // run starts the engine on each case, so the previous case's engine is stopped first.
    session.stopEngine();
    engine::LogPass pass(session, 100, 7);
    EXPECT_EQ(run(pass, c.input), c.result) << c.what;
  }
  session.stopEngine();
}

TEST_F(LogPassTest, MoreThan2000EmployeesFailTheReport) {
  // 1000 users on the clock plus 1000 carried is exactly 2000 and passes; one carried more exceeds
  // the limit.
  for (std::uint32_t carried : {1000u, 1001u}) {
    session.stopEngine();
    data.clear();
    for (std::uint32_t i = 0; i < 1000; ++i) addUser(i, 5000 + i);
    Bytes input = {'T', 'A', 'B', 'R', '1', '0', '0', '1'};
    for (std::uint32_t i = 0; i < carried; ++i) {
      Bytes r(168, 0);
      // Carried IDs from 1 upward never collide with the clock's IDs from 5000, so every carried
      // record adds an employee.
      cd::putU32(r.data(), 1 + i);
      input.insert(input.end(), r.begin(), r.end());
    }
    // The trailer supplies both the employee terminator and the end of punches, leaving no punch
    // records.
    input.insert(input.end(), 4096, 0xFF);
    engine::LogPass pass(session, 100, 7);
    EXPECT_EQ(run(pass, input), carried == 1000 ? 0 : engine::kErrTooManyEmployees) << carried;
    if (carried == 1000) {
      EXPECT_EQ(pass.employeeCount(), 2000u);
    }
  }
  session.stopEngine();
}

TEST_F(LogPassTest, CancellationStopsFeedingTheLog) {
  addUser(0, 1);
  for (std::uint32_t i = 0; i < 5000; ++i) addPunch(1, 100 * kDay + i);
  // The UI cancels after two progress updates, well before 5000 punches are fed, and the run must
  // then report kErrCanceled.
  ui.cancelAfter(2);
  engine::LogPass pass(session, 100, 7);
  EXPECT_EQ(run(pass, kBlankStream), engine::kErrCanceled);
  session.stopEngine();
}

class BytesSource : public engine::DocumentSource {
 public:
  explicit BytesSource(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::uint32_t size() const override { return static_cast<std::uint32_t>(bytes_.size()); }
  bool read(std::uint32_t position, void* buffer, std::uint32_t length) override {
    // The sum is taken in 64 bits so that a large position plus length cannot wrap around and pass
    // the check.
    if (position + std::uint64_t{length} > bytes_.size()) return false;
    std::memcpy(buffer, bytes_.data() + position, length);
    return true;
  }

 private:
  Bytes bytes_;
};

// One attendance download of one clock: the template's document with the
// log pass on its log stream, finalized into the output.
class ReportRun : public engine::OperationBody {
 public:
  // pass is built from the session in the initializer, before job can point at it.
  ReportRun(engine::Session& s, BytesSource& templ, std::uint32_t first, std::uint32_t days)
      : session(s), pass(s, first, days) {
    job.reportType = 6;
    job.streamOfInterest = u"/Workbook";
    job.templateSource = &templ;
    job.logPass = &pass;
  }
  void run(engine::EmbeddedFileSystem& fs) override {
    auto doc = engine::openDocument(session, fs, nullptr, job);
    if (!doc) return;
    // Punches are walked here, while the operation keeps the engine running, and before
    // finalizeDocument.
    punches = LogPassTest::walk(pass, 32);
    engine::DocumentEntry e;
    // The /GLOG content is copied out before finalizing, when the pass's output has already
    // replaced the template's blank stream.
    const std::uint32_t glog = doc->findEntry(u"/GLOG");
    ASSERT_TRUE(doc->entry(glog, e));
    stream.resize(e.content.length);
    engine::bufferRead(e.content, 0, stream.data(), e.content.length);
    engine::finalizeDocument(*doc);
  }
  engine::Session& session;
  engine::DocumentJob job;
  engine::LogPass pass;
  Punches punches;
  Bytes stream;
};

TEST_F(LogPassTest, ABatchOfClocksAccumulatesInTheLogStreamOfTheWorkFile) {
  using engine_testing::buildCfb;
  // The template's GLOG stream is blank, so the first clock of the batch starts with no carried
  // data.
  BytesSource templ(buildCfb({{u"Workbook", false, Bytes(6000, 1)}, {u"GLOG", false, kBlankStream}}).bytes);
  const std::uint32_t first = cd::dayNumber(24, 6, 3);

  addUser(0, 10, u"Ann");
  addPunch(10, first * kDay + 60);
  session.bind(data);
  ReportRun clockA(session, templ, first, 7);
  ASSERT_EQ(session.runOperation(fs, *engine::operationInfo(6), clockA), 0);
  EXPECT_EQ(clockA.punches, (Punches{{10, {first * kDay + 60}}}));

  data.clear();
  addUser(3, 20, u"Bea");
  addPunch(20, first * kDay + 120);
  // User 10 has no slot on clock B, yet it appears in clock B's result with clock A's punch added.
  addPunch(10, first * kDay + 180);  // user 10 punched on this clock too
  session.bind(data);
  ReportRun clockB(session, templ, first, 7);
  ASSERT_EQ(session.runOperation(fs, *engine::operationInfo(6), clockB), 0);
  // Clock A's punch does not come from the template, which is unchanged, but from the log stream
  // that clock A wrote into the work file in fs.
  EXPECT_EQ(clockB.punches, (Punches{{10, {first * kDay + 60, first * kDay + 180}}, {20, {first * kDay + 120}}}));
  const ParsedStream parsed = parse(clockB.stream);
  ASSERT_EQ(parsed.employees.size(), 2u);
  EXPECT_EQ(parsed.records.size(), 3u);
  // The written stream ends in 4096 bytes of 0xFF, as the reader's trailer does.
  EXPECT_TRUE(std::all_of(clockB.stream.end() - 4096, clockB.stream.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

}  // namespace
