// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/host/external_sort.h"
#include "engine/host/temp_file.h"
#include "engine_fixture.h"

namespace engine {
namespace {

class TempFileTest : public ::testing::Test {
 protected:
  EmbeddedFileSystem fs;
  Session session;
};

TEST_F(TempFileTest, NamesStepOverTakenOnesAndWrapAround) {
  // Seeded at 9998 with xlst9999.tmp already present, the expected name xlst0000.tmp shows that a
  // taken name is passed over and that numbering wraps from 9999 to 0000.
  session.seedTempNames(9998);
  fs.put(u"xlst9999.tmp", "x", 1);
  TempFile slot;
  // The fourth argument presizes the new file to 5000 bytes.
  ASSERT_EQ(createTempFile(session, slot, fs, 5000), 0);
  EXPECT_EQ(std::u16string(slot.name), u"xlst0000.tmp");
  EXPECT_EQ(fs.find(u"xlst0000.tmp")->size(), 5000u);

  // A second create in the same slot replaces (deletes) the first file.
  ASSERT_EQ(createTempFile(session, slot, fs), 0);
  EXPECT_EQ(std::u16string(slot.name), u"xlst0001.tmp");
  EXPECT_FALSE(fs.exists(u"xlst0000.tmp"));
  // Discarding deletes only the slot's own file; the name taken beforehand stays.
  discardTempFile(slot);
  EXPECT_FALSE(fs.exists(u"xlst0001.tmp"));
  EXPECT_TRUE(fs.exists(u"xlst9999.tmp"));
}

TEST_F(TempFileTest, AllNamesTaken) {
  // Taking all ten thousand four-digit names leaves nothing to step to, so creation must fail,
  // record the error in the session and leave the slot closed.
  for (int i = 0; i < 10000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "xlst%04d.tmp", i);
    // name + 12 spans the twelve characters of xlstNNNN.tmp, each widened to char16_t.
    fs.put(std::u16string(name, name + 12), "", 0);
  }
  TempFile slot;
  EXPECT_EQ(createTempFile(session, slot, fs), kErrNoTempName);
  EXPECT_EQ(session.error(), kErrNoTempName);
  EXPECT_FALSE(slot.isOpen());
}

TEST_F(TempFileTest, PresizeBeyondTheFileLimit) {
  TempFile slot;
  EXPECT_EQ(createTempFile(session, slot, fs, kMaxFileSize + 1), kErrTempSize);
  EXPECT_EQ(session.error(), kErrTempSize);
  // The failed slot is still discarded, so discard has to cope with a slot that create rejected.
  discardTempFile(slot);
}

struct SortCase {
  std::uint32_t memoryEntries;
  std::uint32_t count;
  std::uint32_t keySpace;  // small spaces give many equal keys
};

class ExternalSortTest : public TempFileTest, public ::testing::WithParamInterface<SortCase> {};

TEST_P(ExternalSortTest, SortsAndSeeks) {
  const SortCase c = GetParam();
  // memoryEntries * 3 words of 32 bits is memoryEntries * 12 bytes, the byte size passed to begin.
  std::vector<std::uint32_t> memory(c.memoryEntries * 3);
  ExternalSort sort(session);
  sort.begin(fs, memory.data(), c.memoryEntries * 12);
  // Seeding with the count makes each case draw the same keys on every run.
  std::mt19937_64 rng(c.count);
  std::vector<SortEntry> reference;
  for (std::uint32_t i = 0; i < c.count; ++i) {
    // A drawn value of 3 becomes 0x0000000300000003.
    const std::uint64_t key = (rng() % c.keySpace) * 0x100000001ull;  // both halves matter
    sort.add(key, i);
    reference.push_back({key, i});
  }
  sort.finish();
  ASSERT_FALSE(session.failed());
  EXPECT_EQ(sort.count(), c.count);

  std::vector<SortEntry> got;
  SortEntry block[64];
  // Entries come back in blocks of at most 64, and never more than kBlockEntries at once.
  for (std::uint32_t n; (n = sort.next(block, 64)) > 0;) {
    EXPECT_LE(n, ExternalSort::kBlockEntries);
    got.insert(got.end(), block, block + n);
  }
  ASSERT_EQ(got.size(), reference.size());
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto& a, auto& b) { return a.key < b.key; }));
  // Each item must appear exactly once and keep the key it was added with, so the output is a
  // permutation of the input.
  std::vector<bool> seen(c.count);
  for (const SortEntry& e : got) {
    ASSERT_LT(e.item, c.count);
    EXPECT_FALSE(seen[e.item]);
    seen[e.item] = true;
    EXPECT_EQ(e.key, reference[e.item].key);
  }

  std::vector<std::uint64_t> keys;
  for (const SortEntry& e : got) keys.push_back(e.key);
  for (int probe = 0; probe < 200; ++probe) {
    // Probes hit present keys, the value just below them on odd probes, and keys past the largest;
    // value 0 on an odd probe wraps to 0xFFFFFFFFFFFFFFFF.
    const std::uint64_t key = (rng() % (c.keySpace + 2)) * 0x100000001ull - (probe % 2);
    sort.seek(key);
    const auto expected = std::lower_bound(keys.begin(), keys.end(), key) - keys.begin();
    SortEntry e;
    if (expected == static_cast<std::ptrdiff_t>(keys.size())) {
      EXPECT_EQ(sort.next(&e, 1), 0u);
    } else {
      ASSERT_EQ(sort.next(&e, 1), 1u);
      EXPECT_EQ(e.key, keys[expected]);
      if (expected > 0) {
        // A smaller previous key shows that seek lands on the first of a run of equal keys.
        EXPECT_LT(keys[expected - 1], key);
      }
    }
  }
  ASSERT_FALSE(session.failed());
  sort.close();
  EXPECT_TRUE(fs.names().empty()) << "every temporary file is deleted";
}

INSTANTIATE_TEST_SUITE_P(Cases, ExternalSortTest,
                         ::testing::Values(SortCase{96, 0, 10}, SortCase{96, 1, 10}, SortCase{5000, 3000, 100000},
                                           SortCase{96, 5000, 1000000},       // two-way merges, many passes
                                           SortCase{1000, 80000, 50},         // heavy duplicates, two index levels
                                           SortCase{8300, 70000, 1u << 30}));  // 256-way merge

TEST_F(TempFileTest, SortNeedsSomeMemory) {
  // 95 entries is one fewer than the smallest working case, so begin fails with kErrExhausted; add
  // and finish are still called and next then yields nothing.
  std::vector<std::uint32_t> memory(3 * 95);
  ExternalSort sort(session);
  sort.begin(fs, memory.data(), 95 * 12);
  EXPECT_EQ(session.error(), kErrExhausted);
  sort.add(1, 1);
  sort.finish();
  SortEntry e;
  EXPECT_EQ(sort.next(&e, 1), 0u);
}

}  // namespace
}  // namespace engine
