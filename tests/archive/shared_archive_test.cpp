// SPDX-License-Identifier: GPL-3.0-or-later
// The archive that several managers share on a PostgreSQL server: writers at
// the same moment, a server lost mid-ingest, refusals with the server's
// words, the rights a manager's role needs, and copies between the backends.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <sstream>
#include <thread>

#include "backends.h"
#include "base/texts.h"
#include "base/utf.h"
#include "support.h"

namespace {

using archive_testing::Attendance;
using archive_testing::batchOf;
using archive_testing::rawAttendance;
using testing_support::PgCluster;

const archive::ClockIdentity kFront{0x0123ABCD00000002ull, 3, u"M640", u"Front door"};
const archive::ClockIdentity kGate{0x0123ABCD00000001ull, 12, u"M210", u"Gate"};

std::vector<Attendance> punches(std::uint32_t firstTime, std::size_t count) {
  std::vector<Attendance> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({firstTime + static_cast<std::uint32_t>(i) * 30, static_cast<std::uint32_t>(i % 70), 0});
  return out;
}

std::string exported(archive::Archive& a) {
  std::ostringstream out;
  archive::exportPunches(a, 0, 0xFFFFFFFF, {}, {archive::ExportFormat::kCsv, false}, out);
  return out.str();
}

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const archive::ArchiveError& e) {
    return base::toUtf8(e.message());
  }
  return "<no error>";
}

std::string databaseOf(const std::string& url) { return url.substr(url.rfind('/') + 1); }

class ArchiveFacts : public archive_testing::OnEachBackend {};
ARCHIVE_ON_EACH_BACKEND(ArchiveFacts);

TEST_P(ArchiveFacts, AreReplacedOrKeptByKeyAndReadByClock) {
  auto a = open();
  archive::Fact watched{"watched", 100, u""};
  watched.keep = true;
  a->note({{kFront.uniqueId, {watched, {"failure", 1, u"Zeitüberschreitung\t超时"}}}, {kGate.uniqueId, {{"contact", 7, u""}}}});
  watched.number = 200;  // a later first probe keeps the earlier moment
  a->note({{kFront.uniqueId, {watched, {"failure", 2, u"refused"}}}});
  auto b = open();  // another manager reads the same facts
  const auto front = b->facts({kFront.uniqueId});
  ASSERT_EQ(front.size(), 1u);
  EXPECT_EQ(front.at(kFront.uniqueId).at("watched").number, 100);
  EXPECT_EQ(front.at(kFront.uniqueId).at("failure").number, 2);
  EXPECT_EQ(front.at(kFront.uniqueId).at("failure").text, u"refused");
  EXPECT_EQ(b->facts({}).size(), 2u);
  EXPECT_TRUE(b->facts({0x42}).empty());
}

// Two managers, each with its own connection, download overlapping rings of
// the same clocks at the same moment, again and again.
TEST(SharedArchive, WritersAtTheSameMomentStoreEveryRecordOnce) {
  const std::string url = PgCluster::shared().createDatabase();
  archive::openLocation(url);  // the schema, as the first manager's start makes it
  const auto ring = rawAttendance(punches(1000, 20000));
  std::atomic<int> ready{0};
  auto manager = [&](int n) {
    auto a = archive::openLocation(url);
    ++ready;
    while (ready < 2) std::this_thread::yield();
    for (int round = 0; round < 6; ++round) {
      // Both download the same clock in each round, with rings that reach a
      // little further each time.
      const std::size_t records = 12000 + 1000 * static_cast<std::size_t>(round) + 500 * static_cast<std::size_t>(n);
      const std::vector<std::uint8_t> raw(ring.begin(), ring.begin() + 8 * static_cast<std::ptrdiff_t>(records));
      auto batch = batchOf(round % 2 ? kFront : kGate, raw);
      batch.employees = {{static_cast<std::uint32_t>(n), u"Manager " + std::u16string(1, static_cast<char16_t>(u'0' + n)), u"HR"}};
      a->ingest(batch);
    }
  };
  std::thread first(manager, 0), second(manager, 1);
  first.join();
  second.join();
  auto a = archive::openLocation(url);
  const archive::Summary summary = a->summary();
  ASSERT_EQ(summary.clocks.size(), 2u);
  for (const auto& c : summary.clocks) {
    const std::size_t newest = c.clock.uniqueId == kFront.uniqueId ? 17500 : 16500;
    EXPECT_EQ(c.attendanceRecords, newest) << c.clock.uniqueId;
    EXPECT_EQ(a->attendanceRecords(c.clock.uniqueId, 0, 0xFFFFFFFF),
              std::vector<std::uint8_t>(ring.begin(), ring.begin() + 8 * static_cast<std::ptrdiff_t>(newest)));
  }
  // Every manager exports all of them.
  EXPECT_EQ(exported(*archive::openLocation(url)), exported(*a));
}

// The server stops while a manager is adding a clock's records: the run
// fails with the server's words, nothing of the batch is stored, and the
// next download stores it whole.
TEST(SharedArchive, AServerLostMidIngestLosesNothing) {
  PgCluster& cluster = PgCluster::shared();
  const std::string url = cluster.createDatabase();
  auto a = archive::openLocation(url);
  a->ingest(batchOf(kFront, rawAttendance(punches(1000, 10))));

  // Another manager's transaction holds the clock, so this ingest is caught
  // inside its own transaction when the server goes.
  PGconn* other = PQconnectdb(url.c_str());
  ASSERT_EQ(PQstatus(other), CONNECTION_OK);
  PQclear(PQexec(other, "BEGIN; SELECT * FROM vodude2r.clocks FOR UPDATE"));
  const auto more = rawAttendance(punches(1000, 5000));
  std::string failure;
  std::thread writer([&] {
    base::setUiLanguage(base::kLangEnglish);
    failure = messageOf([&] { a->ingest(batchOf(kFront, more)); });
  });
  const std::string waiting =
      "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type='Lock' AND datname='" + databaseOf(url) + "'";
  for (int i = 0; i < 500 && cluster.query("postgres", waiting) != "1"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  cluster.stop();
  writer.join();
  PQfinish(other);
  cluster.start();
  EXPECT_NE(failure.find("The punch archive on " + url + " failed: "), std::string::npos) << failure;
  EXPECT_GT(failure.size(), failure.find("failed: ") + 12) << failure;  // with the server's words

  auto next = archive::openLocation(url);
  EXPECT_EQ(next->countAttendance(kFront.uniqueId, 0, 0xFFFFFFFF), 10u);
  EXPECT_EQ(next->ingest(batchOf(kFront, more)).attendanceAdded, 4990u);
  EXPECT_EQ(next->countAttendance(kFront.uniqueId, 0, 0xFFFFFFFF), 5000u);
}

TEST(SharedArchive, RefusalsSayWhatTheServerSaidAndNoPassword) {
  base::setUiLanguage(base::kLangEnglish);
  PgCluster& cluster = PgCluster::shared();
  // Nothing listens on the port: libpq's words, without the password.
  const std::string closed = messageOf([] { archive::openLocation("postgresql://manager:s3cret@127.0.0.1:1/attendance"); });
  EXPECT_NE(closed.find("The punch archive on postgresql://manager@127.0.0.1:1/attendance cannot be reached: "),
            std::string::npos)
      << closed;
  EXPECT_NE(closed.find("refused"), std::string::npos) << closed;
  EXPECT_EQ(closed.find("s3cret"), std::string::npos) << closed;

  const std::string missing = messageOf([&] { archive::openLocation(cluster.url("no_such_database")); });
  EXPECT_NE(missing.find("\"no_such_database\" does not exist"), std::string::npos) << missing;
  // sslmode is libpq's to honour: this server speaks no TLS.
  const std::string tls = messageOf([&] { archive::openLocation(cluster.url("postgres") + "?sslmode=require"); });
  EXPECT_NE(tls.find("SSL"), std::string::npos) << tls;

  // A schema written by a newer version is left alone.
  const std::string url = cluster.createDatabase();
  archive::openLocation(url)->ingest(batchOf(kGate, rawAttendance(punches(1000, 3))));
  cluster.query(databaseOf(url), "UPDATE vodude2r.meta SET version=99");
  EXPECT_NE(messageOf([&] { archive::openLocation(url); }).find("newer version of this program"), std::string::npos);
  EXPECT_EQ(cluster.query(databaseOf(url), "SELECT count(*) FROM vodude2r.attendance"), "3");
  cluster.query(databaseOf(url), "UPDATE vodude2r.meta SET version=1");

  // No copy of a server's database is pretended: its own tools make it.
  const std::string backup = messageOf([&] { archive::openLocation(url)->backup("/tmp/never-written.sqlite"); });
  EXPECT_NE(backup.find("pg_dump"), std::string::npos) << backup;
  EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.sqlite"));
}

// The password comes from libpq's own sources (here PGPASSFILE), never from
// the program.
TEST(SharedArchive, ThePasswordComesFromThePasswordFile) {
  PgCluster& cluster = PgCluster::shared();
  const std::string url = cluster.createDatabase();
  const std::string db = databaseOf(url);
  ASSERT_EQ(cluster.query(db, std::string("CREATE ROLE ") + PgCluster::kPasswordUser +
                                  " LOGIN PASSWORD 'pass-from-file'; GRANT ALL ON DATABASE " + db + " TO " +
                                  PgCluster::kPasswordUser),
            "");
  const std::string asUser = "postgresql://" + std::string(PgCluster::kPasswordUser) + "@127.0.0.1:" +
                             std::to_string(cluster.port()) + "/" + db;
  testing_support::TempDir dir;
  const auto file = dir.path() / "pgpass";
  setenv("PGPASSFILE", file.c_str(), 1);
  const std::string without = messageOf([&] { archive::openLocation(asUser); });
  EXPECT_NE(without.find("password"), std::string::npos) << without;
  std::ofstream(file) << "127.0.0.1:" << cluster.port() << ":" << db << ":" << PgCluster::kPasswordUser
                      << ":pass-from-file\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(messageOf([&] { archive::openLocation(asUser)->summary(); }), "<no error>");
  unsetenv("PGPASSFILE");
}

// The rights README.md gives a manager's role are all the program needs,
// once the schema's owner has made the schema.
TEST(SharedArchive, AManagersRoleNeedsOnlyItsGrants) {
  PgCluster& cluster = PgCluster::shared();
  const std::string url = cluster.createDatabase();
  const std::string db = databaseOf(url);
  archive::openLocation(url);
  const std::string grants =
      "DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname='manager') THEN CREATE ROLE manager LOGIN; "
      "END IF; END$$;"
      "REVOKE ALL ON DATABASE " + db + " FROM PUBLIC;"
      "GRANT CONNECT, TEMPORARY ON DATABASE " + db + " TO manager;"
      "GRANT USAGE ON SCHEMA vodude2r TO manager;"
      "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA vodude2r TO manager;";
  ASSERT_EQ(cluster.query(db, grants), "");
  const std::string asManager = "postgresql://manager@127.0.0.1:" + std::to_string(cluster.port()) + "/" + db;
  auto a = archive::openLocation(asManager);
  const auto raw = rawAttendance(punches(1000, 300));
  auto batch = batchOf(kFront, raw);
  batch.employees = {{1, u"Li Lei", u"Sales"}};
  std::vector<std::uint8_t> log(12 * 2, 1);
  batch.management = log.data();
  batch.managementRecords = 2;
  EXPECT_EQ(a->ingest(batch).attendanceAdded, 300u);
  EXPECT_EQ(a->ingest(batch).attendanceAdded, 0u);
  a->note({{kFront.uniqueId, {{"contact", 5, u""}}}});
  EXPECT_EQ(a->facts({}).size(), 1u);
  EXPECT_EQ(a->summary().clocks.at(0).attendanceRecords, 300u);
  EXPECT_EQ(exported(*a).size(), exported(*archive::openLocation(url)).size());
  // ... and it cannot change the schema.
  EXPECT_NE(cluster.query(db, "SET ROLE manager; DROP TABLE vodude2r.attendance").find("<error:"), std::string::npos);
}

// SQLite to the server and back: the same exports, and copying again adds
// nothing.
TEST(ArchiveCopy, BetweenTheBackendsKeepsEveryRecordOnce) {
  testing_support::TempDir dir;
  const std::string file = (dir.path() / "archive.sqlite").string();
  auto local = archive::openLocation(file);
  const auto ring = rawAttendance(punches(1000, 3000));
  auto front = batchOf(kFront, ring);
  front.employees = {{1, u"李雷", u"销售部"}, {2, u"Tab\there", u"back\\slash"}};
  std::vector<std::uint8_t> log;
  for (std::uint32_t i = 0; i < 50; ++i)
    for (std::uint32_t w : {2000 + i, 1u, i}) archive_testing::putU32(log, w);
  front.management = log.data();
  front.managementRecords = 50;
  local->ingest(front);
  local->ingest(batchOf(kGate, rawAttendance(punches(500, 700))));
  local->note({{0x42, {{"contact", 9, u"facts of a clock without records"}}}});

  const std::string url = PgCluster::shared().createDatabase();
  auto server = archive::openLocation(url);
  // The server already holds the newest records of the front door: the
  // older ones are copied all the same.
  server->ingest(batchOf(kFront, std::vector<std::uint8_t>(ring.begin() + 8 * 2000, ring.end())));
  const archive::CopyResult up = archive::copyArchive(*local, *server);
  EXPECT_EQ(up.clocks, 2u);
  EXPECT_EQ(up.attendanceAdded, 2000u + 700u);
  EXPECT_EQ(up.managementAdded, 50u);
  EXPECT_EQ(exported(*server), exported(*local));
  EXPECT_EQ(server->managementRecords(kFront.uniqueId, 0, 0xFFFFFFFF), local->managementRecords(kFront.uniqueId, 0, 0xFFFFFFFF));
  EXPECT_EQ(server->facts({}), local->facts({}));
  const archive::CopyResult again = archive::copyArchive(*local, *server);
  EXPECT_EQ(again.attendanceAdded + again.managementAdded, 0u);

  auto back = archive::openLocation((dir.path() / "back.sqlite").string());
  archive::copyArchive(*server, *back);
  EXPECT_EQ(exported(*back), exported(*local));
  EXPECT_EQ(back->employees(kFront.uniqueId), local->employees(kFront.uniqueId));
}

}  // namespace
