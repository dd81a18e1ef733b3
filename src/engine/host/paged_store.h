// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's paged store: each session's own 2 GiB space of engine addresses backed by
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
#include <vector>

#include "engine/errors.h"
#include "engine/host/embedded_file_system.h"

namespace engine {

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

// For tests and diagnostics.
struct PagedStoreStats {
  std::uint32_t frameCount = 0;
  std::uint32_t pinned = 0;
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
};

// One session's store; failures go to that session's error cell.
class PagedStore {
 public:
  explicit PagedStore(ErrorCell& errors) : errors_(errors) {}
  PagedStore(const PagedStore&) = delete;
  PagedStore& operator=(const PagedStore&) = delete;

  // Opens the three page files (mode 'w') and marks every frame free; on
  // failure the page files opened so far are deleted and the error is set.
  void start(EmbeddedFileSystem& fs, const ArenaLayout& layout);
  // Flushes the output, closes the page files and deletes the two heap files
  // ("xlspage2" stays for the caller to rename or delete).
  void stop();
  bool running() const { return state_.running; }

  std::uint8_t* map(Ref address, bool forWriting);
  Ref unmap(const void* pointer);

  Ref allocate(std::uint32_t n);
  Ref allocateDirectoryPage(std::uint32_t n);
  Ref appendOutput(std::uint32_t n);
  void flushOutput();
  std::uint32_t outputLength() const { return state_.outputLength; }
  void setEvictionGuard(bool on) { state_.guard = on; }

  // Copies through map/unmap a page at a time; on failure the rest of a read
  // comes back as zeros.
  void readBytes(Ref source, void* destination, std::uint32_t n);
  void writeBytes(Ref destination, const void* source, std::uint32_t n);
  void fillBytes(Ref destination, std::uint8_t value, std::uint32_t n);
  std::uint32_t readU32(Ref source);
  void writeU32(Ref destination, std::uint32_t value);

  PagedStoreStats stats() const;
  ErrorCell& errors() const { return errors_; }

 private:
  static constexpr std::uint32_t kNoFrame = 0xFFFFFFFF;
  struct State {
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

  std::uint32_t bucketOf(std::uint32_t page) const;
  std::uint32_t findFrame(std::uint32_t page) const;
  void link(std::uint32_t f, std::uint32_t page);
  void unlink(std::uint32_t f, std::uint32_t page);
  bool writeBack(std::uint32_t f);
  bool readIn(std::uint32_t f, std::uint32_t page);
  void detach(std::uint32_t f);
  void touch(std::uint32_t f, bool listed);
  std::uint32_t chooseVictim();
  bool writeZeroPages(FileHandle& h, std::uint32_t position, std::uint32_t pages);
  void zeroFirstPage(Ref address);
  template <class Visit>
  std::uint32_t forEachPage(Ref at, std::uint32_t n, bool writable, Visit visit);

  ErrorCell& errors_;
  State state_;
  // Handed out while the error cell is set, so that a caller that does not yet
  // look at the error writes into harmless memory.
  alignas(8) std::uint8_t sink_[kPageSize];
};

// Fixed-size records, 1024 / size of them to a first-heap page.
class SlotAllocator {
 public:
  SlotAllocator(PagedStore& store, std::uint32_t recordSize) : store_(store), size_(recordSize) {}
  Ref take();

 private:
  PagedStore& store_;
  std::uint32_t size_;
  Ref page_ = 0;
  std::uint32_t used_ = 0;
  std::uint32_t slots_ = 0;
};

// Variable-size records that never cross a page; a new page when one would.
class BumpAllocator {
 public:
  explicit BumpAllocator(PagedStore& store) : store_(store) {}
  Ref take(std::uint32_t n);

 private:
  PagedStore& store_;
  Ref page_ = 0;
  std::uint32_t used_ = kPageSize;
};

}  // namespace engine
