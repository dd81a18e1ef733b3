// SPDX-License-Identifier: GPL-3.0-or-later
// Comparing employee rows of the employee workbook field by field, so that
// a failure names the field.
#pragma once

#include <gtest/gtest.h>

#include "engine/enroll_info.h"

namespace engine_testing {

inline void expectSameEmployee(const engine::EnrollEmployee& got, const engine::EnrollEmployee& want) {
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.department, want.department);
  EXPECT_EQ(got.machines, want.machines);
  EXPECT_EQ(got.privilege, want.privilege);
  EXPECT_EQ(got.face, want.face);
  EXPECT_EQ(got.fingerprints, want.fingerprints);
  EXPECT_EQ(got.card, want.card);
  EXPECT_EQ(got.password, want.password);
  EXPECT_EQ(got.note1, want.note1);
  EXPECT_EQ(got.note2, want.note2);
}

}  // namespace engine_testing
