// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/formats/compound_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf.h"
#include "cfb_builder.h"
#include "engine/errors.h"
#include "engine_fixture.h"
#include "support/temp_dir.h"

namespace engine {
namespace {

using engine_testing::buildCfb;
using engine_testing::CfbLayout;
using engine_testing::CfbNode;
using engine_testing::EngineTest;
using engine_testing::patternBytes;
using Streams = std::map<std::u16string, std::vector<std::uint8_t>>;

// Reads the input (and optionally writes the copy) inside one engine run,
// keeping every stream's content buffer as the reader left it.
class CopyDocument : public OperationBody {
 public:
  explicit CopyDocument(Session& s) : session(s) {}
  Session& session;
  DocumentJob job;
  // A null input is template mode, where job.templateSource supplies the document.
  const char16_t* input = u"work_file";
  bool finalize = true;
  Streams streams;
  // Opens the input through the job and copies every stream's bytes, keyed by path. If opening
  // fails it returns at once, leaving streams empty. The output is written only when finalize is
  // set.
  void run(EmbeddedFileSystem& fs) override {
    auto doc = openDocument(session, fs, input, job);
    if (!doc) return;
    DocumentEntry e;
    for (std::uint32_t i = 0; i < doc->entryCount(); ++i) {
      // Entries that cannot be read or are not streams, storages among them, are skipped.
      if (!doc->entry(i, e) || e.type != kTypeStream) continue;
      std::vector<std::uint8_t> bytes(e.content.length);
      // An empty stream is kept as an empty vector without a read.
      if (!bytes.empty()) bufferRead(e.content, 0, bytes.data(), e.content.length);
      streams[e.path] = bytes;
    }
    if (finalize) finalizeDocument(*doc);
  }
};

std::uint32_t crc32(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Returns everything the command writes to standard output, or an empty string when popen fails.
std::string run(const std::string& command) {
  // Scripts travel as files, so no shell quoting is involved.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  // Reads in 4096-byte chunks until fread returns 0.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Binary mode keeps the bytes unchanged on every platform.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the script next to file and runs it with file as its only argument. stderr is merged into
// the result, so a Python traceback shows up in failure messages.
std::string python(const std::string& script, const std::filesystem::path& file) {
  const auto scriptPath = file.parent_path() / "script.py";
  std::ofstream(scriptPath) << script;
  return run("/usr/bin/python3 '" + scriptPath.string() + "' '" + file.string() + "' 2>&1");
}

// Every stream as olefile sees it, strictly: "path length crc" per line.
std::map<std::string, std::pair<std::size_t, std::uint32_t>> olefileStreams(const std::filesystem::path& path) {
  // DEFECT_INCORRECT makes olefile raise on defects of that level instead of tolerating them, so
  // output that only a lenient reader accepts fails here.
  const std::string script =
      "import olefile,sys,zlib\n"
      "o=olefile.OleFileIO(sys.argv[1],raise_defects=olefile.DEFECT_INCORRECT)\n"
      "for e in o.listdir(streams=True,storages=False):\n"
      "  d=o.openstream(e).read()\n"
      "  print('/'+'/'.join(e), len(d), zlib.crc32(d)&0xffffffff)\n";
  const std::string out = python(script, path);
  std::map<std::string, std::pair<std::size_t, std::uint32_t>> result;
  std::istringstream lines(out);
  std::string name;
  std::size_t length;
  std::uint32_t crc;
  while (lines >> name >> length >> crc) result[name] = {length, crc};
  // No parsed stream at all means the script failed, and its output is reported.
  if (result.empty()) ADD_FAILURE() << "olefile: " << out;
  return result;
}

// 300 deterministic bytes with the 21-character placeholder at offset 100, which the copy replaces
// with the job's period.
std::vector<std::uint8_t> withPlaceholder() {
  std::vector<std::uint8_t> v = patternBytes(300, 9);
  const char text[] = "2000/XX/XX~2000/XX/XX";
  std::memcpy(v.data() + 100, text, 21);
  return v;
}

class CompoundFileTest : public EngineTest {
 protected:
  // One stream above the 4096-byte cutoff, one exactly at it and one just below it. There is also
  // a stream inside the storage at index 4 and an empty stream.
  std::vector<CfbNode> sampleNodes() {
    return {
        {u"Workbook", false, patternBytes(5000, 1)},
        {u"Big4096", false, patternBytes(4096, 2)},
        {u"Small4095", false, patternBytes(4095, 3)},
        {u"\005SummaryInformation", false, withPlaceholder()},
        {u"Sub", true, {}},
        {u"Inner", false, patternBytes(100, 4), 4},
        {u"Empty", false, {}},
    };
  }
  int copy(CopyDocument& body, int reportType) {
    body.job.reportType = reportType;
    // Types 1 and 2 run without a stream of interest; every other type names /Workbook.
    if (reportType != 1 && reportType != 2) body.job.streamOfInterest = u"/Workbook";
    return session.runOperation(fs, *operationInfo(reportType), body);
  }
  testing_support::TempDir dir;
};

TEST_F(CompoundFileTest, CopiesEveryStreamAndOlefileReadsTheOutput) {
  const auto nodes = sampleNodes();
  const CfbLayout in = buildCfb(nodes);
  fs.put(u"work_file", in.bytes.data(), in.bytes.size());
  CopyDocument first(session);
  first.job.period = {2015, 3, 1, 2015, 3, 31};
  ASSERT_EQ(copy(first, 6), 0);

  Streams expected;
  for (const auto& n : nodes) {
    if (n.storage) continue;
    // Storages have no content, and Inner is the only node with a parent, so it alone gets the
    // /Sub/ prefix.
    expected[(n.parent >= 0 ? u"/Sub/" : u"/") + n.name] = n.data;
  }
  // The summary stream is expected with the placeholder replaced by the period, space-padded to
  // the same 21 bytes.
  auto patched = withPlaceholder();
  std::memcpy(patched.data() + 100, "2015/ 3/ 1~2015/ 3/31", 21);
  expected[u"/\005SummaryInformation"] = patched;
  EXPECT_EQ(first.streams, expected);

  const auto out = fs.contents(u"work_file");
  writeFile(dir.path() / "out.xls", out);
  // The copy must also pass olefile's strict reading with the same lengths and checksums.
  const auto seen = olefileStreams(dir.path() / "out.xls");
  EXPECT_EQ(seen.size(), expected.size());
  for (const auto& [path, bytes] : expected) {
    std::string name = base::toUtf8(path);
    const auto it = seen.find(name);
    ASSERT_NE(it, seen.end()) << name;
    EXPECT_EQ(it->second.first, bytes.size()) << name;
    EXPECT_EQ(it->second.second, crc32(bytes)) << name;
  }

  // Our own output reads back the same, the large stream from sectors and
  // the 4095-byte one from the mini stream.
  CopyDocument second(session);
  // Reading the copy back must give the same streams.
  ASSERT_EQ(copy(second, 4), 0);
  EXPECT_EQ(second.streams, expected);
  const std::string layout = python(
      "import olefile,sys\no=olefile.OleFileIO(sys.argv[1])\n"
      "print(o.get_size('Big4096')>=o.minisectorcutoff, o.get_size('Small4095')<o.minisectorcutoff, "
      "o.root.isectStart!=olefile.ENDOFCHAIN)\n",
      dir.path() / "out.xls");
  EXPECT_EQ(layout, "True True True\n");
}

TEST_F(CompoundFileTest, LargeOutputUsesDifatAndIsTheSameWithATinyArena) {
  // 7,600,000 bytes need 14,844 sectors, more than the 13,952 that 109 FAT sectors can map, so the
  // copy needs the DIFAT chain.
  const auto nodes = std::vector<CfbNode>{{u"Workbook", false, patternBytes(7600000, 5)}, {u"Small", false, patternBytes(10, 6)}};
  const CfbLayout in = buildCfb(nodes);
  std::vector<std::uint8_t> outputs[2];
  // A 16 MiB arena and one only 64 KiB above kWorkAreaSize must give byte-identical output.
  const std::size_t arenas[2] = {16 << 20, kWorkAreaSize + 64 * 1024};
  for (int i = 0; i < 2; ++i) {
    useArena(arenas[i]);
    fs.put(u"work_file", in.bytes.data(), in.bytes.size());
    CopyDocument body(session);
    ASSERT_EQ(copy(body, 4), 0);
    outputs[i] = fs.contents(u"work_file");
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  const auto& out = outputs[0];
  std::uint32_t fatCount, difatStart, difatCount, slot108;
  std::memcpy(&fatCount, out.data() + 44, 4);
  std::memcpy(&difatStart, out.data() + 68, 4);
  std::memcpy(&difatCount, out.data() + 72, 4);
  // Slot 108, the last header slot, must name a FAT sector, and the DIFAT count must follow the
  // rule of 127 entries per sector.
  std::memcpy(&slot108, out.data() + 76 + 4 * 108, 4);
  EXPECT_GT(fatCount, 109u);
  EXPECT_EQ(difatCount, (fatCount - 109 + 126) / 127);
  EXPECT_NE(difatStart, kEndOfChain);
  EXPECT_NE(slot108, kFreeSector);

  writeFile(dir.path() / "big.xls", out);
  const auto seen = olefileStreams(dir.path() / "big.xls");
  ASSERT_EQ(seen.count("/Workbook"), 1u);
  EXPECT_EQ(seen.at("/Workbook").first, nodes[0].data.size());
  EXPECT_EQ(seen.at("/Workbook").second, crc32(nodes[0].data));
  EXPECT_EQ(seen.at("/Small").second, crc32(nodes[1].data));
}

TEST_F(CompoundFileTest, ReadsAnXlwtWorkbookStreamForStream) {
  const auto path = dir.path() / "xlwt.xls";
  const std::string script =
      "import xlwt,sys\n"
      "b=xlwt.Workbook()\n"
      "for s in range(3):\n"
      "  w=b.add_sheet('S%d'%s)\n"
      "  for r in range(400):\n"
      "    w.write(r,0,r*s); w.write(r,1,'text %d'%r)\n"
      "b.save(sys.argv[1])\n";
  // xlwt writes the workbook into the temporary directory, and olefile's listing of it is the
  // reference.
  python(script, path);
  const auto seen = olefileStreams(path);
  ASSERT_FALSE(seen.empty());

  // Type 4 compares every stream, while type 1 is checked only for /Workbook.
  for (int type : {4, 1}) {
    SCOPED_TRACE(type);
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "xlwt did not write the workbook";
    ASSERT_TRUE(fs.loadFromStream(u"work_file", file));
    CopyDocument body(session);
    // Only reading is tested here, so no output is written.
    body.finalize = false;
    ASSERT_EQ(copy(body, type), 0);
    if (type == 1) {
      ASSERT_EQ(body.streams.count(u"/Workbook"), 1u);
      EXPECT_EQ(crc32(body.streams[u"/Workbook"]), seen.at("/Workbook").second);
      continue;
    }
    EXPECT_EQ(body.streams.size(), seen.size());
    for (const auto& [name, bytes] : body.streams) {
      const auto it = seen.find(base::toUtf8(name));
      ASSERT_NE(it, seen.end()) << base::toUtf8(name);
      EXPECT_EQ(bytes.size(), it->second.first);
      EXPECT_EQ(crc32(bytes), it->second.second);
    }
  }
}

TEST_F(CompoundFileTest, DamagedInputsEndWithTheirErrorCode) {
  const auto nodes = sampleNodes();
  std::vector<CfbNode> deep;
  // 17 storages, each inside the one before and the first under the root, plus a Workbook at the
  // root. This case applies no damage, so the depth alone must be rejected.
  for (int i = 0; i < 17; ++i) deep.push_back({u"S", true, {}, i - 1});
  deep.push_back({u"Workbook", false, patternBytes(100, 1)});
  struct Case {
    const char* name;
    std::function<void(CfbLayout&)> damage;
    int expected;
    bool deepTree = false;
  };
  // Node i of sampleNodes is directory entry i + 1.
  const Case cases[] = {
      {"signature", [](CfbLayout& c) { c.bytes[0] = 0; }, kErrNotWorkbook},
      {"sector shift 12", [](CfbLayout& c) { c.bytes[30] = 12; }, kErrNotWorkbook},
      {"shorter than a header", [](CfbLayout& c) { c.bytes.resize(300); }, kErrNotWorkbook},
      {"absurd FAT count", [](CfbLayout& c) { c.put32(44, 0x10000000); }, kErrIncomplete},
      {"FAT sector past the end", [](CfbLayout& c) { c.put32(76, 0x00FFFFFF); }, kErrIncomplete},
      {"directory past the FAT", [](CfbLayout& c) { c.put32(48, 100000); }, kErrCannotOpen},
      {"directory chain loops", [](CfbLayout& c) { c.put32(c.fatEntry(c.firstDirectory + 1), c.firstDirectory); },
       kErrIncomplete},
      {"child index out of range", [](CfbLayout& c) { c.put32(c.directoryRecord(0) + 76, 1000); }, kErrNotWorkbook},
      {"sibling cycle", [](CfbLayout& c) { c.put32(c.directoryRecord(3) + 72, 1); }, kErrNotWorkbook},
      {"child is its own ancestor", [](CfbLayout& c) { c.put32(c.directoryRecord(5) + 76, 0); }, kErrNotWorkbook},
      {"stream size past the file", [](CfbLayout& c) { c.put32(c.directoryRecord(2) + 120, 0x7FFFFFFF); }, kErrIncomplete},
      // A loop is caught once the walk has taken more steps than the table has entries.
      {"stream chain loops", [](CfbLayout& c) {
         // The third sector of the 10-sector Workbook chain points back to the chain's first
         // sector.
         c.put32(c.fatEntry(c.startSector[0] + 2), c.startSector[0]);
         // A 1 MiB size makes the read follow the chain past its tenth sector and into the loop.
         c.put32(c.directoryRecord(1) + 120, 1 << 20);
       },
       kErrIncomplete},
      {"stream starts outside the FAT", [](CfbLayout& c) { c.put32(c.directoryRecord(2) + 116, 0x00FFFFFF); },
       kErrIncomplete},
      {"mini stream size past its chain", [](CfbLayout& c) { c.put32(c.directoryRecord(3) + 120, 4000); c.put32(c.directoryRecord(0) + 120, 64); },
       kErrIncomplete},
      {"no workbook", [](CfbLayout& c) { c.bytes[c.directoryRecord(1)] = 'X'; }, kErrNotWorkbook},
      {"nested 17 deep", [](CfbLayout&) {}, kErrNotWorkbook, true},
  };
  // Each case builds a fresh file. Record 2 is Big4096, record 3 Small4095 and record 5 the Sub
  // storage, so the damages hit a large stream, a mini stream and a storage.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Base setup runs again before each case, so each case starts as a new test would.
    EngineTest::SetUp();
    CfbLayout layout = buildCfb(c.deepTree ? deep : nodes);
    c.damage(layout);
    fs.put(u"work_file", layout.bytes.data(), layout.bytes.size());
    CopyDocument body(session);
    EXPECT_EQ(copy(body, 4), c.expected);
    // A failed copy must leave only the input behind, and leave it unchanged.
    EXPECT_EQ(fs.names(), std::vector<std::u16string>{u"work_file"});
    EXPECT_EQ(fs.contents(u"work_file"), layout.bytes) << "the input stays as it was";
  }
  EngineTest::SetUp();
  // With no file put in place, opening itself fails.
  CopyDocument missing(session);
  EXPECT_EQ(copy(missing, 4), kErrCannotOpen);
}

TEST_F(CompoundFileTest, CancelingInAStreamLoop) {
  const CfbLayout in = buildCfb({{u"Workbook", false, patternBytes(200000, 1)}});
  fs.put(u"work_file", in.bytes.data(), in.bytes.size());
  // The cancel request is timed to arrive while the 200,000-byte stream is being processed;
  // afterwards the input must be unchanged and no other file may remain.
  ui.cancelAfter(20);
  CopyDocument body(session);
  EXPECT_EQ(copy(body, 9), kErrCanceled);
  EXPECT_EQ(fs.contents(u"work_file"), in.bytes);
  EXPECT_EQ(fs.names().size(), 1u);
}

// A log pass that records its input and writes a marker.
class RecordingPass : public StreamPass {
 public:
  std::vector<std::uint8_t> input;
  // Chunks must arrive in order with no gap or overlap, each offset equal to the bytes received so
  // far; every chunk is accepted.
  bool chunk(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length) override {
    EXPECT_EQ(offset, input.size());
    input.insert(input.end(), bytes, bytes + length);
    return true;
  }
  // Marks the output with an 8-byte tag that the test below expects at the start of the log
  // stream.
  void finish(ContentBuffer& output) override { bufferAppend(output, "TABR1001", 8); }
};

class BytesSource : public DocumentSource {
 public:
  explicit BytesSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::uint32_t size() const override { return static_cast<std::uint32_t>(bytes_.size()); }
  // position + length is computed in 64 bits so a large position cannot wrap past the check; a
  // read beyond the end returns false.
  bool read(std::uint32_t position, void* buffer, std::uint32_t length) override {
    if (position + std::uint64_t{length} > bytes_.size()) return false;
    std::memcpy(buffer, bytes_.data() + position, length);
    return true;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

TEST_F(CompoundFileTest, LogStreamComesFromThePreviousReportElseTheTemplate) {
  // The template holds a 4096-byte GLOG stream of 0xFF bytes next to a large Workbook.
  BytesSource templ(buildCfb({{u"Workbook", false, patternBytes(6000, 1)}, {u"GLOG", false, std::vector<std::uint8_t>(4096, 0xFF)}}).bytes);
  std::vector<std::uint8_t> expectedGlog(8, 0);
  std::memcpy(expectedGlog.data(), "TABR1001", 8);
  expectedGlog.insert(expectedGlog.end(), 4096, 0xFF);

  RecordingPass pass;
  CopyDocument first(session);
  first.input = nullptr;  // template mode
  first.job.templateSource = &templ;
  first.job.logPass = &pass;
  // The first run's log pass sees the template's GLOG, and the stored stream is the tag followed
  // by those bytes.
  ASSERT_EQ(copy(first, 7), 0);
  EXPECT_EQ(pass.input, std::vector<std::uint8_t>(4096, 0xFF));
  EXPECT_EQ(first.streams[u"/GLOG"], expectedGlog);

  RecordingPass again;
  CopyDocument second(session);
  second.input = nullptr;
  second.job.templateSource = &templ;
  second.job.logPass = &again;
  // With the same template, the second run must read the GLOG the first run wrote, tag included.
  ASSERT_EQ(copy(second, 9), 0);
  EXPECT_EQ(again.input, expectedGlog) << "the previous report's log stream is read";
}

}  // namespace
}  // namespace engine
