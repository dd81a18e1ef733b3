// The EnrollInfo button over two simulated clocks: the first run writes the
// workbook, an edited workbook synchronizes the clocks, and the clocks'
// memory shows what arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <fstream>
#include <map>
#include <sstream>

#include "base/utf.h"
#include "device/protocol.h"
#include "operations/enroll_sync.h"
#include "operations/report_fixture.h"

namespace {

namespace cd = clockdata;
using namespace report_testing;

constexpr std::uint64_t kFirst = 0x00006400'00000001ull;
constexpr std::uint64_t kSecond = 0x00006400'00000002ull;

const std::uint16_t kWrites[] = {device::cmd::kWriteUsers,      device::cmd::kWriteUserAttributes,
                                 device::cmd::kWriteSchedule,   device::cmd::kWriteFingerprintIndex,
                                 device::cmd::kWriteFingerprint, device::cmd::kWriteFace,
                                 device::cmd::kWriteFaceIndex};

// One employee as a clock's memory holds it.
struct Held {
  std::size_t slot = 0;
  std::vector<std::uint8_t> user, attributes, face;
  std::map<unsigned, std::vector<std::uint8_t>> fingerprints;  // by finger
};

std::optional<Held> held(clocksim::Clock& clock, std::uint32_t id) {
  std::lock_guard lock(clock.mutex());
  const std::uint8_t* users = clock.block(device::kUsersBlock);
  for (std::size_t slot = 0; slot < cd::kUserCapacity; ++slot) {
    const std::uint8_t* u = users + slot * cd::kUserSlotSize;
    if (cd::user::id(u) != id) continue;
    Held h;
    h.slot = slot;
    h.user.assign(u, u + cd::kUserSlotSize);
    const std::uint8_t* a = clock.block(device::kUserAttributesBlock) + slot * cd::kUserNameSize;
    h.attributes.assign(a, a + cd::kUserNameSize);
    const std::uint8_t* index = clock.block(device::kFingerprintIndexBlock);
    for (std::size_t i = 0; i < clock.layout().block(device::kFingerprintIndexBlock).capacity; ++i) {
      const std::uint8_t* e = index + 4 * i;
      if (e[0] == 0 || cd::getU16(e + 2) != slot) continue;
      const std::uint8_t* t = clock.block(device::kFingerprintTemplatesBlock) + i * cd::kFingerprintTemplateSize;
      h.fingerprints[e[1]].assign(t, t + cd::kFingerprintTemplateSize);
    }
    const std::uint8_t* faceIndex = clock.block(device::kFaceIndexBlock);
    for (std::size_t i = 0; i < clock.layout().block(device::kFaceIndexBlock).capacity; ++i)
      if (faceIndex[4 * i] != 0 && cd::getU16(faceIndex + 4 * i + 2) == slot) {
        const std::uint8_t* f = clock.block(device::kFaceTemplatesBlock) + slot * cd::kFaceTemplateSize;
        h.face.assign(f, f + cd::kFaceTemplateSize);
      }
    return h;
  }
  return std::nullopt;
}

// An employee of the first clock that the second lacks, with a face.
std::uint32_t onlyOnFirst(Fixture& f) {
  for (std::uint32_t id = 200; id > 0; --id) {
    const auto h = held(*f.clocks[0], id);
    if (h && !h->face.empty() && !held(*f.clocks[1], id)) return id;
  }
  return 0;
}

std::u16string text(const std::vector<std::uint8_t>& attributes, std::size_t at) {
  return cd::getText(attributes.data() + at, 4);
}

// The sheet as a user leaves it: one row per employee given, each with its
// machine list and the list remembered from the download.
struct Row {
  std::uint32_t id;
  std::u16string machines;
  std::u16string remembered;
  std::u16string name = u"";
  std::u16string privilege = u"员工";
  std::u16string department = u"";
};

// The row that leaves an employee's name, department and privilege as the
// clock holds them.
Row rowOf(const Held& h, std::u16string machines, std::u16string remembered) {
  const char16_t* const privileges[] = {u"员工", u"管理员", u"超级管理员"};
  return Row{cd::user::id(h.user.data()), std::move(machines), std::move(remembered), text(h.attributes, 2),
             privileges[std::min(2u, cd::user::privilege(cd::getU32(h.user.data() + 4)))], text(h.attributes, 10)};
}

engine_testing::UploadSheetDef sheetOf(const std::vector<Row>& rows) {
  engine_testing::UploadSheetDef s;
  s.text(0, 0, u"dravo_tabro-v1.0");
  s.text(2, 2, u"Acme");
  int r = engine::kEnrollFirstRow;
  for (const Row& row : rows) {
    s.number(r, 0, row.id);
    if (!row.name.empty()) s.text(r, 1, row.name);
    if (!row.department.empty()) s.text(r, 2, row.department);
    s.text(r, 3, row.machines);
    s.text(r, 4, row.privilege);
    s.text(r, 11, base::fromUtf8(std::to_string(row.id)) + u":" + row.remembered);
    ++r;
  }
  return s;
}

struct EnrollFixture : Fixture {
  EnrollFixture() {
    add(kFirst, 1, {}, 60);
    add(kSecond, 2, {}, 5);
  }
  std::shared_ptr<operations::EnrollSyncResult> run(bool dryRun = false) {
    auto result = std::make_shared<operations::EnrollSyncResult>();
    const operations::DownloadPlan plan = operations::enrollInfoPlan(result);
    ReportContext c = context(plan, plan.writeBack);
    c.dryRun = dryRun;
    TestJob job;
    runReportOperation(job, c);
    return result;
  }
  std::string workbook() {
    std::ifstream in(dir.path() / "EnrollInfo.xls", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::uint64_t writes(std::size_t clock) {
    std::uint64_t n = 0;
    for (std::uint16_t command : kWrites) n += count(*clocks[clock], command);
    return n;
  }
};

TEST(EnrollWorkflow, AnEmployeeAddedToTheSecondClockArrivesThereByteForByte) {
  EnrollFixture f;
  f.run();  // the first run writes the workbook
  ASSERT_FALSE(f.workbook().empty());
  // The generated clocks give one ID different names; the first
  // synchronization makes every clock hold the sheet's.
  f.run();
  const std::uint32_t id = onlyOnFirst(f);
  ASSERT_NE(id, 0u);
  const Held source = *held(*f.clocks[0], id);

  f.putWorkbook("EnrollInfo.xls", {sheetOf({rowOf(source, u"1, 2", u"1")})});
  f.resetAll();
  const auto result = f.run();
  ASSERT_EQ(result->clocks.size(), 2u);
  EXPECT_EQ(result->clocks[1].added, (std::vector<std::uint32_t>{id}));

  const auto copied = held(*f.clocks[1], id);
  ASSERT_TRUE(copied);
  const auto after = *held(*f.clocks[0], id);
  EXPECT_EQ(copied->user, after.user);
  EXPECT_EQ(copied->attributes, after.attributes);
  EXPECT_EQ(copied->fingerprints, after.fingerprints);
  EXPECT_FALSE(copied->fingerprints.empty());
  EXPECT_EQ(copied->face, after.face);
  EXPECT_EQ(after.face, source.face);
  EXPECT_EQ(f.writes(0), 0u);  // the sheet left the first clock's record as it was
  EXPECT_EQ(count(*f.clocks[1], device::cmd::kWriteFace), 1u);

  // The rewritten workbook lists the employee on both clocks: running it
  // again sends nothing but the settings.
  f.resetAll();
  f.run();
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(f.writes(k), 0u) << k << [&] {
      std::string s;
      for (std::uint16_t command : kWrites) s += " " + std::to_string(command) + ":" + std::to_string(count(*f.clocks[k], command));
      return s;
    }();
    EXPECT_EQ(count(*f.clocks[k], device::cmd::kWriteSettings), 1u) << k;
  }
}

TEST(EnrollWorkflow, ARemovedMachineNumberRemovesTheEmployeeFromThatClockOnly) {
  EnrollFixture f;
  std::uint32_t both = 0;
  for (std::uint32_t id = 1; id < 20 && both == 0; ++id)
    if (held(*f.clocks[0], id) && held(*f.clocks[1], id)) both = id;
  ASSERT_NE(both, 0u);
  const Held kept = *held(*f.clocks[0], both);
  f.putWorkbook("EnrollInfo.xls", {sheetOf({rowOf(kept, u"1", u"1,2")})});
  const auto result = f.run();
  EXPECT_EQ(result->clocks[1].removed, (std::vector<std::uint32_t>{both}));
  EXPECT_FALSE(held(*f.clocks[1], both));
  EXPECT_EQ(held(*f.clocks[0], both)->user, kept.user);
}

TEST(EnrollWorkflow, ASheetThatCannotGoToTheClocksWritesNothing) {
  for (const char16_t* machines : {u"1, 3", u"1, 2"}) {
    SCOPED_TRACE(base::toUtf8(machines));
    EnrollFixture f;
    const std::uint32_t id = onlyOnFirst(f);
    ASSERT_NE(id, 0u);
    // "1, 2" overflows the second clock's super managers instead.
    std::vector<Row> rows{{id, machines, u"1", u"", u"超级管理员"}};
    for (std::uint32_t extra = 1; extra <= 5 && std::u16string(machines) == u"1, 2"; ++extra)
      rows.push_back({90000000 + extra, u"2", u"", u"", u"超级管理员"});
    f.putWorkbook("EnrollInfo.xls", {sheetOf(rows)});
    const std::string before = f.workbook();
    TestJob job;
    auto plan = operations::enrollInfoPlan(nullptr);
    EXPECT_THROW(runReportOperation(job, f.context(plan, true)), InfoException);
    EXPECT_EQ(f.writes(0) + f.writes(1), 0u);
    EXPECT_EQ(count(*f.clocks[0], device::cmd::kWriteSettings) + count(*f.clocks[1], device::cmd::kWriteSettings), 0u);
    EXPECT_EQ(f.workbook(), before);
  }
}

TEST(EnrollWorkflow, ADryRunOnlyReads) {
  EnrollFixture f;
  const std::uint32_t id = onlyOnFirst(f);
  f.putWorkbook("EnrollInfo.xls", {sheetOf({{id, u"1, 2", u"1"}})});
  const std::string before = f.workbook();
  f.resetAll();
  const auto result = f.run(true);
  EXPECT_EQ(result->clocks[1].added, (std::vector<std::uint32_t>{id}));
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(f.writes(k) + count(*f.clocks[k], device::cmd::kWriteSettings), 0u) << k;
    EXPECT_GT(count(*f.clocks[k], device::cmd::kReadUsers), 0u) << k;
  }
  EXPECT_FALSE(held(*f.clocks[1], id));
  EXPECT_EQ(f.workbook(), before);
  const auto lines = operations::enrollSummary(*result, true);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[1].find(u"would add 1 (" + base::fromUtf8(std::to_string(id)) + u")"), std::u16string::npos)
      << base::toUtf8(lines[1]);
}

}  // namespace
