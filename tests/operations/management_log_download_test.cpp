// SPDX-License-Identifier: GPL-3.0-or-later
// The management log of a group whose middle clock is skipped: the
// workbook holds the other clocks' sheets, in clock order, named as if the
// skipped clock were not in the group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/xls_probe.h"
#include "operations/report_fixture.h"

namespace {

using report_testing::Fixture;
using report_testing::TestJob;

TEST(ManagementLogDownload, ASkippedClockIsLeftOutOfTheGroupsWorkbook) {
  Fixture f;
  f.add(0x00006400'00000011ull, 2);
  f.add(0x00006400'00000012ull, 5);
  f.add(0x00006400'00000013ull, 2);
  f.skipped = {1};
  TestJob job;
  const auto outcome =
      operations::runReportOperation(job, f.context(*operations::downloadPlan(operations::kManagementLogReport), false));
  EXPECT_EQ(outcome.fetched, (std::vector<bool>{true, false, true}));
  ASSERT_EQ(outcome.written.size(), 1u);
  EXPECT_FLOAT_EQ(job.last, 1.0f);

  const auto book = engine_testing::readWithXlrd(outcome.written[0]);
  ASSERT_EQ(book.error, "");
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.sheets[0].name, "2");
  EXPECT_EQ(book.sheets[1].name, "2 (2)");
  const std::size_t clockOf[2] = {0, 2};
  for (std::size_t s = 0; s < 2; ++s) {
    const auto& cells = book.sheets[s].cells;
    std::vector<std::string> targets;
    for (int row = 4; cells.count({row, 0}); ++row) {
      targets.push_back(cells.at({row, 4}).value);
      EXPECT_EQ(cells.at({row, 1}).value, "2.0") << "sheet " << s << " row " << row;
    }
    const auto expected = report_testing::managementTargets(*f.clocks[clockOf[s]]);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(targets, expected) << "sheet " << s;
  }
}

}  // namespace
