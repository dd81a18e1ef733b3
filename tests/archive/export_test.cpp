// SPDX-License-Identifier: GPL-3.0-or-later
// Exports read back by independent readers (Python's csv and json modules)
// hold exactly the archive's punches, whatever the names contain.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <sstream>

#include "backends.h"
#include "support.h"
#include "support/temp_dir.h"

namespace {

using archive_testing::rawAttendance;

// Prints every row as the hex of its fields' UTF-8 ("-" for an empty field),
// so that the comparison is exact for any character. JSON objects must have
// exactly the expected keys, numbers as numbers.
constexpr const char* kReader = R"(
import csv, json, sys
kind, path = sys.argv[1], sys.argv[2]
keys = ['date', 'time', 'user_id', 'name', 'department', 'clock', 'unique_id', 'machine_id', 'status']
def show(fields):
    print(' '.join(str(f).encode('utf-8').hex() or '-' for f in fields))
if kind == 'json':
    with open(path, encoding='utf-8') as f:
        data = json.load(f)
    show(keys)
    for o in data:
        if list(o) != keys:
            sys.exit('keys: %r' % list(o))
        for k in keys:
            if type(o[k]) is not (int if k in ('user_id', 'machine_id', 'status') else str):
                sys.exit('type of %s: %r' % (k, o[k]))
        show(o[k] for k in keys)
else:
    with open(path, newline='', encoding=kind) as f:
        for row in csv.reader(f, strict=True):
            show(row)
)";

std::string hexRow(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) {
    if (!out.empty()) out += ' ';
    if (f.empty()) out += '-';
    for (unsigned char c : f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\n";
}

std::string readBack(const std::filesystem::path& dir, const std::string& kind, const std::filesystem::path& file) {
  const auto script = dir / "reader.py";
  std::ofstream(script) << kReader;
  const std::string command =
      std::string(ARCHIVE_TEST_PYTHON) + " " + script.string() + " " + kind + " " + file.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  return status == 0 ? out : "<reader failed: " + out + ">";
}

class Export : public archive_testing::OnEachBackend {
 protected:
  void SetUp() override {
    archive_ = open();
    // 2024-02-29 23:59:59, 2024-03-01 08:00:00, 2099-12-31 23:59:59, 2000-01-01 00:00:00.
    const auto front = rawAttendance({{762566399, 7, 1}, {762595200, 8, 0}, {3155759999u, 9, 31}, {762595200, 10, 0}});
    archive::ClockBatch a = archive_testing::batchOf(
        {0x0123ABCD00000001ull, 3, u"M640", u"Front door, \"main\""}, front);
    a.employees = {{7, u"Li, \"Lei\"", u"Sales\r\nNorth"},
                   {8, u"王小明", u"研发部"},
                   {9, u"Tab\there\x01", u""},
                   {10, u"Zo\u00eb \U0001F600", u"Line\nfeed"}};
    archive_->ingest(a);
    const auto gate = rawAttendance({{0, 7, 2}, {762595200, 100, 0}});
    archive_->ingest(archive_testing::batchOf({0x0000640000000002ull, 12, u"M210", u"大门"}, gate));
  }

  std::string expected(bool header) const {
    std::string out = header ? hexRow({"date", "time", "user_id", "name", "department", "clock", "unique_id",
                                       "machine_id", "status"})
                             : "";
    const std::vector<std::vector<std::string>> punches = {
        {"2000-01-01", "00:00:00", "7", "", "", "大门", "00006400-00000002", "12", "2"},
        {"2024-02-29", "23:59:59", "7", "Li, \"Lei\"", "Sales\r\nNorth", "Front door, \"main\"", "0123ABCD-00000001",
         "3", "1"},
        {"2024-03-01", "08:00:00", "100", "", "", "大门", "00006400-00000002", "12", "0"},
        {"2024-03-01", "08:00:00", "8", "王小明", "研发部", "Front door, \"main\"", "0123ABCD-00000001", "3", "0"},
        {"2024-03-01", "08:00:00", "10", "Zoë 😀", "Line\nfeed", "Front door, \"main\"", "0123ABCD-00000001", "3",
         "0"},
        {"2099-12-31", "23:59:59", "9", "Tab\there\x01", "", "Front door, \"main\"", "0123ABCD-00000001", "3", "31"},
    };
    for (const auto& r : punches) out += hexRow(r);
    return out;
  }

  std::filesystem::path exportTo(const std::string& name, const archive::ExportOptions& options,
                                 std::uint32_t from = 0, std::uint32_t to = 0xFFFFFFFF) {
    const auto path = dir.path() / name;
    std::ofstream out(path, std::ios::binary);
    rows = archive::exportPunches(*archive_, from, to, {}, options, out);
    return path;
  }

  std::unique_ptr<archive::Archive> archive_;
  std::size_t rows = 0;
};

ARCHIVE_ON_EACH_BACKEND(Export);

TEST_P(Export, CsvReadsBackAsTheArchivesRows) {
  const auto plain = exportTo("plain.csv", {archive::ExportFormat::kCsv, false});
  EXPECT_EQ(rows, 6u);
  EXPECT_EQ(readBack(dir.path(), "utf-8", plain), expected(true));
  std::ifstream in(plain, std::ios::binary);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "date,time,user_id,name,department,clock,unique_id,machine_id,status\r");

  const auto bom = exportTo("bom.csv", {archive::ExportFormat::kCsv, true});
  std::ifstream bomIn(bom, std::ios::binary);
  char mark[3] = {};
  bomIn.read(mark, 3);
  EXPECT_EQ(std::string(mark, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(readBack(dir.path(), "utf-8-sig", bom), expected(true));
}

TEST_P(Export, JsonParsesAsTheArchivesRows) {
  const auto all = exportTo("all.json", {archive::ExportFormat::kJson, false});
  EXPECT_EQ(readBack(dir.path(), "json", all), expected(true));
  // No punch in the period: still a valid document.
  const auto none = exportTo("none.json", {archive::ExportFormat::kJson, false}, 1, 100);
  EXPECT_EQ(rows, 0u);
  EXPECT_EQ(readBack(dir.path(), "json", none), expected(true).substr(0, expected(true).find('\n') + 1));
}

}  // namespace
