// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's paged store: a 2 GiB space of engine addresses backed by
// page files in the embedded file system and cached in a fixed number of
// 1024-byte frames carved from the caller's arena.
//
// Engine addresses are 32-bit offsets into the space, carried in a Ref that
// also holds ordinary pointers: a Ref in [kEngineBase, kEngineBase + range)
// is an engine address (the base is a non-canonical x86-64 address, so no
// real pointer ever falls there); any other Ref is a pointer to resident
// memory and passes through map and unmap unchanged.
//
// The space has three regions, each with its own allocation pointer and
// page file:
//   first heap   0x00000000  128 MiB   general allocation          "xlspage0"
//   second heap  0x08000000  128 MiB   directory pages, buffers     "xlspage1"
//   output       0x10000000  1.75 GiB  the output document, append  "xlspage2"
// The output region is the large one: a node's workbook of 255 clocks with
// full management rings is about 240 MiB. A page file that grows past
// kSpillSize moves to a temporary file on disk (see VirtualFile), so a big
// workbook costs disk space and not memory.
//
// Frame states (per frame: pin count, page held, last-use stamp, dirty):
//   free (pin -1) --map--> pinned (pin >= 1) --unmap to 0--> unpinned (pin 0)
//   unpinned --map--> pinned; unpinned --evicted (written back if dirty)--> pinned for another page
// A pinned frame is never evicted; mapping when every frame is pinned fails
// the run with kErrExhausted instead of handing out memory that is not there.
// While the eviction guard is on (during output finalization) dirty frames of
// the output region stay resident, so the page file never runs ahead of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

class EmbeddedFileSystem;

using Ref = std::uintptr_t;

constexpr std::uint32_t kPageSize = 1024;
// The size of each heap region.
constexpr std::uint32_t kRegionSize = 0x8000000;
constexpr std::uint32_t kFirstHeapStart = 0;
constexpr std::uint32_t kSecondHeapStart = kRegionSize;
constexpr std::uint32_t kOutputStart = 2 * kRegionSize;
// Its page file stays below the embedded file system's largest file.
constexpr std::uint32_t kOutputSize = 0x70000000;
constexpr std::uint32_t kRangeSize = kOutputStart + kOutputSize;
// Page files past this size live on disk.
constexpr std::uint32_t kSpillSize = 8u << 20;
constexpr Ref kEngineBase = Ref{1} << 62;

constexpr bool isEngineRef(Ref r) { return r - kEngineBase < kRangeSize; }
constexpr Ref engineRef(std::uint32_t offset) { return kEngineBase + offset; }
constexpr std::uint32_t engineOffset(Ref r) { return static_cast<std::uint32_t>(r - kEngineBase); }
inline Ref pointerRef(const void* p) { return reinterpret_cast<Ref>(p); }

constexpr std::uint32_t kWorkAreaSize = 65536;
constexpr std::uint32_t kFrameCost = 1037;       // 1024 page bytes + 13 table bytes
constexpr std::uint32_t kFrameOverhead = 4172;   // scratch buffers, handles, frame alignment

// How an arena is divided. Frames may be 0 when the arena is too small.
struct ArenaLayout {
  std::uint8_t* workArea = nullptr;
  std::uint8_t* scratch[3] = {};
  std::int32_t* pins = nullptr;
  std::uint32_t* pages = nullptr;
  std::uint32_t* stamps = nullptr;
  std::uint8_t* dirty = nullptr;
  std::uint8_t* frames = nullptr;
  std::uint32_t frameCount = 0;
};
ArenaLayout carveArena(void* start, std::size_t size);

// Opens the three page files (mode 'w') and marks every frame free; on
// failure the page files opened so far are deleted and the error is set.
void startPagedStore(EmbeddedFileSystem& fs, const ArenaLayout& layout);
// Flushes the output, closes the page files and deletes the two heap files
// ("xlspage2" stays for the caller to rename or delete).
void stopPagedStore();
bool pagedStoreRunning();

std::uint8_t* map(Ref address, bool forWriting);
Ref unmap(const void* pointer);

Ref allocate(std::uint32_t n);
Ref allocateDirectoryPage(std::uint32_t n);
Ref appendOutput(std::uint32_t n);
void flushOutput();
std::uint32_t outputLength();
void setEvictionGuard(bool on);

// Copies through map/unmap a page at a time; on failure the rest of a read
// comes back as zeros.
void readBytes(Ref source, void* destination, std::uint32_t n);
void writeBytes(Ref destination, const void* source, std::uint32_t n);
void fillBytes(Ref destination, std::uint8_t value, std::uint32_t n);
std::uint32_t readU32(Ref source);
void writeU32(Ref destination, std::uint32_t value);

// Fixed-size records, 1024 / size of them to a first-heap page.
class SlotAllocator {
 public:
  explicit SlotAllocator(std::uint32_t recordSize) : size_(recordSize) {}
  Ref take();

 private:
  std::uint32_t size_;
  Ref page_ = 0;
  std::uint32_t used_ = 0;
  std::uint32_t slots_ = 0;
};

// Variable-size records that never cross a page; a new page when one would.
class BumpAllocator {
 public:
  Ref take(std::uint32_t n);

 private:
  Ref page_ = 0;
  std::uint32_t used_ = kPageSize;
};

// For tests and diagnostics.
struct PagedStoreStats {
  std::uint32_t frameCount = 0;
  std::uint32_t pinned = 0;
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};
PagedStoreStats pagedStoreStats();

}  // namespace engine
