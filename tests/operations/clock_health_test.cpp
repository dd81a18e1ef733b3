// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/texts.h"
#include "operations/clock_health.h"
#include "support/temp_dir.h"

namespace {

using operations::Cause;
using operations::ClockHealth;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
constexpr std::uint64_t kClock = 0x0102A0B0'00000042ULL;

ClockHealth healthy() {
  ClockHealth h;
  h.clock.unique_id = kClock;
  h.clock.name = u"Door";
  h.online = true;
  h.lastContact = kNow;
  h.users = {900, 1000};
  h.fingerprints = {4500, 5000};
  h.faces = {450, 500};
  return h;
}

operations::LogFill fillWithDaysLeft(double days) {
  operations::LogFill fill;
  fill.capacity = 300001;
  fill.perDay = 1000;
  fill.daysLeft = days;
  return fill;
}

TEST(ClockHealthRules, EachCauseStartsPastItsThreshold) {
  struct Case {
    const char* what;
    std::function<void(ClockHealth&)> change;
    std::vector<Cause> expected;
  };
  const Case cases[] = {
      {"healthy at every threshold", [](ClockHealth&) {}, {}},
      {"offline 23 h", [](ClockHealth& h) { h.online = false, h.lastContact = kNow - 23 * kHour; }, {}},
      {"offline 25 h", [](ClockHealth& h) { h.online = false, h.lastContact = kNow - 25 * kHour; }, {Cause::kOffline}},
      {"never seen online, watched for 2 days",
       [](ClockHealth& h) { h.online = false, h.lastContact.reset(), h.watchedSince = kNow - 2 * kDay; },
       {Cause::kOffline}},
      {"never seen online, first probed now",
       [](ClockHealth& h) { h.online = false, h.lastContact.reset(), h.watchedSince = kNow; }, {}},
      {"not probed: its state is unknown", [](ClockHealth& h) { h.online.reset(), h.lastContact = kNow - 9 * kDay; }, {}},
      {"scheduled download failed",
       [](ClockHealth& h) { h.lastFailure = operations::RunEnd{kNow - kHour, "scheduled-download", "all", u"offline"}; },
       {Cause::kScheduledFailed}},
      {"scheduled download failed, then succeeded",
       [](ClockHealth& h) {
         h.lastFailure = operations::RunEnd{kNow - kHour, "scheduled-download", "all", u"offline"};
         h.lastSuccess["scheduled-download"] = kNow;
       },
       {}},
      {"a download by hand failed",
       [](ClockHealth& h) { h.lastFailure = operations::RunEnd{kNow, "download", "attend-report", u"offline"}; }, {}},
      {"60 s ahead", [](ClockHealth& h) { h.aheadSeconds = 60; }, {}},
      {"61 s ahead", [](ClockHealth& h) { h.aheadSeconds = 61; }, {Cause::kTimeOffset}},
      {"14 days left", [](ClockHealth& h) { h.attendance = fillWithDaysLeft(14); }, {}},
      {"13.9 days left in the management log", [](ClockHealth& h) { h.management = fillWithDaysLeft(13.9); },
       {Cause::kRecordsAtRisk}},
      {"records already lost", [](ClockHealth& h) { h.attendance = fillWithDaysLeft(-3); }, {Cause::kRecordsAtRisk}},
      {"no punches: nothing at risk", [](ClockHealth& h) { h.attendance = operations::LogFill{}; }, {}},
      {"901 users", [](ClockHealth& h) { h.users.used = 901; }, {Cause::kCapacity}},
      {"451 faces", [](ClockHealth& h) { h.faces.used = 451; }, {Cause::kCapacity}},
      {"a model without faces", [](ClockHealth& h) { h.faces = {0, 0}; }, {}},
      {"everything at once",
       [](ClockHealth& h) {
         h.online = false, h.lastContact = kNow - 3 * kDay;
         h.lastFailure = operations::RunEnd{kNow, "scheduled-download", "all", u"x"};
         h.aheadSeconds = 300;
         h.attendance = fillWithDaysLeft(2);
         h.fingerprints.used = 5000;
       },
       {Cause::kOffline, Cause::kScheduledFailed, Cause::kTimeOffset, Cause::kRecordsAtRisk, Cause::kCapacity}},
  };
  const config::HealthThresholds limits;
  for (const Case& c : cases) {
    ClockHealth h = healthy();
    c.change(h);
    EXPECT_EQ(operations::needsAttention(h, limits, kNow), c.expected) << c.what;
  }
  // The thresholds come from the settings.
  ClockHealth h = healthy();
  h.aheadSeconds = 30;
  config::HealthThresholds strict;
  strict.offset_seconds = 20;
  EXPECT_EQ(operations::needsAttention(h, strict, kNow), std::vector<Cause>{Cause::kTimeOffset});
}

TEST(ClockHealthRules, NearlyFullNamesOnlyTheTablesPastTheThreshold) {
  base::setUiLanguage(base::kLangEnglish);
  ClockHealth h = healthy();
  h.users = {950, 1000};
  h.fingerprints = {1450, 5000};  // 29 %
  h.faces = {175, 500};           // 35 %
  const config::HealthThresholds limits;
  EXPECT_EQ(operations::causeText(h, Cause::kCapacity, limits, kNow), u"Nearly full: users 95 %.");
  config::HealthThresholds third;
  third.capacity_percent = 30;
  EXPECT_EQ(operations::causeText(h, Cause::kCapacity, third, kNow), u"Nearly full: users 95 %, faces 35 %.");
  const auto lines = operations::healthLines(h, {Cause::kCapacity}, third, kNow);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), u"! Nearly full: users 95 %, faces 35 %.");
  base::setUiLanguage(base::kLangChineseSimplified);
  EXPECT_EQ(operations::causeText(h, Cause::kCapacity, limits, kNow), u"容量将满：用户 95 %。");
  base::setUiLanguage(base::kLangEnglish);
}

// An archive with a clock's punches, and the facts its sessions leave.
class ClockHealthFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);  // the connecting step's path memory
    base::setUiLanguage(base::kLangEnglish);
  }
  void TearDown() override { unsetenv("XDG_CACHE_HOME"); }

  // count punches spread evenly over the `days` days up to `last` (clock seconds).
  void punches(std::uint32_t last, std::uint32_t days, std::uint32_t count) {
    std::vector<std::uint8_t> log(8 * count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t t = last - static_cast<std::uint32_t>(std::uint64_t{days} * kDay * i / count);
      const std::uint32_t word = 1 + i % 50;
      for (int b = 0; b < 4; ++b) {
        log[8 * i + b] = static_cast<std::uint8_t>(t >> (8 * b));
        log[8 * i + 4 + b] = static_cast<std::uint8_t>(word >> (8 * b));
      }
    }
    archive::ClockBatch batch;
    batch.clock = {kClock, 1, u"M210", u"Door"};
    batch.attendance = log.data();
    batch.attendanceRecords = count;
    store->ingest(batch);
  }
  ClockHealth load(std::int64_t now) {
    config::ClockRecord clock{u"Door", kClock};
    return operations::loadHealth(*store, {clock}, now).front();
  }

  testing_support::TempDir dir;
  std::filesystem::path file = dir.path() / "archive.sqlite";
  std::unique_ptr<archive::Archive> store = archive::openArchive(file);
};

TEST_F(ClockHealthFacts, ASessionsLogsGiveTheRateTheDaysLeftAndTheOffset) {
  const std::uint32_t local = 800'000'000;  // the fetch's moment in clock seconds
  punches(local - 10, 14, 1400);            // 100 a day over the 14 days before the fetch
  punches(local - 30 * kDay, 5, 5000);      // older punches do not count for the rate
  operations::SessionFacts s;
  s.uniqueId = kClock;
  s.when = kNow - 10 * kDay;
  s.localClockTime = local;
  s.attendance = operations::SessionFacts::Log{6400, 3000, 400, {{1, local + 300}}};  // a record 5 min in the future
  s.users = {12, 1000};
  s.fingerprints = {30, 1000};
  s.faces = {0, 0};
  operations::RunFacts run{"download", "attend-report", s.when, {s}, {kClock}, {}};
  operations::recordRun(*store, run);

  ClockHealth h = load(kNow);
  ASSERT_TRUE(h.attendance);
  EXPECT_DOUBLE_EQ(h.attendance->perDay, 100);
  EXPECT_EQ(h.attendance->held, 6400u);
  EXPECT_EQ(h.attendance->unarchived, 1000u);  // ten days of punches since the fetch
  ASSERT_TRUE(h.attendance->daysLeft);
  EXPECT_DOUBLE_EQ(*h.attendance->daysLeft, 20);  // 3000 / 100 - 10
  EXPECT_FALSE(h.management);
  EXPECT_EQ(h.aheadSeconds, 300);
  EXPECT_EQ(h.lastSuccess.at("download"), s.when);
  EXPECT_EQ(h.lastSuccess.at("download:attend-report"), s.when);
  EXPECT_EQ(h.users.used, 12u);
  const config::HealthThresholds limits;
  EXPECT_EQ(operations::needsAttention(h, limits, kNow), std::vector<Cause>{Cause::kTimeOffset});
  // Twelve more days and the first unarchived punch is about to go.
  EXPECT_EQ(operations::needsAttention(load(kNow + 12 * kDay), limits, kNow + 12 * kDay),
            (std::vector<Cause>{Cause::kTimeOffset, Cause::kRecordsAtRisk}));

  // Synchronizing the time settles the offset; a failure is kept with its
  // workflow and words, and the next success of that workflow clears it.
  operations::recordRun(*store, {"sync-time", "", kNow, {}, {kClock}, {}});
  operations::recordRun(*store, {"scheduled-download", "all", kNow + 1, {}, {}, {{kClock, u"Offline"}}});
  h = load(kNow + 2);
  EXPECT_EQ(h.aheadSeconds, 0);
  ASSERT_TRUE(h.lastFailure);
  EXPECT_EQ(h.lastFailure->workflow, "scheduled-download");
  EXPECT_EQ(h.lastFailure->report, "all");
  EXPECT_EQ(h.lastFailure->message, u"Offline");
  EXPECT_EQ(operations::needsAttention(h, limits, kNow + 2), std::vector<Cause>{Cause::kScheduledFailed});
  operations::recordRun(*store, {"scheduled-download", "all", kNow + 3, {}, {kClock}, {}});
  EXPECT_TRUE(operations::needsAttention(load(kNow + 4), limits, kNow + 4).empty());

  // What a person and a monitoring system read.
  const auto json = operations::healthJson(h, {Cause::kScheduledFailed}, kNow + 2);
  for (const char* part : {"\"unique_id\":\"0102A0B0-00000042\"", "\"attention\":[\"scheduled-download-failed\"]",
                           "\"time_ahead_seconds\":0", "\"records_per_day\":100.0", "\"days_left\":19",
                           "\"users\":{\"used\":12,\"capacity\":1000}", "\"faces\":null", "\"online\":null"})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  bool mentionsFailure = false;
  for (const auto& line : operations::healthLines(h, {Cause::kScheduledFailed}, limits, kNow + 2))
    mentionsFailure = mentionsFailure || line.find(u"Last failure") != std::u16string::npos;
  EXPECT_TRUE(mentionsFailure);
}

// A ring's records as a fetch returns them, oldest first: 4-byte records
// that are their times.
std::vector<std::uint8_t> ringOf(const std::vector<std::uint32_t>& times) {
  std::vector<std::uint8_t> ring;
  for (const std::uint32_t t : times)
    for (int b = 0; b < 4; ++b) ring.push_back(static_cast<std::uint8_t>(t >> (8 * b)));
  return ring;
}

TEST_F(ClockHealthFacts, RecordsFromBeforeTheLastTimeSynchronizationDoNotCountForTheOffset) {
  constexpr std::uint64_t kRing = 10;  // holds 9 records at most
  const std::uint32_t local = 800'000'000;  // every fetch's moment in clock seconds
  const std::uint32_t fast = local + 3 * kDay;  // punched while the clock ran three days ahead
  std::int64_t when = kNow;
  // A fetch of both rings, records oldest first, ending at those indexes.
  auto fetch = [&](const std::vector<std::uint32_t>& attendance, std::uint32_t attendanceEnd,
                   const std::vector<std::uint32_t>& management, std::uint32_t managementEnd) {
    operations::SessionFacts s;
    s.uniqueId = kClock;
    s.when = ++when;
    s.localClockTime = local;
    s.attendance = operations::fetchedLog(ringOf(attendance), 4, kRing, attendanceEnd);
    s.management = operations::fetchedLog(ringOf(management), 4, kRing, managementEnd);
    operations::recordRun(*store, {"download", "all", s.when, {s}, {kClock}, {}});
    return load(when).aheadSeconds;
  };
  auto synchronize = [&](std::uint32_t attendanceEnd, std::uint32_t managementEnd) {
    operations::RunFacts run{"sync-time", "", ++when, {}, {kClock}, {}};
    run.synchronized[kClock] = {attendanceEnd, managementEnd};
    operations::recordRun(*store, run);
  };

  // Before any synchronization every record counts: the newest fast punch,
  // wherever it lies in the ring.
  EXPECT_EQ(fetch({local - 9, fast, local - 5}, 3, {fast - 60}, 1), 3 * kDay);

  // The time is set with the rings at indexes 3 and 1; the fast records
  // stay on the clock. What was logged after the synchronization is on time.
  synchronize(3, 1);
  EXPECT_EQ(load(when).aheadSeconds, 0);
  EXPECT_EQ(fetch({local - 9, fast, local - 5, local - 2}, 4, {fast - 60}, 1), 0);
  EXPECT_TRUE(operations::needsAttention(load(when), config::HealthThresholds{}, when).empty());
  // A record dated ahead after it shows the clock running fast again.
  EXPECT_EQ(fetch({local - 9, fast, local - 5, local - 2}, 4, {fast - 60, local + 120}, 2), 120);

  // The rings wrap: the count since the synchronization carries over from
  // fetch to fetch, so once the ring holds only newer records each of them
  // counts, also the oldest.
  synchronize(6, 2);
  EXPECT_EQ(fetch({fast, fast, local - 9, local - 8, local - 7, local - 6, local - 5, local - 4, local - 3}, 1,
                  {fast}, 2),
            0);  // 5 records since: the four before them, two fast, are older
  EXPECT_EQ(fetch({local + 90, local - 7, local - 6, local - 5, local - 4, local - 3, local - 2, local - 1, local},
                  9, {fast}, 2),
            90);  // 13 since: the whole ring is newer, its oldest record 90 s ahead
}

TEST_F(ClockHealthFacts, ContactsAreWrittenAtMostEveryFiveMinutesAndTheFirstProbeIsKept) {
  std::int64_t now = kNow;
  {
    operations::ContactRecorder contacts(file, [&now] { return now; });
    contacts.seen(kClock, false);
    now += 60;
    contacts.seen(kClock, true);
  }
  ClockHealth h = load(now);
  EXPECT_EQ(h.watchedSince, kNow);
  EXPECT_EQ(h.lastContact, kNow + 60);
  {
    // A later run (the command line, a second start) keeps the first probe.
    operations::ContactRecorder contacts(file, [&now] { return now; });
    now += 10;
    contacts.seen(kClock, true);
    now += 60;
    contacts.seen(kClock, true);  // within five minutes of the last write: not written again
    contacts.flush();
  }
  h = load(now);
  EXPECT_EQ(h.watchedSince, kNow);
  EXPECT_EQ(h.lastContact, kNow + 70);
}

TEST_F(ClockHealthFacts, EachCauseIsToldOnceADay) {
  EXPECT_TRUE(operations::claimNotice(*store, kClock, Cause::kOffline, kNow));
  EXPECT_FALSE(operations::claimNotice(*store, kClock, Cause::kOffline, kNow + kDay - 1));
  EXPECT_TRUE(operations::claimNotice(*store, kClock, Cause::kCapacity, kNow + 1));  // another cause
  EXPECT_TRUE(operations::claimNotice(*store, kClock + 1, Cause::kOffline, kNow + 1));  // another clock
  // A second start reads the same archive.
  EXPECT_FALSE(operations::claimNotice(*archive::openArchive(file), kClock, Cause::kOffline, kNow + 2));
  EXPECT_TRUE(operations::claimNotice(*store, kClock, Cause::kOffline, kNow + kDay));
}

TEST_F(ClockHealthFacts, AnArchiveThatCannotBeWrittenCostsOnlyTheFacts) {
  // A folder where the database should be: recording must neither throw nor fail the run.
  operations::RunFacts run{"download", "all", kNow, {}, {kClock}, {}};
  EXPECT_NO_THROW(operations::recordRun(dir.path(), run));
  operations::ContactRecorder contacts(dir.path(), [] { return kNow; });
  EXPECT_NO_THROW(contacts.seen(kClock, true));
}

}  // namespace
