// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up for engine tests: a session over an arena of the test's, a
// file system and a recording progress handler, all fresh for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/ui_handler.h"
#include "engine/errors.h"
#include "engine/host/embedded_file_system.h"
#include "engine/host/engine_host.h"
#include "engine/run_dates.h"
#include "engine/session.h"

namespace engine_testing {

class RecordingUi : public IUiHandler {
 public:
  struct Status {
    std::u16string caption;
    std::u16string message;
    int percent;
  };
  bool isCanceled() override { return ++polls_ > cancelAfter_; }
  int showMessage(const char16_t*, const char16_t*, unsigned) override { return 1; }
  void setStatus(const char16_t* caption, const char16_t* text, int percent) override {
    statuses.push_back({caption ? caption : u"", text ? text : u"", percent});
  }
  void cancelAfter(int polls) { cancelAfter_ = polls; }
  std::vector<Status> statuses;

 private:
  int polls_ = 0;
  int cancelAfter_ = 1 << 30;
};

class EngineTest : public ::testing::Test {
 public:
  // Also called again inside a test, for a fresh start of the next case.
  void SetUp() override {
    fs = engine::EmbeddedFileSystem();
    ui = RecordingUi();
    session.unbind();
    session.resetError();
    session.clearUploadFailure();
    useArena(1 << 20);
    session.setUiHandler(&ui);
  }
  void useArena(std::size_t bytes) {
    arena.assign(bytes, 0xCD);
    session.setArena(arena.data(), arena.size());
  }
  std::vector<std::uint8_t> arena;
  engine::EmbeddedFileSystem fs;
  RecordingUi ui;
  // Last, so that it goes first: a run it still holds closes its files in fs.
  engine::Session session{nullptr, 0};
};

// The dates of a test run: the period from a clock day (2000-01-01 is day
// 1), "made on" a fixed moment so that workbooks come out the same.
inline engine::RunDates runDates(std::uint32_t firstClockDay = 1, std::uint32_t days = 0) {
  return engine::RunDates{{std::int64_t{firstClockDay} - 1, days}, {2024, 12, 1}, 9, 30, 0};
}
// A run made on a clock day.
inline engine::RunDates runDatesOn(std::uint32_t todayClockDay) {
  engine::RunDates dates = runDates();
  dates.today = base::dateOfDay(std::int64_t{todayClockDay} - 1);
  return dates;
}

}  // namespace engine_testing
