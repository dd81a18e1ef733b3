// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/paged_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine_fixture.h"

namespace engine {
namespace {

using engine_testing::EngineTest;

// Fixture for the paged-store tests: the store is reached through the session, so every test calls
// start before store() to give the engine an arena of the size it wants.
class PagedStoreTest : public EngineTest {
 protected:
  PagedStore& store() { return session.store(); }
  // The arena size is set before startEngine so that the engine carves its frames from that arena
  // when it starts.
  void start(std::size_t arenaBytes) {
    useArena(arenaBytes);
    ASSERT_EQ(session.startEngine(fs), 0);
  }
  // The smallest arena (a multiple of 4) that holds that many frames.
  static std::size_t arenaFor(std::uint32_t frames) {
    // Adds the work area, the fixed overhead and one frame cost per frame, then +3 and the mask ~3
    // round up to a multiple of 4; a raw total of 4101 becomes 4104.
    return (kWorkAreaSize + kFrameOverhead + std::size_t{kFrameCost} * frames + 3) & ~std::size_t{3};
  }
};

TEST_F(PagedStoreTest, FrameCountFollowsTheArenaSize) {
  // Each size 4 bytes short of a threshold must give one frame fewer: arenaFor(1) - 4 gives none,
  // and arenaFor(7) + kFrameCost - 4, just short of an eighth frame, still gives 7. The 1 MiB case
  // expects the integer division of what is left after the work area and overhead by the frame
  // cost.
  struct Case {
    std::size_t size;
    std::uint32_t frames;
  } cases[] = {
      {0, 0},
      {kWorkAreaSize - 4, 0},
      {arenaFor(1) - 4, 0},
      {arenaFor(2) - 4, 1},
      {arenaFor(1), 1},
      {arenaFor(7) + kFrameCost - 4, 7},
      {1 << 20, (((1 << 20) - kWorkAreaSize - kFrameOverhead) / kFrameCost)},
  };
  for (const Case& c : cases) {
    // The buffer is 8 bytes longer than the size handed over, so memory.data() points at real
    // memory even in the size-0 case.
    std::vector<std::uint8_t> memory(c.size + 8);
    const ArenaLayout l = carveArena(memory.data(), c.size);
    EXPECT_EQ(l.frameCount, c.frames) << c.size;
    // Without frames the frame and scratch pointers are not checked.
    if (l.frameCount == 0) continue;
    // Frames must start on a page boundary, all frameCount pages must end inside the given size,
    // and the first scratch area must lie after the work area.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(l.frames) % kPageSize, 0u);
    EXPECT_LE(l.frames + std::size_t{kPageSize} * l.frameCount, memory.data() + c.size);
    EXPECT_GE(l.scratch[0], l.workArea + kWorkAreaSize);
  }
  // An unaligned start is rounded up to 4 and nothing lies past the end.
  std::vector<std::uint8_t> memory(arenaFor(3) + 16);
  // Starting one byte in and passing arenaFor(3) + 3: rounding the start up to 4 drops 3 bytes,
  // which leaves exactly arenaFor(3) bytes.
  const ArenaLayout l = carveArena(memory.data() + 1, arenaFor(3) + 3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(l.workArea) % 4, 0u);
  EXPECT_LE(l.frames + std::size_t{kPageSize} * l.frameCount, memory.data() + 1 + arenaFor(3) + 3);
}

// The arena holds the work area and overhead plus 100 bytes, which this test expects to be too few
// for a frame.
TEST_F(PagedStoreTest, ArenaWithoutFramesFailsEveryAllocation) {
  start(arenaFor(0) + 100);
  EXPECT_EQ(store().allocate(16), 0u);
  EXPECT_EQ(session.error(), kErrExhausted);
  // Member-function pointers run both other allocators with the same argument; the error is reset
  // first so each check sees that call's error and not the one left by allocate.
  for (auto alloc : {&PagedStore::allocateDirectoryPage, &PagedStore::appendOutput}) {
    session.resetError();
    (store().*alloc)(16);
    EXPECT_EQ(session.error(), kErrExhausted);
  }
}

// Worked offsets with 1024-byte pages: a at 0, b at 100 ending at 1000, c would end at 1100 so it
// moves to 1024, d takes fresh pages from 2048 to 5048, and e fits after it in d's last page, so
// the heap file holds 5 pages.
TEST_F(PagedStoreTest, FirstHeapPacksSmallRequestsIntoAPage) {
  start(1 << 20);
  const Ref a = store().allocate(100);
  const Ref b = store().allocate(900);
  const Ref c = store().allocate(100);  // does not fit after 1000 bytes: next page
  const Ref d = store().allocate(3000);  // whole pages
  const Ref e = store().allocate(10);
  ASSERT_FALSE(session.failed());
  EXPECT_EQ(engineOffset(a), 0u);
  EXPECT_EQ(engineOffset(b), 100u);
  EXPECT_EQ(engineOffset(c), 1024u);
  EXPECT_EQ(engineOffset(d), 2048u);
  EXPECT_EQ(engineOffset(e), 2048u + 3000u);
  EXPECT_EQ(fs.find(u"xlspage0")->size(), 5u * kPageSize);
  // d + 2996 is the last word of d, in a page that nothing wrote.
  EXPECT_EQ(store().readU32(d + 2996), 0u) << "new pages are zero";

  // Directory allocations each start on a fresh page: q's 1500 bytes span two pages from +1024, so
  // r starts at +3072.
  const Ref p = store().allocateDirectoryPage(10);
  const Ref q = store().allocateDirectoryPage(1500);
  const Ref r = store().allocateDirectoryPage(1);
  EXPECT_EQ(engineOffset(p), kSecondHeapStart);
  EXPECT_EQ(engineOffset(q), kSecondHeapStart + 1024);
  EXPECT_EQ(engineOffset(r), kSecondHeapStart + 3072);

  // Output is appended back to back, so the length is 512 + 7 = 519.
  EXPECT_EQ(engineOffset(store().appendOutput(512)), kOutputStart);
  EXPECT_EQ(engineOffset(store().appendOutput(7)), kOutputStart + 512);
  EXPECT_EQ(store().outputLength(), 519u);
  EXPECT_FALSE(session.failed());
}

// One byte over the region size fails in both heaps; the error is reset between the requests so
// each check sees only its own failure.
TEST_F(PagedStoreTest, RegionsEndWithExhaustion) {
  start(1 << 20);
  EXPECT_EQ(store().allocate(kRegionSize + 1), 0u);
  EXPECT_EQ(session.error(), kErrExhausted);
  session.resetError();
  EXPECT_EQ(store().allocateDirectoryPage(kRegionSize + 1), 0u);
  EXPECT_EQ(session.error(), kErrExhausted);
  session.resetError();
  // The output region is larger than a heap: a node's workbook can exceed 128 MiB.
  EXPECT_NE(store().appendOutput(kRegionSize + 1), 0u);
  // The two requests together take kOutputSize - 10 bytes, so 11 more overflows the output region
  // by one byte.
  EXPECT_NE(store().appendOutput(kOutputSize - kRegionSize - 11), 0u);
  EXPECT_EQ(store().appendOutput(11), 0u);
  EXPECT_EQ(session.error(), kErrExhausted);
}

// A pointer outside the store maps to itself, and unmapping it gives back the same ref.
TEST_F(PagedStoreTest, MapPinsAndUnmapReturnsTheAddress) {
  start(arenaFor(2));
  int local = 7;
  EXPECT_EQ(store().map(pointerRef(&local), true), reinterpret_cast<std::uint8_t*>(&local));
  EXPECT_EQ(store().unmap(&local), pointerRef(&local));

  const Ref a = store().allocate(2000);  // two pages
  std::uint8_t* p = store().map(a + 10, true);
  // Mapping pointerRef(p) recognizes p as a frame address and pins that frame a second time, so
  // stats still count one pinned frame; the first unmap keeps the pin and returns the pointer ref,
  // and the second releases it and returns the store ref a + 10.
  std::uint8_t* again = store().map(pointerRef(p), false);  // a pointer from before pins the frame again
  EXPECT_EQ(again, p);
  EXPECT_EQ(store().stats().pinned, 1u);
  EXPECT_EQ(store().unmap(p), pointerRef(p)) << "still pinned once";
  EXPECT_EQ(store().unmap(p), a + 10);
  EXPECT_FALSE(session.failed());

  // The frame is no longer pinned, so this unmap is one more than the pins and must set
  // kErrExhausted.
  EXPECT_EQ(store().unmap(p), pointerRef(p));
  EXPECT_EQ(session.error(), kErrExhausted) << "unpinned more often than pinned";
}

// Two frames and three pages: with both frames pinned the third page cannot evict anything, yet
// map still returns a non-null page-sized buffer distinct from both frames.
TEST_F(PagedStoreTest, MappingWithEveryFramePinnedFails) {
  start(arenaFor(2));
  const Ref a = store().allocate(3 * kPageSize);
  std::uint8_t* p0 = store().map(a, true);
  std::uint8_t* p1 = store().map(a + kPageSize, true);
  ASSERT_FALSE(session.failed());
  std::uint8_t* p2 = store().map(a + 2 * kPageSize, true);
  EXPECT_EQ(session.error(), kErrExhausted);
  ASSERT_NE(p2, nullptr);
  std::memset(p2, 1, kPageSize);  // must be harmless memory
  EXPECT_NE(p2, p0);
  EXPECT_NE(p2, p1);
}

// Both frames hold dirty output; with the guard on, mapping the heap page would need to evict one
// of them, which the guard refuses. With it off, eviction writes them out and reading back still
// gives 0xAB everywhere.
TEST_F(PagedStoreTest, EvictionGuardKeepsDirtyOutputPages) {
  start(arenaFor(2));
  const Ref heap = store().allocate(16);
  const Ref out = store().appendOutput(2 * kPageSize);
  store().fillBytes(out, 0xAB, 2 * kPageSize);  // both frames now hold dirty output pages
  store().setEvictionGuard(true);
  store().map(heap, false);
  EXPECT_EQ(session.error(), kErrExhausted);
  session.resetError();
  store().setEvictionGuard(false);
  std::uint8_t* p = store().map(heap, false);
  ASSERT_FALSE(session.failed());
  store().unmap(p);
  std::vector<std::uint8_t> back(2 * kPageSize);
  store().readBytes(out, back.data(), 2 * kPageSize);
  EXPECT_EQ(back, std::vector<std::uint8_t>(2 * kPageSize, 0xAB));
}

// Writes a deterministic mix of structures into all three regions, checks
// them and returns the output file; a tiny arena must give the same bytes.
std::vector<std::uint8_t> exercise(Session& session, EmbeddedFileSystem& fs, bool& ok) {
  PagedStore& store = session.store();
  // A fixed seed makes both calls produce the same sizes, regions and bytes, so the output files
  // can be compared.
  std::mt19937 rng(42);
  std::vector<std::pair<Ref, std::vector<std::uint8_t>>> written;
  for (int i = 0; i < 300; ++i) {
    const std::uint32_t n = 1 + rng() % 2500;
    Ref r = 0;
    switch (rng() % 3) {
      case 0: r = store.allocate(n); break;
      case 1: r = store.allocateDirectoryPage(n); break;
      default: r = store.appendOutput(n); break;
    }
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    store.writeBytes(r, bytes.data(), n);
    written.emplace_back(r, std::move(bytes));
  }
  // ok turns false if any write set an error or any read-back differs from what was written.
  ok = !session.failed();
  for (const auto& [r, bytes] : written) {
    std::vector<std::uint8_t> back(bytes.size());
    store.readBytes(r, back.data(), static_cast<std::uint32_t>(back.size()));
    if (back != bytes) ok = false;
  }
  // Flushing writes dirty output pages to xlspage2 before the file is read.
  store.flushOutput();
  return fs.contents(u"xlspage2");
}

TEST_F(PagedStoreTest, TinyArenaGivesTheSameBytesAsALargeOne) {
  start(16 << 20);
  bool ok = false;
  const auto large = exercise(session, fs, ok);
  EXPECT_TRUE(ok);
  const auto largeStats = store().stats();
  // The engine is stopped and the output file removed so that the second run starts from an empty
  // output file.
  session.stopEngine();
  fs.remove(u"xlspage2");

  start(arenaFor(3));
  const auto tiny = exercise(session, fs, ok);
  EXPECT_TRUE(ok);
  // More page writes in the small arena show that pages were evicted and read back.
  EXPECT_GT(store().stats().writes, largeStats.writes) << "the tiny arena must have evicted";
  EXPECT_EQ(tiny, large);
  EXPECT_EQ(tiny.size(), store().outputLength());
}

// While an error is set, allocation, reads and outputLength all give 0; after the reset the value
// written earlier is still there, so the error blocks access without erasing data.
TEST_F(PagedStoreTest, ErrorCellStopsEveryStep) {
  start(1 << 20);
  const Ref a = store().allocate(8);
  store().writeU32(a, 0x12345678);
  session.setError(kErrBadCell);
  session.setError(kErrCanceled);
  EXPECT_EQ(session.error(), kErrBadCell) << "the first error wins";
  EXPECT_EQ(store().allocate(8), 0u);
  EXPECT_EQ(store().appendOutput(8), 0u);
  EXPECT_EQ(store().readU32(a), 0u);
  EXPECT_EQ(store().outputLength(), 0u);
  session.resetError();
  EXPECT_EQ(store().readU32(a), 0x12345678u);
}

TEST_F(PagedStoreTest, SmallObjectHelpersStayInsideTheirPages) {
  start(1 << 20);
  // With 100-byte slots, 10 fill 1000 bytes of a 1024-byte page; slots 10 and 20 each start a new
  // page.
  SlotAllocator slots(store(), 100);  // 10 per page
  std::vector<Ref> taken;
  for (int i = 0; i < 25; ++i) taken.push_back(slots.take());
  EXPECT_EQ(taken[9] - taken[0], 900u);
  EXPECT_EQ(engineOffset(taken[10]) % kPageSize, 0u);
  EXPECT_EQ(engineOffset(taken[20]) % kPageSize, 0u);

  BumpAllocator bump(store());
  std::uint32_t usedInPage = 0;
  // Worked run: 500 and 500 share a page up to 1000; 100 would end at 1100, so it starts a new
  // page; 1024 fills a page of its own; 3 then starts the next page at offset 0, leaving
  // usedInPage at 3.
  for (std::uint32_t n : {500u, 500u, 100u, 1024u, 3u}) {
    const Ref r = bump.take(n);
    const std::uint32_t offset = engineOffset(r) % kPageSize;
    EXPECT_LE(offset + n, kPageSize) << n;
    usedInPage = offset + n;
  }
  EXPECT_EQ(usedInPage, 3u);
  EXPECT_FALSE(session.failed());
}

}  // namespace
}  // namespace engine
