// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/embedded_file_system.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <utility>
#include <vector>
#include <string>

namespace engine {
namespace {

// Puts the file under lower case and opens it under upper case; the read asks for 8 bytes but gets
// the 3 that exist, and the zeroed buffer lets them be read back as a C string.
TEST(EmbeddedFileSystemTest, NamesFoldAsciiCase) {
  EmbeddedFileSystem fs;
  fs.put(u"work_file", "abc", 3);
  FileHandle h;
  ASSERT_EQ(fs.open(h, u"WORK_FILE", kModeRead), 0);
  char buf[8] = {};
  EXPECT_EQ(fs.read(h, 8, buf), 3);
  EXPECT_EQ(std::string(buf), "abc");
  fs.close(h);
  // Only ASCII letters fold: a different non-ASCII name is a different file.
  EXPECT_FALSE(fs.exists(u"WORK_FILÉ"));
}

// Read mode on a missing name fails with kFileMissing and leaves the handle closed without
// creating the name; the unknown mode 'x' on a missing name gives the same code.
TEST(EmbeddedFileSystemTest, OpenModes) {
  EmbeddedFileSystem fs;
  FileHandle h;
  EXPECT_EQ(fs.open(h, u"missing", kModeRead), kFileMissing);
  EXPECT_FALSE(h.isOpen());
  EXPECT_FALSE(fs.exists(u"missing"));
  EXPECT_EQ(fs.open(h, u"missing", 'x'), kFileMissing);

  // Write mode on a missing name creates an empty file.
  ASSERT_EQ(fs.open(h, u"new", kModeWrite), 0);
  EXPECT_EQ(h.file->size(), 0u);
  EXPECT_EQ(fs.write(h, 5, "hello"), 5);
  fs.close(h);

  // A present file opens without truncation, positioned at 0.
  ASSERT_EQ(fs.open(h, u"new", kModeWrite), 0);
  EXPECT_EQ(h.position, 0u);
  EXPECT_EQ(h.file->size(), 5u);
  fs.close(h);

  // A read-only handle refuses a write with -1 and a seek past the size (6 past 5), but a seek to
  // exactly the size works, and a read there returns 0 bytes.
  ASSERT_EQ(fs.open(h, u"new", kModeRead), 0);
  EXPECT_EQ(fs.write(h, 1, "x"), -1);
  EXPECT_EQ(fs.seek(h, 6), -1) << "a read-only handle cannot grow the file";
  EXPECT_EQ(fs.seek(h, 5), 0);
  char c;
  EXPECT_EQ(fs.read(h, 1, &c), 0);
  fs.close(h);
}

// In write mode a seek beyond the end grows the file to the target. Seeking to 5000 makes the size
// 5000 before any byte is written, and the 3-byte write then ends at 5003.
TEST(EmbeddedFileSystemTest, WritesAndSeeksGrowWithZeros) {
  EmbeddedFileSystem fs;
  FileHandle h;
  ASSERT_EQ(fs.open(h, u"f", kModeWrite), 0);
  ASSERT_EQ(fs.seek(h, 5000), 0);
  EXPECT_EQ(h.file->size(), 5000u);
  EXPECT_EQ(fs.write(h, 3, "xyz"), 3);
  EXPECT_EQ(h.file->size(), 5003u);
  // The 20 bytes from 4090 cross a block boundary: blocks are 4096 bytes, since 4100 bytes take
  // two blocks below and 5000 bytes save as 8192. The gap left by the seek must read as zeros on
  // both sides of that boundary.
  ASSERT_EQ(fs.seek(h, 4090), 0);
  std::uint8_t buf[20];
  EXPECT_EQ(fs.read(h, 20, buf), 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(buf[i], 0) << i;
  ASSERT_EQ(fs.seek(h, 4995), 0);
  // From 4995 only 8 bytes remain before the size of 5003. buf[5] is offset 5000, the first byte
  // of "xyz", so buf[4] is the last zero of the gap.
  EXPECT_EQ(fs.read(h, 20, buf), 8) << "a read stops at the size";
  EXPECT_EQ(buf[4], 0);
  EXPECT_EQ(buf[5], 'x');
  fs.close(h);
}

// Shrinking 6000 bytes to 4100 leaves two blocks (4096 + 4). Growing back to 6000 gives zeros from
// 4100 on, not the dropped 'a's. Resizing to 0 leaves no block at all.
TEST(EmbeddedFileSystemTest, ResizeZeroesTheDroppedTail) {
  EmbeddedFileSystem fs;
  std::string data(6000, 'a');
  fs.put(u"f", data.data(), data.size());
  auto file = fs.find(u"f");
  EXPECT_EQ(fs.resize(*file, 4100), 4100u);
  EXPECT_EQ(file->blocks().size(), 2u);
  EXPECT_EQ(fs.resize(*file, 6000), 6000u);
  const auto bytes = fs.contents(u"f");
  EXPECT_EQ(bytes[4099], 'a');
  EXPECT_EQ(bytes[4100], 0);
  EXPECT_EQ(bytes[5999], 0);
  EXPECT_EQ(fs.resize(*file, 0), 0u);
  EXPECT_TRUE(file->blocks().empty());
}

// remove refuses a name that has an open handle: it returns kFileMissing, yet the file still
// exists. Once the handle is closed, removal matches the name in any case, and a second removal
// finds nothing.
TEST(EmbeddedFileSystemTest, DeleteAndRenameRespectOpenHandles) {
  EmbeddedFileSystem fs;
  FileHandle h;
  ASSERT_EQ(fs.open(h, u"busy", kModeWrite), 0);
  EXPECT_EQ(fs.remove(u"busy"), kFileMissing);
  EXPECT_TRUE(fs.exists(u"busy"));
  fs.close(h);
  EXPECT_EQ(fs.remove(u"BUSY"), 0);
  EXPECT_EQ(fs.remove(u"busy"), kFileMissing);

  // renameOutput moves "xlspage2" over "work_file". With no xlspage2 it fails, and it also fails
  // while the output is still open. After the close, the output's bytes replace the old work file
  // and its own name is gone.
  fs.put(u"work_file", "old", 3);
  EXPECT_EQ(fs.renameOutput(), kFileMissing);
  ASSERT_EQ(fs.open(h, u"xlspage2", kModeWrite), 0);
  fs.write(h, 3, "new");
  EXPECT_EQ(fs.renameOutput(), kFileMissing) << "an open output is not moved";
  fs.close(h);
  EXPECT_EQ(fs.renameOutput(), 0);
  EXPECT_FALSE(fs.exists(u"xlspage2"));
  const auto bytes = fs.contents(u"work_file");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
}

// loadFromStream keeps the stream's exact length of 5000, but saveToStream writes whole blocks, so
// those 5000 bytes come out as 8192 with 3192 zeros at the end.
TEST(EmbeddedFileSystemTest, StreamsMoveWholeBlocks) {
  EmbeddedFileSystem fs;
  std::string data(5000, '\x5A');
  std::istringstream in(data);
  ASSERT_TRUE(fs.loadFromStream(u"f", in));
  EXPECT_EQ(fs.find(u"f")->size(), 5000u);

  std::ostringstream out;
  ASSERT_TRUE(fs.saveToStream(u"f", out));
  const std::string saved = out.str();
  ASSERT_EQ(saved.size(), 8192u);
  EXPECT_EQ(saved.substr(0, 5000), data);
  EXPECT_EQ(saved.substr(5000), std::string(3192, '\0'));

  // Input of exactly two blocks, or of nothing, loads at that size; saving a name that does not
  // exist returns false and writes nothing.
  std::istringstream exact(std::string(8192, 'b'));
  ASSERT_TRUE(fs.loadFromStream(u"g", exact));
  EXPECT_EQ(fs.find(u"g")->size(), 8192u);
  std::istringstream empty;
  ASSERT_TRUE(fs.loadFromStream(u"h", empty));
  EXPECT_EQ(fs.find(u"h")->size(), 0u);
  std::ostringstream none;
  EXPECT_FALSE(fs.saveToStream(u"nope", none));
}

// A file that spills to disk reads, grows, shrinks and streams exactly as one
// kept in memory, whatever the order of its writes and seeks.
TEST(EmbeddedFileSystemTest, ASpilledFileBehavesAsOneInMemory) {
  EmbeddedFileSystem fs;
  FileHandle spilled, kept;
  ASSERT_EQ(fs.open(spilled, u"spilled", kModeWrite), 0);
  ASSERT_EQ(fs.open(kept, u"kept", kModeWrite), 0);
  // Only the first file gets a threshold of three blocks. The checks at the end expect it on disk
  // with no blocks left in memory, and the other still in memory.
  spilled.file->spillPast(3 * kFileBlockSize);
  std::mt19937 random(7);
  std::vector<std::uint8_t> data(3000);
  for (int step = 0; step < 400; ++step) {
    // Offsets up to 24 blocks and lengths of 1 to 3000 (1 + random() % 3000) make writes land
    // inside, across and past the current end, so both files also grow through gaps of zeros.
    const std::uint32_t at = random() % (24 * kFileBlockSize);
    const std::uint32_t n = 1 + random() % data.size();
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    // On steps 49, 99 and so on, both files shrink to the same random size in 0..size instead of
    // taking a write.
    if (step % 50 == 49) {
      // Shrinking drops bytes that a later growth must read as zeros.
      const std::uint32_t size = random() % (spilled.file->size() + 1);
      fs.resize(*spilled.file, size);
      fs.resize(*kept.file, size);
      continue;
    }
    for (FileHandle* h : {&spilled, &kept}) {
      ASSERT_EQ(fs.seek(*h, at), 0);
      ASSERT_EQ(fs.write(*h, n, data.data()), static_cast<std::int32_t>(n));
    }
    // Every seventh step reads up to 5000 bytes from one random offset in both files and cuts each
    // buffer to the count read, so a read cut short at the size must stop at the same byte in
    // both. A write has just happened on this step, so the size is at least 1 and the modulo never
    // divides by zero.
    if (step % 7 == 0) {
      const std::uint32_t from = random() % spilled.file->size();
      std::vector<std::uint8_t> a(5000), b(5000);
      for (auto [h, buffer] : {std::pair{&spilled, &a}, std::pair{&kept, &b}}) {
        ASSERT_EQ(fs.seek(*h, from), 0);
        buffer->resize(static_cast<std::size_t>(fs.read(*h, 5000, buffer->data())));
      }
      ASSERT_EQ(a, b) << "step " << step;
    }
  }
  EXPECT_TRUE(spilled.file->onDisk());
  EXPECT_TRUE(spilled.file->blocks().empty()) << "the bytes left memory";
  EXPECT_FALSE(kept.file->onDisk());
  fs.close(spilled);
  fs.close(kept);
  // After the handles close, the whole contents and the block-padded stream output must also
  // match, tail included.
  EXPECT_EQ(fs.contents(u"spilled"), fs.contents(u"kept"));
  std::ostringstream a, b;
  ASSERT_TRUE(fs.saveToStream(u"spilled", a));
  ASSERT_TRUE(fs.saveToStream(u"kept", b));
  EXPECT_EQ(a.str(), b.str());
}

// The handle opened before the second put keeps reading "one", the bytes it opened, even though
// the name now holds "two".
TEST(EmbeddedFileSystemTest, HandlesKeepAReplacedFileAlive) {
  EmbeddedFileSystem fs;
  fs.put(u"f", "one", 3);
  FileHandle h;
  ASSERT_EQ(fs.open(h, u"f", kModeRead), 0);
  fs.put(u"f", "two", 3);
  char buf[4] = {};
  EXPECT_EQ(fs.read(h, 3, buf), 3);
  EXPECT_EQ(std::string(buf), "one");
  fs.close(h);
}

}  // namespace
}  // namespace engine
