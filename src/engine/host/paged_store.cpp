// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/paged_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/errors.h"
#include "engine/host/embedded_file_system.h"

namespace engine {

namespace {

// One page file per region: 0 and 1 are the two heaps, 2 is the output. Only xlspage2 is left
// behind by stop.
constexpr const char16_t* kPageFileNames[3] = {u"xlspage0", u"xlspage1", u"xlspage2"};
static_assert(kOutputSize <= kMaxFileSize, "the output page file must fit the file system");
static_assert(std::uint64_t{kOutputStart} + kOutputSize <= 0x100000000ull, "engine offsets are 32-bit");

// Offsets below kOutputStart go to region offset / kRegionSize; every offset from kOutputStart on
// is region 2.
std::uint32_t regionOf(std::uint32_t offset) { return offset < kOutputStart ? offset / kRegionSize : 2; }
constexpr std::uint32_t kRegionStarts[3] = {kFirstHeapStart, kSecondHeapStart, kOutputStart};

// Bytes of the page at offset that its page file holds or should hold.
std::uint32_t pageExtent(std::uint32_t page, std::uint32_t limit) {
  // Heap pages always count as full pages. An output page counts only up to limit: the part below
  // it, at most one page, and 0 when the page starts at or past limit.
  const std::uint32_t region = regionOf(page);
  if (region != 2) return kPageSize;
  const std::uint32_t at = page - kOutputStart;
  return limit > at ? std::min(kPageSize, limit - at) : 0;
}

}  // namespace

// Multiplicative hash of the page number. The product wraps modulo 2^32 and the mask keeps its low
// bits, which needs the bucket count to be a power of two, as start makes it.
std::uint32_t PagedStore::bucketOf(std::uint32_t page) const { return (page / kPageSize * 2654435761u) & state_.bucketMask; }

// Buckets hold the first frame of a chain, and chain[f] holds the next frame. Before start there
// are no buckets and every lookup misses.
std::uint32_t PagedStore::findFrame(std::uint32_t page) const {
  if (state_.buckets.empty()) return kNoFrame;
  for (std::uint32_t f = state_.buckets[bucketOf(page)]; f != kNoFrame; f = state_.chain[f])
    if (state_.layout.pages[f] == page) return f;
  return kNoFrame;
}

void PagedStore::link(std::uint32_t f, std::uint32_t page) {
  std::uint32_t& head = state_.buckets[bucketOf(page)];
  state_.chain[f] = head;
  head = f;
}

// Walks a pointer to the link, so removing the head and removing a later frame are the same code.
// A frame that is not in the chain is a no-op.
void PagedStore::unlink(std::uint32_t f, std::uint32_t page) {
  std::uint32_t* at = &state_.buckets[bucketOf(page)];
  while (*at != kNoFrame) {
    if (*at == f) {
      *at = state_.chain[f];
      return;
    }
    at = &state_.chain[*at];
  }
}

// The page goes to its region file at page minus the region start. An output page past
// outputLength writes nothing but is still marked clean. A return of -1 from write means the
// handle is not writable (kErrNotWorkbook); a short write is kErrIncomplete.
bool PagedStore::writeBack(std::uint32_t f) {
  const std::uint32_t page = state_.layout.pages[f];
  const std::uint32_t region = regionOf(page);
  const std::uint32_t length = pageExtent(page, state_.outputLength);
  FileHandle& h = state_.files[region];
  if (length > 0) {
    if (state_.fs->seek(h, page - kRegionStarts[region]) != 0) {
      errors_.setError(kErrSeek);
      return false;
    }
    const std::int32_t n = state_.fs->write(h, length, state_.layout.frames + std::size_t{f} * kPageSize);
    ++state_.writes;
    if (n != static_cast<std::int32_t>(length)) {
      errors_.setError(n == -1 ? kErrNotWorkbook : kErrIncomplete);
      return false;
    }
  }
  state_.layout.dirty[f] = 0;
  return true;
}

bool PagedStore::readIn(std::uint32_t f, std::uint32_t page) {
  const std::uint32_t region = regionOf(page);
  FileHandle& h = state_.files[region];
  std::uint8_t* frame = state_.layout.frames + std::size_t{f} * kPageSize;
  std::uint32_t length = kPageSize;
  // Output pages never written back would be short or missing in the file. Only the part that is
  // both appended and present is read, and the rest is zeroed. Heap pages are always read whole,
  // so a heap file shorter than the page fails as kErrIncomplete.
  if (region == 2) {
    // Output pages exist in the file only as far as they were written back.
    const std::uint32_t fileSize = h.file ? h.file->size() : 0;
    length = pageExtent(page, std::min(state_.outputLength, fileSize));
    std::memset(frame + length, 0, kPageSize - length);
    if (length == 0) return true;
  }
  if (state_.fs->seek(h, page - kRegionStarts[region]) != 0) {
    errors_.setError(kErrSeek);
    return false;
  }
  const std::int32_t n = state_.fs->read(h, length, frame);
  ++state_.reads;
  if (n != static_cast<std::int32_t>(length)) {
    errors_.setError(n == -1 ? kErrNotWorkbook : kErrIncomplete);
    return false;
  }
  return true;
}

// The recency list is doubly linked from oldest to newest through older and newer. A kNoFrame
// neighbour means f was at an end, so oldest or newest moves instead.
void PagedStore::detach(std::uint32_t f) {
  const std::uint32_t o = state_.older[f];
  const std::uint32_t n = state_.newer[f];
  (o == kNoFrame ? state_.oldest : state_.newer[o]) = n;
  (n == kNoFrame ? state_.newest : state_.older[n]) = o;
  state_.older[f] = state_.newer[f] = kNoFrame;
}

// Called whenever f gets the newest stamp.
void PagedStore::touch(std::uint32_t f, bool listed) {
  if (listed) detach(f);
  state_.older[f] = state_.newest;
  state_.newer[f] = kNoFrame;
  (state_.newest == kNoFrame ? state_.oldest : state_.newer[state_.newest]) = f;
  state_.newest = f;
}

// Never-used frames are handed out in index order first. After that the oldest frame that is not
// pinned wins, skipping dirty output pages while the guard is on. kNoFrame means every frame is
// held, and map reports that as kErrExhausted.
std::uint32_t PagedStore::chooseVictim() {
  if (state_.usedFrames < state_.layout.frameCount) return state_.usedFrames++;
  const ArenaLayout& l = state_.layout;
  for (std::uint32_t f = state_.oldest; f != kNoFrame; f = state_.newer[f]) {
    if (l.pins[f] != 0) continue;
    if (state_.guard && l.dirty[f] != 0 && regionOf(l.pages[f]) == 2) continue;
    return f;
  }
  return kNoFrame;
}

// Grows the heap file by whole zero pages so that readIn can later read those pages in full.
bool PagedStore::writeZeroPages(FileHandle& h, std::uint32_t position, std::uint32_t pages) {
  static const std::uint8_t zero[kPageSize] = {};
  if (state_.fs->seek(h, position) != 0) {
    errors_.setError(kErrSeek);
    return false;
  }
  for (std::uint32_t i = 0; i < pages; ++i)
    if (state_.fs->write(h, kPageSize, zero) != static_cast<std::int32_t>(kPageSize)) {
      errors_.setError(kErrIncomplete);
      return false;
    }
  return true;
}

// Mapping for writing makes the page resident and dirty, so the zeros reach the file on
// write-back.
void PagedStore::zeroFirstPage(Ref address) {
  std::uint8_t* p = map(address, true);
  if (errors_.failed()) return;
  std::memset(p, 0, kPageSize);
  unmap(p);
}

// Layout, in order: start rounded up to 4, then the sort's work area, the scratch pages, then
// 4-byte pins, pages and stamps and 1-byte dirty per frame, and finally the frames on a page
// boundary. When space runs out it returns with workArea null or frameCount 0. end < begin catches
// rounding past the end of a tiny block.
ArenaLayout carveArena(void* start, std::size_t size) {
  ArenaLayout layout;
  auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t end = begin + size;
  begin = (begin + 3) & ~std::uintptr_t{3};
  if (start == nullptr || end < begin) return layout;
  std::size_t usable = (end - begin) & ~std::size_t{3};
  if (usable < kWorkAreaSize) return layout;
  layout.workArea = reinterpret_cast<std::uint8_t*>(begin);
  std::uintptr_t at = begin + kWorkAreaSize;
  usable -= kWorkAreaSize;
  if (usable < kFrameOverhead + kFrameCost) return layout;
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>((usable - kFrameOverhead) / kFrameCost, kRangeSize / kPageSize));
  for (auto& s : layout.scratch) {
    s = reinterpret_cast<std::uint8_t*>(at);
    at += kPageSize;
  }
  layout.pins = reinterpret_cast<std::int32_t*>(at);
  at += 4 * std::size_t{n};
  layout.pages = reinterpret_cast<std::uint32_t*>(at);
  at += 4 * std::size_t{n};
  layout.stamps = reinterpret_cast<std::uint32_t*>(at);
  at += 4 * std::size_t{n};
  layout.dirty = reinterpret_cast<std::uint8_t*>(at);
  at += n;
  at = (at + kPageSize - 1) & ~std::uintptr_t{kPageSize - 1};
  layout.frames = reinterpret_cast<std::uint8_t*>(at);
  layout.frameCount = n;
  return layout;
}

void PagedStore::start(EmbeddedFileSystem& fs, const ArenaLayout& layout) {
  state_ = State{};
  state_.fs = &fs;
  state_.layout = layout;
  const std::uint32_t n = layout.frameCount;
  // pins -1 marks a frame that has never held a page and is not in the recency list.
  for (std::uint32_t f = 0; f < n; ++f) {
    layout.pins[f] = -1;
    layout.pages[f] = 0;
    layout.stamps[f] = 0;
    layout.dirty[f] = 0;
  }
  std::uint32_t buckets = 1;
  while (buckets < 2 * n) buckets *= 2;
  state_.buckets.assign(buckets, kNoFrame);
  state_.chain.assign(n, kNoFrame);
  state_.bucketMask = buckets - 1;
  state_.older.assign(n, kNoFrame);
  state_.newer.assign(n, kNoFrame);
  for (int i = 0; i < 3; ++i) {
    // On failure the files opened so far are closed and removed and running stays false, so stop
    // does nothing.
    if (fs.open(state_.files[i], kPageFileNames[i], kModeWrite) != 0) {
      for (int j = 0; j < i; ++j) {
        fs.close(state_.files[j]);
        fs.remove(kPageFileNames[j]);
      }
      errors_.setError(kErrIncomplete);
      return;
    }
    // Truncated so a reused name starts empty; each file may move to disk once it passes
    // kSpillSize.
    state_.files[i].file->resize(0);
    state_.files[i].file->spillPast(kSpillSize);
  }
  state_.running = true;
}

void PagedStore::stop() {
  if (!state_.running) return;
  EmbeddedFileSystem& fs = *state_.fs;
  // flushOutput runs after the heap files close but while the output file is still open, so dirty
  // output pages are written before it closes. A failed run skips the flush.
  fs.close(state_.files[0]);
  fs.close(state_.files[1]);
  flushOutput();
  fs.close(state_.files[2]);
  fs.remove(kPageFileNames[0]);
  fs.remove(kPageFileNames[1]);
  state_.running = false;
  state_.buckets.clear();
  state_.chain.clear();
  state_.older.clear();
  state_.newer.clear();
  state_.oldest = state_.newest = kNoFrame;
  // Clearing the layout means later pointers into the old frames are no longer recognized by map
  // or unmap.
  state_.layout = ArenaLayout{};
}

std::uint8_t* PagedStore::map(Ref address, bool forWriting) {
  if (errors_.failed()) return sink_;
  const ArenaLayout& l = state_.layout;
  const auto frames = reinterpret_cast<std::uintptr_t>(l.frames);
  // A pointer already inside a frame pins that frame again; a frame that never held a page is
  // kErrExhausted. Addresses that are not engine refs pass through unchanged as host pointers. On
  // error the result is sink_, never null.
  if (l.frameCount != 0 && address >= frames && address - frames < std::size_t{l.frameCount} * kPageSize) {
    const auto f = static_cast<std::uint32_t>((address - frames) / kPageSize);
    if (l.pins[f] < 0) {
      errors_.setError(kErrExhausted);
      return sink_;
    }
    ++l.pins[f];
    if (forWriting) l.dirty[f] = 1;
    return reinterpret_cast<std::uint8_t*>(address);
  }
  if (!isEngineRef(address)) return reinterpret_cast<std::uint8_t*>(address);
  if (!state_.running) {
    errors_.setError(kErrExhausted);
    return sink_;
  }
  const std::uint32_t offset = engineOffset(address);
  const std::uint32_t page = offset & ~(kPageSize - 1);
  std::uint32_t f = findFrame(page);
  if (f == kNoFrame) {
    f = chooseVictim();
    if (f == kNoFrame) {
      errors_.setError(kErrExhausted);
      return sink_;
    }
    // pins ≥ 0 means the frame held another page: that page is written back if dirty and dropped
    // from the hash before reuse.
    if (l.pins[f] >= 0) {
      if (l.dirty[f] != 0 && !writeBack(f)) return sink_;
      unlink(f, l.pages[f]);
      l.pins[f] = 0;
    }
    l.pages[f] = page;
    if (!readIn(f, page)) {
      // The frame holds nothing usable; return it to the pool as unpinned junk
      // that no page lookup can find.
      l.pins[f] = l.pins[f] < 0 ? -1 : 0;
      return sink_;
    }
    l.dirty[f] = 0;
    link(f, page);
  }
  // touch reads pins before it is raised: -1 means the frame is not yet in the recency list.
  touch(f, l.pins[f] >= 0);
  l.stamps[f] = state_.useCounter++;
  // A first pin moves -1 straight to 1.
  l.pins[f] = l.pins[f] < 0 ? 1 : l.pins[f] + 1;
  if (forWriting) l.dirty[f] = 1;
  return l.frames + std::size_t{f} * kPageSize + (offset & (kPageSize - 1));
}

// Frame pointers lose one pin. The engine ref is returned only when the last pin is dropped; while
// pins remain, and for pointers outside the frames, the pointer itself comes back. Unmapping a
// frame with no pin is kErrExhausted.
Ref PagedStore::unmap(const void* pointer) {
  const ArenaLayout& l = state_.layout;
  const auto p = reinterpret_cast<std::uintptr_t>(pointer);
  const auto frames = reinterpret_cast<std::uintptr_t>(l.frames);
  if (l.frameCount == 0 || p < frames || p - frames >= std::size_t{l.frameCount} * kPageSize) return p;
  const auto f = static_cast<std::uint32_t>((p - frames) / kPageSize);
  if (l.pins[f] <= 0) {
    errors_.setError(kErrExhausted);
    return p;
  }
  if (--l.pins[f] > 0) return p;
  return engineRef(l.pages[f] + static_cast<std::uint32_t>((p - frames) % kPageSize));
}

Ref PagedStore::allocate(std::uint32_t n) {
  if (errors_.failed()) return 0;
  const std::uint32_t p = state_.heap0;
  const std::uint64_t roundP = (std::uint64_t{p} + kPageSize - 1) & ~std::uint64_t{kPageSize - 1};
  const std::uint64_t roundEnd = (std::uint64_t{p} + n + kPageSize - 1) & ~std::uint64_t{kPageSize - 1};
  // With P = kPageSize, p = 1.5P and n = 0.25P both round up to 2P, so the bytes stay inside p's
  // page and heap0 simply advances. When p is page-aligned (and n > 0), the two differ, so the
  // request takes fresh pages.
  if (roundP == roundEnd && p + std::uint64_t{n} <= kFirstHeapStart + kRegionSize) {
    state_.heap0 = p + n;
    return engineRef(p);
  }
  // Otherwise the block starts on the next page boundary. With p = 1.5P and n = P, that is 2P for
  // 1 page, which is written as zeros to the file and zeroed in memory.
  const std::uint64_t pages = (std::uint64_t{n} + kPageSize - 1) / kPageSize;
  if (roundP + pages * kPageSize > kFirstHeapStart + kRegionSize || !state_.running || state_.layout.frameCount == 0) {
    errors_.setError(kErrExhausted);
    return 0;
  }
  const auto start = static_cast<std::uint32_t>(roundP);
  if (!writeZeroPages(state_.files[0], start - kFirstHeapStart, static_cast<std::uint32_t>(pages))) return 0;
  zeroFirstPage(engineRef(start));
  if (errors_.failed()) return 0;
  state_.heap0 = start + n;
  return engineRef(start);
}

Ref PagedStore::allocateDirectoryPage(std::uint32_t n) {
  if (errors_.failed()) return 0;
  // Whole pages only: n 0 still takes one page. The region file is sought to the new end.
  const std::uint64_t pages = std::max<std::uint64_t>(1, (std::uint64_t{n} + kPageSize - 1) / kPageSize);
  const std::uint32_t start = state_.heap1;
  const std::uint64_t end = start + pages * kPageSize;
  if (end > kSecondHeapStart + kRegionSize || !state_.running || state_.layout.frameCount == 0) {
    errors_.setError(kErrExhausted);
    return 0;
  }
  if (state_.fs->seek(state_.files[1], static_cast<std::uint32_t>(end - kSecondHeapStart)) != 0) {
    errors_.setError(kErrSeek);
    return 0;
  }
  zeroFirstPage(engineRef(start));
  if (errors_.failed()) return 0;
  state_.heap1 = static_cast<std::uint32_t>(end);
  return engineRef(start);
}

Ref PagedStore::appendOutput(std::uint32_t n) {
  if (errors_.failed()) return 0;
  const std::uint32_t start = state_.outputLength;
  // Only the length grows; the pages read in as zeros until they are written back. The sum is
  // taken in 64 bits so it cannot wrap.
  if (std::uint64_t{start} + n > kOutputSize || !state_.running || state_.layout.frameCount == 0) {
    errors_.setError(kErrExhausted);
    return 0;
  }
  state_.outputLength = start + n;
  return engineRef(kOutputStart + start);
}

void PagedStore::flushOutput() {
  if (errors_.failed() || !state_.running) return;
  const ArenaLayout& l = state_.layout;
  // Only frames handed out so far can hold pages. The first failed write-back stops the flush.
  for (std::uint32_t f = 0; f < state_.usedFrames; ++f)
    if (l.pins[f] >= 0 && l.dirty[f] != 0 && regionOf(l.pages[f]) == 2 && !writeBack(f)) return;
}

// Visits [at, at + n) page by page, each page mapped for the visit; returns
// how many bytes were visited before an error stopped the walk.
template <class Visit>
std::uint32_t PagedStore::forEachPage(Ref at, std::uint32_t n, bool writable, Visit visit) {
  std::uint32_t done = 0;
  while (done < n && !errors_.failed()) {
    const Ref page = at + done;
    // chunk runs to the end of the current page: from page offset P - 10, 100 bytes give chunks of
    // 10 and then 90. Each chunk is mapped, visited and unmapped, so the walk holds at most one
    // pin.
    const std::uint32_t chunk = std::min(n - done, kPageSize - (engineOffset(page) & (kPageSize - 1)));
    std::uint8_t* p = map(page, writable);
    if (errors_.failed()) break;
    visit(p, done, chunk);
    unmap(p);
    done += chunk;
  }
  return done;
}

void PagedStore::readBytes(Ref source, void* destination, std::uint32_t n) {
  // An empty stream hands in no buffer at all; memcpy may not see null.
  if (n == 0) return;
  auto* out = static_cast<std::uint8_t*>(destination);
  if (!isEngineRef(source)) {
    std::memcpy(out, reinterpret_cast<const void*>(source), n);
    return;
  }
  const std::uint32_t done = forEachPage(source, n, false, [&](const std::uint8_t* p, std::uint32_t offset,
                                                               std::uint32_t chunk) { std::memcpy(out + offset, p, chunk); });
  // After an error the unread tail is zeroed, so callers never keep stale bytes.
  if (done < n) std::memset(out + done, 0, n - done);
}

void PagedStore::writeBytes(Ref destination, const void* source, std::uint32_t n) {
  const auto* in = static_cast<const std::uint8_t*>(source);
  if (!isEngineRef(destination)) {
    std::memcpy(reinterpret_cast<void*>(destination), in, n);
    return;
  }
  forEachPage(destination, n, true,
              [&](std::uint8_t* p, std::uint32_t offset, std::uint32_t chunk) { std::memcpy(p, in + offset, chunk); });
}

void PagedStore::fillBytes(Ref destination, std::uint8_t value, std::uint32_t n) {
  if (!isEngineRef(destination)) {
    std::memset(reinterpret_cast<void*>(destination), value, n);
    return;
  }
  forEachPage(destination, n, true,
              [&](std::uint8_t* p, std::uint32_t, std::uint32_t chunk) { std::memset(p, value, chunk); });
}

std::uint32_t PagedStore::readU32(Ref source) {
  std::uint8_t b[4];
  readBytes(source, b, 4);
  // Little-endian on any host. b[3] is widened first because b[3] << 24 as an int could overflow.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

void PagedStore::writeU32(Ref destination, std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  writeBytes(destination, b, 4);
}

Ref SlotAllocator::take() {
  // Fixed-size slots carved from whole pages. A size of 0 or more than a page is kErrExhausted.
  if (store_.errors().failed() || size_ == 0 || size_ > kPageSize) {
    store_.errors().setError(kErrExhausted);
    return 0;
  }
  if (page_ == 0 || used_ == slots_) {
    page_ = store_.allocate(kPageSize);
    if (store_.errors().failed()) return 0;
    // kPageSize / size_ slots per page; the remainder of the page is never used.
    slots_ = kPageSize / size_;
    used_ = 0;
  }
  return page_ + size_ * used_++;
}

Ref BumpAllocator::take(std::uint32_t n) {
  if (store_.errors().failed()) return 0;
  // Large requests get their own pages and leave the current page as it is.
  if (n > kPageSize) return store_.allocate(n);
  // When a small request does not fit, the rest of the old page is abandoned and a new page
  // begins.
  if (page_ == 0 || used_ + n > kPageSize) {
    page_ = store_.allocate(kPageSize);
    if (store_.errors().failed()) return 0;
    used_ = 0;
  }
  const Ref r = page_ + used_;
  used_ += n;
  return r;
}

PagedStoreStats PagedStore::stats() const {
  PagedStoreStats s;
  s.frameCount = state_.layout.frameCount;
  // Counts frames with at least one pin; never-used frames (pins -1) are not counted.
  for (std::uint32_t f = 0; f < state_.usedFrames; ++f)
    if (state_.layout.pins[f] > 0) ++s.pinned;
  s.reads = state_.reads;
  s.writes = state_.writes;
  return s;
}

}  // namespace engine
