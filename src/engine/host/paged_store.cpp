// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/paged_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/errors.h"
#include "engine/host/embedded_file_system.h"

namespace engine {

namespace {

constexpr const char16_t* kPageFileNames[3] = {u"xlspage0", u"xlspage1", u"xlspage2"};
constexpr std::uint32_t kNoFrame = 0xFFFFFFFF;

struct Store {
  bool running = false;
  EmbeddedFileSystem* fs = nullptr;
  FileHandle files[3];
  ArenaLayout layout;
  std::uint32_t usedFrames = 0;  // frames [usedFrames, frameCount) are still free
  std::uint32_t useCounter = 0;
  bool guard = false;
  std::uint32_t heap0 = kFirstHeapStart;
  std::uint32_t heap1 = kSecondHeapStart;
  std::uint32_t outputLength = 0;
  // Page -> frame lookup: bucket heads and a chain link per frame. Sized by
  // the frame count, so it stays proportional to the arena.
  std::vector<std::uint32_t> buckets;
  std::vector<std::uint32_t> chain;
  std::uint32_t bucketMask = 0;
  // Frames in order of their last-use stamp, oldest first: the eviction scan
  // starts at the head and passes over only the few pinned (or guarded) ones.
  std::vector<std::uint32_t> older;
  std::vector<std::uint32_t> newer;
  std::uint32_t oldest = kNoFrame;
  std::uint32_t newest = kNoFrame;
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};

Store g_store;
// Handed out while the error cell is set, so that a caller that does not yet
// look at the error writes into harmless memory.
alignas(8) std::uint8_t g_sink[kPageSize];

static_assert(kOutputSize <= kMaxFileSize, "the output page file must fit the file system");
static_assert(std::uint64_t{kOutputStart} + kOutputSize <= 0x100000000ull, "engine offsets are 32-bit");

std::uint32_t regionOf(std::uint32_t offset) { return offset < kOutputStart ? offset / kRegionSize : 2; }
constexpr std::uint32_t kRegionStarts[3] = {kFirstHeapStart, kSecondHeapStart, kOutputStart};

std::uint32_t bucketOf(std::uint32_t page) { return (page / kPageSize * 2654435761u) & g_store.bucketMask; }

std::uint32_t findFrame(std::uint32_t page) {
  if (g_store.buckets.empty()) return kNoFrame;
  for (std::uint32_t f = g_store.buckets[bucketOf(page)]; f != kNoFrame; f = g_store.chain[f])
    if (g_store.layout.pages[f] == page) return f;
  return kNoFrame;
}

void link(std::uint32_t f, std::uint32_t page) {
  std::uint32_t& head = g_store.buckets[bucketOf(page)];
  g_store.chain[f] = head;
  head = f;
}

void unlink(std::uint32_t f, std::uint32_t page) {
  std::uint32_t* at = &g_store.buckets[bucketOf(page)];
  while (*at != kNoFrame) {
    if (*at == f) {
      *at = g_store.chain[f];
      return;
    }
    at = &g_store.chain[*at];
  }
}

// Bytes of the page at offset that its page file holds or should hold.
std::uint32_t pageExtent(std::uint32_t page, std::uint32_t limit) {
  const std::uint32_t region = regionOf(page);
  if (region != 2) return kPageSize;
  const std::uint32_t at = page - kOutputStart;
  return limit > at ? std::min(kPageSize, limit - at) : 0;
}

bool writeBack(std::uint32_t f) {
  const std::uint32_t page = g_store.layout.pages[f];
  const std::uint32_t region = regionOf(page);
  const std::uint32_t length = pageExtent(page, g_store.outputLength);
  FileHandle& h = g_store.files[region];
  if (length > 0) {
    if (g_store.fs->seek(h, page - kRegionStarts[region]) != 0) {
      setError(kErrSeek);
      return false;
    }
    const std::int32_t n = g_store.fs->write(h, length, g_store.layout.frames + std::size_t{f} * kPageSize);
    ++g_store.writes;
    if (n != static_cast<std::int32_t>(length)) {
      setError(n == -1 ? kErrNotWorkbook : kErrIncomplete);
      return false;
    }
  }
  g_store.layout.dirty[f] = 0;
  return true;
}

bool readIn(std::uint32_t f, std::uint32_t page) {
  const std::uint32_t region = regionOf(page);
  FileHandle& h = g_store.files[region];
  std::uint8_t* frame = g_store.layout.frames + std::size_t{f} * kPageSize;
  std::uint32_t length = kPageSize;
  if (region == 2) {
    // Output pages exist in the file only as far as they were written back.
    const std::uint32_t fileSize = h.file ? h.file->size() : 0;
    length = pageExtent(page, std::min(g_store.outputLength, fileSize));
    std::memset(frame + length, 0, kPageSize - length);
    if (length == 0) return true;
  }
  if (g_store.fs->seek(h, page - kRegionStarts[region]) != 0) {
    setError(kErrSeek);
    return false;
  }
  const std::int32_t n = g_store.fs->read(h, length, frame);
  ++g_store.reads;
  if (n != static_cast<std::int32_t>(length)) {
    setError(n == -1 ? kErrNotWorkbook : kErrIncomplete);
    return false;
  }
  return true;
}

void detach(std::uint32_t f) {
  const std::uint32_t o = g_store.older[f];
  const std::uint32_t n = g_store.newer[f];
  (o == kNoFrame ? g_store.oldest : g_store.newer[o]) = n;
  (n == kNoFrame ? g_store.newest : g_store.older[n]) = o;
  g_store.older[f] = g_store.newer[f] = kNoFrame;
}

// Called whenever f gets the newest stamp.
void touch(std::uint32_t f, bool listed) {
  if (listed) detach(f);
  g_store.older[f] = g_store.newest;
  g_store.newer[f] = kNoFrame;
  (g_store.newest == kNoFrame ? g_store.oldest : g_store.newer[g_store.newest]) = f;
  g_store.newest = f;
}

std::uint32_t chooseVictim() {
  if (g_store.usedFrames < g_store.layout.frameCount) return g_store.usedFrames++;
  const ArenaLayout& l = g_store.layout;
  for (std::uint32_t f = g_store.oldest; f != kNoFrame; f = g_store.newer[f]) {
    if (l.pins[f] != 0) continue;
    if (g_store.guard && l.dirty[f] != 0 && regionOf(l.pages[f]) == 2) continue;
    return f;
  }
  return kNoFrame;
}

bool writeZeroPages(FileHandle& h, std::uint32_t position, std::uint32_t pages) {
  static const std::uint8_t zero[kPageSize] = {};
  if (g_store.fs->seek(h, position) != 0) {
    setError(kErrSeek);
    return false;
  }
  for (std::uint32_t i = 0; i < pages; ++i)
    if (g_store.fs->write(h, kPageSize, zero) != static_cast<std::int32_t>(kPageSize)) {
      setError(kErrIncomplete);
      return false;
    }
  return true;
}

void zeroFirstPage(Ref address) {
  std::uint8_t* p = map(address, true);
  if (failed()) return;
  std::memset(p, 0, kPageSize);
  unmap(p);
}

}  // namespace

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

void startPagedStore(EmbeddedFileSystem& fs, const ArenaLayout& layout) {
  g_store = Store{};
  g_store.fs = &fs;
  g_store.layout = layout;
  const std::uint32_t n = layout.frameCount;
  for (std::uint32_t f = 0; f < n; ++f) {
    layout.pins[f] = -1;
    layout.pages[f] = 0;
    layout.stamps[f] = 0;
    layout.dirty[f] = 0;
  }
  std::uint32_t buckets = 1;
  while (buckets < 2 * n) buckets *= 2;
  g_store.buckets.assign(buckets, kNoFrame);
  g_store.chain.assign(n, kNoFrame);
  g_store.bucketMask = buckets - 1;
  g_store.older.assign(n, kNoFrame);
  g_store.newer.assign(n, kNoFrame);
  for (int i = 0; i < 3; ++i) {
    if (fs.open(g_store.files[i], kPageFileNames[i], kModeWrite) != 0) {
      for (int j = 0; j < i; ++j) {
        fs.close(g_store.files[j]);
        fs.remove(kPageFileNames[j]);
      }
      setError(kErrIncomplete);
      return;
    }
    g_store.files[i].file->resize(0);
    g_store.files[i].file->spillPast(kSpillSize);
  }
  g_store.running = true;
}

void stopPagedStore() {
  if (!g_store.running) return;
  EmbeddedFileSystem& fs = *g_store.fs;
  fs.close(g_store.files[0]);
  fs.close(g_store.files[1]);
  flushOutput();
  fs.close(g_store.files[2]);
  fs.remove(kPageFileNames[0]);
  fs.remove(kPageFileNames[1]);
  g_store.running = false;
  g_store.buckets.clear();
  g_store.chain.clear();
  g_store.older.clear();
  g_store.newer.clear();
  g_store.oldest = g_store.newest = kNoFrame;
  g_store.layout = ArenaLayout{};
}

bool pagedStoreRunning() { return g_store.running; }

std::uint8_t* map(Ref address, bool forWriting) {
  if (failed()) return g_sink;
  const ArenaLayout& l = g_store.layout;
  const auto frames = reinterpret_cast<std::uintptr_t>(l.frames);
  if (l.frameCount != 0 && address >= frames && address - frames < std::size_t{l.frameCount} * kPageSize) {
    const auto f = static_cast<std::uint32_t>((address - frames) / kPageSize);
    if (l.pins[f] < 0) {
      setError(kErrExhausted);
      return g_sink;
    }
    ++l.pins[f];
    if (forWriting) l.dirty[f] = 1;
    return reinterpret_cast<std::uint8_t*>(address);
  }
  if (!isEngineRef(address)) return reinterpret_cast<std::uint8_t*>(address);
  if (!g_store.running) {
    setError(kErrExhausted);
    return g_sink;
  }
  const std::uint32_t offset = engineOffset(address);
  const std::uint32_t page = offset & ~(kPageSize - 1);
  std::uint32_t f = findFrame(page);
  if (f == kNoFrame) {
    f = chooseVictim();
    if (f == kNoFrame) {
      setError(kErrExhausted);
      return g_sink;
    }
    if (l.pins[f] >= 0) {
      if (l.dirty[f] != 0 && !writeBack(f)) return g_sink;
      unlink(f, l.pages[f]);
      l.pins[f] = 0;
    }
    l.pages[f] = page;
    if (!readIn(f, page)) {
      // The frame holds nothing usable; return it to the pool as unpinned junk
      // that no page lookup can find.
      l.pins[f] = l.pins[f] < 0 ? -1 : 0;
      return g_sink;
    }
    l.dirty[f] = 0;
    link(f, page);
  }
  touch(f, l.pins[f] >= 0);
  l.stamps[f] = g_store.useCounter++;
  l.pins[f] = l.pins[f] < 0 ? 1 : l.pins[f] + 1;
  if (forWriting) l.dirty[f] = 1;
  return l.frames + std::size_t{f} * kPageSize + (offset & (kPageSize - 1));
}

Ref unmap(const void* pointer) {
  const ArenaLayout& l = g_store.layout;
  const auto p = reinterpret_cast<std::uintptr_t>(pointer);
  const auto frames = reinterpret_cast<std::uintptr_t>(l.frames);
  if (l.frameCount == 0 || p < frames || p - frames >= std::size_t{l.frameCount} * kPageSize) return p;
  const auto f = static_cast<std::uint32_t>((p - frames) / kPageSize);
  if (l.pins[f] <= 0) {
    setError(kErrExhausted);
    return p;
  }
  if (--l.pins[f] > 0) return p;
  return engineRef(l.pages[f] + static_cast<std::uint32_t>((p - frames) % kPageSize));
}

Ref allocate(std::uint32_t n) {
  if (failed()) return 0;
  const std::uint32_t p = g_store.heap0;
  const std::uint64_t roundP = (std::uint64_t{p} + kPageSize - 1) & ~std::uint64_t{kPageSize - 1};
  const std::uint64_t roundEnd = (std::uint64_t{p} + n + kPageSize - 1) & ~std::uint64_t{kPageSize - 1};
  if (roundP == roundEnd && p + std::uint64_t{n} <= kFirstHeapStart + kRegionSize) {
    g_store.heap0 = p + n;
    return engineRef(p);
  }
  const std::uint64_t pages = (std::uint64_t{n} + kPageSize - 1) / kPageSize;
  if (roundP + pages * kPageSize > kFirstHeapStart + kRegionSize || !g_store.running || g_store.layout.frameCount == 0) {
    setError(kErrExhausted);
    return 0;
  }
  const auto start = static_cast<std::uint32_t>(roundP);
  if (!writeZeroPages(g_store.files[0], start - kFirstHeapStart, static_cast<std::uint32_t>(pages))) return 0;
  zeroFirstPage(engineRef(start));
  if (failed()) return 0;
  g_store.heap0 = start + n;
  return engineRef(start);
}

Ref allocateDirectoryPage(std::uint32_t n) {
  if (failed()) return 0;
  const std::uint64_t pages = std::max<std::uint64_t>(1, (std::uint64_t{n} + kPageSize - 1) / kPageSize);
  const std::uint32_t start = g_store.heap1;
  const std::uint64_t end = start + pages * kPageSize;
  if (end > kSecondHeapStart + kRegionSize || !g_store.running || g_store.layout.frameCount == 0) {
    setError(kErrExhausted);
    return 0;
  }
  if (g_store.fs->seek(g_store.files[1], static_cast<std::uint32_t>(end - kSecondHeapStart)) != 0) {
    setError(kErrSeek);
    return 0;
  }
  zeroFirstPage(engineRef(start));
  if (failed()) return 0;
  g_store.heap1 = static_cast<std::uint32_t>(end);
  return engineRef(start);
}

Ref appendOutput(std::uint32_t n) {
  if (failed()) return 0;
  const std::uint32_t start = g_store.outputLength;
  if (std::uint64_t{start} + n > kOutputSize || !g_store.running || g_store.layout.frameCount == 0) {
    setError(kErrExhausted);
    return 0;
  }
  g_store.outputLength = start + n;
  return engineRef(kOutputStart + start);
}

void flushOutput() {
  if (failed() || !g_store.running) return;
  const ArenaLayout& l = g_store.layout;
  for (std::uint32_t f = 0; f < g_store.usedFrames; ++f)
    if (l.pins[f] >= 0 && l.dirty[f] != 0 && regionOf(l.pages[f]) == 2 && !writeBack(f)) return;
}

std::uint32_t outputLength() { return g_store.outputLength; }

void setEvictionGuard(bool on) { g_store.guard = on; }

namespace {

// Visits [at, at + n) page by page, each page mapped for the visit; returns
// how many bytes were visited before an error stopped the walk.
template <class Visit>
std::uint32_t forEachPage(Ref at, std::uint32_t n, bool writable, Visit visit) {
  std::uint32_t done = 0;
  while (done < n && !failed()) {
    const Ref page = at + done;
    const std::uint32_t chunk = std::min(n - done, kPageSize - (engineOffset(page) & (kPageSize - 1)));
    std::uint8_t* p = map(page, writable);
    if (failed()) break;
    visit(p, done, chunk);
    unmap(p);
    done += chunk;
  }
  return done;
}

}  // namespace

void readBytes(Ref source, void* destination, std::uint32_t n) {
  // An empty stream hands in no buffer at all; memcpy may not see null.
  if (n == 0) return;
  auto* out = static_cast<std::uint8_t*>(destination);
  if (!isEngineRef(source)) {
    std::memcpy(out, reinterpret_cast<const void*>(source), n);
    return;
  }
  const std::uint32_t done = forEachPage(source, n, false, [&](const std::uint8_t* p, std::uint32_t offset,
                                                               std::uint32_t chunk) { std::memcpy(out + offset, p, chunk); });
  if (done < n) std::memset(out + done, 0, n - done);
}

void writeBytes(Ref destination, const void* source, std::uint32_t n) {
  const auto* in = static_cast<const std::uint8_t*>(source);
  if (!isEngineRef(destination)) {
    std::memcpy(reinterpret_cast<void*>(destination), in, n);
    return;
  }
  forEachPage(destination, n, true,
              [&](std::uint8_t* p, std::uint32_t offset, std::uint32_t chunk) { std::memcpy(p, in + offset, chunk); });
}

void fillBytes(Ref destination, std::uint8_t value, std::uint32_t n) {
  if (!isEngineRef(destination)) {
    std::memset(reinterpret_cast<void*>(destination), value, n);
    return;
  }
  forEachPage(destination, n, true,
              [&](std::uint8_t* p, std::uint32_t, std::uint32_t chunk) { std::memset(p, value, chunk); });
}

std::uint32_t readU32(Ref source) {
  std::uint8_t b[4];
  readBytes(source, b, 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

void writeU32(Ref destination, std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  writeBytes(destination, b, 4);
}

Ref SlotAllocator::take() {
  if (failed() || size_ == 0 || size_ > kPageSize) {
    setError(kErrExhausted);
    return 0;
  }
  if (page_ == 0 || used_ == slots_) {
    page_ = allocate(kPageSize);
    if (failed()) return 0;
    slots_ = kPageSize / size_;
    used_ = 0;
  }
  return page_ + size_ * used_++;
}

Ref BumpAllocator::take(std::uint32_t n) {
  if (failed()) return 0;
  if (n > kPageSize) return allocate(n);
  if (page_ == 0 || used_ + n > kPageSize) {
    page_ = allocate(kPageSize);
    if (failed()) return 0;
    used_ = 0;
  }
  const Ref r = page_ + used_;
  used_ += n;
  return r;
}

PagedStoreStats pagedStoreStats() {
  PagedStoreStats s;
  s.frameCount = g_store.layout.frameCount;
  for (std::uint32_t f = 0; f < g_store.usedFrames; ++f)
    if (g_store.layout.pins[f] > 0) ++s.pinned;
  s.reads = g_store.reads;
  s.writes = g_store.writes;
  return s;
}

}  // namespace engine
