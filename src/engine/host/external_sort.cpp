// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/external_sort.h"

#include <algorithm>
#include <cstring>

#include "engine/errors.h"
#include "engine/session.h"

namespace engine {

// Entries as they lie in memory and in the files: 12 bytes, 4-byte aligned.
struct ExternalSort::Packed {
  // The key is split into two 32-bit halves so an entry is 12 bytes with 4-byte alignment. With a
  // single uint64 it would be 16 bytes and 8-aligned.
  std::uint32_t keyLow;
  std::uint32_t keyHigh;
  std::uint32_t item;
  std::uint64_t key() const { return (std::uint64_t{keyHigh} << 32) | keyLow; }
};
static_assert(sizeof(std::uint32_t) * 3 == 12);

namespace {
constexpr std::uint32_t kEntryBytes = 12;
}

ExternalSort::Packed* ExternalSort::memory() const { return static_cast<Packed*>(memory_); }

// capacity_ is in entries: 4096 bytes give 341 entries. Fewer than 96 entries, or memory not
// 4-aligned, sets kErrExhausted and leaves the run file unopened, so add and finish then do
// nothing.
void ExternalSort::begin(EmbeddedFileSystem& fs, void* memory, std::uint32_t memorySize) {
  close();
  fs_ = &fs;
  memory_ = memory;
  capacity_ = memorySize / kEntryBytes;
  if (session_.failed()) return;
  if (capacity_ < 3 * kBlockEntries || reinterpret_cast<std::uintptr_t>(memory) % 4 != 0) {
    session_.setError(kErrExhausted);
    return;
  }
  createTempFile(session_, runs_, fs);
}

bool ExternalSort::readAt(TempFile& file, std::uint64_t position, void* buffer, std::uint32_t bytes) {
  if (session_.failed()) return false;
  // Offsets are 64-bit here, and one past kMaxFileSize is rejected as kErrSeek instead of being
  // truncated to 32 bits. A short read is kErrIncomplete, and every later call returns false at
  // once because the error is sticky.
  if (position > kMaxFileSize || fs_->seek(file.handle, static_cast<std::uint32_t>(position)) != 0) {
    session_.setError(kErrSeek);
    return false;
  }
  if (fs_->read(file.handle, bytes, buffer) != static_cast<std::int32_t>(bytes)) {
    session_.setError(kErrIncomplete);
    return false;
  }
  return true;
}

bool ExternalSort::writeAt(TempFile& file, std::uint64_t position, const void* buffer, std::uint32_t bytes) {
  if (session_.failed()) return false;
  if (position > kMaxFileSize || fs_->seek(file.handle, static_cast<std::uint32_t>(position)) != 0) {
    session_.setError(kErrSeek);
    return false;
  }
  if (fs_->write(file.handle, bytes, buffer) != static_cast<std::int32_t>(bytes)) {
    session_.setError(kErrIncomplete);
    return false;
  }
  return true;
}

void ExternalSort::add(std::uint64_t key, std::uint32_t item) {
  // Entries added after finish, after a failure or without begin are dropped silently.
  if (session_.failed() || finished_ || !runs_.isOpen()) return;
  memory()[buffered_++] = Packed{static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(key >> 32), item};
  ++count_;
  if (buffered_ == capacity_) flushRun();
}

// Runs lie back to back in the run file. Every flush from add is exactly capacity_ entries, and
// only the last flush from finish can be shorter; mergePass relies on this when it finds run
// boundaries by multiplying by runLength.
void ExternalSort::flushRun() {
  Packed* m = memory();
  std::sort(m, m + buffered_, [](const Packed& a, const Packed& b) { return a.key() < b.key(); });
  if (writeAt(runs_, runEntries_ * kEntryBytes, m, buffered_ * kEntryBytes)) runEntries_ += buffered_;
  buffered_ = 0;
}

void ExternalSort::mergePass(TempFile& from, TempFile& to, std::uint64_t runLength) {
  // Memory holds fanIn input blocks of 32 entries plus one output block: 341 entries give min(256,
  // 10 - 1) = 9 ways.
  const std::uint32_t fanIn = std::min<std::uint32_t>(kFanIn, capacity_ / kBlockEntries - 1);
  Packed* m = memory();
  Packed* out = m + std::size_t{fanIn} * kBlockEntries;
  std::uint64_t written = 0;
  struct Cursor {
    std::uint64_t next;  // entry index of the next block to read
    std::uint64_t end;
    std::uint32_t at;
    std::uint32_t filled;
  };
  Cursor cursors[kFanIn];
  std::uint16_t heap[kFanIn];
  // Each group merges up to fanIn consecutive runs. written counts on across groups, so every
  // group's output lands at the same entry range it was read from.
  for (std::uint64_t group = 0; group < count_ && !session_.failed(); group += runLength * fanIn) {
    std::uint32_t ways = 0;
    // Loads the next block of up to 32 entries of run w into its slot. Returns false when the run
    // is used up or the read failed.
    auto refill = [&](std::uint32_t w) {
      Cursor& c = cursors[w];
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockEntries, c.end - c.next));
      c.at = 0;
      c.filled = n;
      if (n > 0 && readAt(from, c.next * kEntryBytes, m + std::size_t{w} * kBlockEntries, n * kEntryBytes)) c.next += n;
      return n > 0 && !session_.failed();
    };
    auto key = [&](std::uint16_t w) { return m[std::size_t{w} * kBlockEntries + cursors[w].at].key(); };
    auto greater = [&](std::uint16_t a, std::uint16_t b) { return key(a) > key(b); };
    for (std::uint64_t start = group; start < count_ && ways < fanIn; start += runLength, ++ways) {
      cursors[ways] = Cursor{start, std::min(count_, start + runLength), 0, 0};
      if (refill(ways)) {
        heap[ways] = static_cast<std::uint16_t>(ways);
      }
    }
    std::uint32_t live = ways;
    // With greater as the comparison, the heap front is the way whose current entry has the
    // smallest key.
    std::make_heap(heap, heap + live, greater);
    std::uint32_t pending = 0;
    while (live > 0 && !session_.failed()) {
      // pop_heap moves the smallest way to heap[live - 1], where it is read.
      std::pop_heap(heap, heap + live, greater);
      const std::uint16_t w = heap[live - 1];
      out[pending++] = m[std::size_t{w} * kBlockEntries + cursors[w].at];
      if (pending == kBlockEntries) {
        writeAt(to, written * kEntryBytes, out, pending * kEntryBytes);
        written += pending;
        pending = 0;
      }
      // A way whose run is used up drops out by shrinking live. Otherwise it is pushed back with
      // its next key.
      if (++cursors[w].at == cursors[w].filled && !refill(w)) {
        --live;
      } else {
        std::push_heap(heap, heap + live, greater);
      }
    }
    // Writes the last, partial output block of the group.
    if (pending > 0 && writeAt(to, written * kEntryBytes, out, pending * kEntryBytes)) written += pending;
  }
}

void ExternalSort::finish() {
  if (session_.failed() || finished_ || !runs_.isOpen()) return;
  finished_ = true;
  // No run was written, so sorting the buffer once yields the finished file and no merge file is
  // needed.
  if (runEntries_ == 0) {
    // Everything fits in memory: one sorted run is the sorted file.
    flushRun();
    sorted_ = &runs_;
  } else {
    if (buffered_ > 0) flushRun();
    if (createTempFile(session_, merged_, *fs_) != 0) return;
    TempFile* from = &runs_;
    TempFile* to = &merged_;
    const std::uint32_t fanIn = std::min<std::uint32_t>(kFanIn, capacity_ / kBlockEntries - 1);
    // Each pass makes runs fanIn times longer, switching between the two files. With capacity 341,
    // fanIn 9 and 10000 entries: runs of 341 become 3069, then 27621 ≥ 10000, so two passes run
    // and the result is back in runs_.
    for (std::uint64_t runLength = capacity_; runLength < count_ && !session_.failed(); runLength *= fanIn) {
      mergePass(*from, *to, runLength);
      std::swap(from, to);
    }
    sorted_ = from;
  }
  buildIndex();
  position_ = 0;
}

void ExternalSort::buildIndex() {
  // With at most 256 entries there is no index; seek then stays in block 0 and binary-searches it.
  if (session_.failed() || count_ <= kFanIn) return;
  if (createTempFile(session_, index_, *fs_) != 0) return;
  std::uint64_t written = 0;
  std::uint64_t below = count_;
  // Level 0 holds the first key of each 256-entry block of the sorted file, and each higher level
  // holds the first key of each 256-key block of the level below. All keys are 8 bytes each in one
  // file. For 100000 entries, level 0 has 391 keys and level 1 has 2, so there are 2 levels.
  for (std::uint32_t level = 0; below > kFanIn && level < kMaxLevels && !session_.failed(); ++level) {
    levelStart_[level] = written;
    const std::uint64_t keys = (below + kFanIn - 1) / kFanIn;
    for (std::uint64_t k = 0; k < keys && !session_.failed(); ++k) {
      std::uint64_t key = 0;
      if (level == 0) {
        Packed e;
        if (readAt(*sorted_, k * kFanIn * kEntryBytes, &e, kEntryBytes)) key = e.key();
      } else {
        readAt(index_, (levelStart_[level - 1] + k * kFanIn) * 8, &key, 8);
      }
      writeAt(index_, (written + k) * 8, &key, 8);
    }
    levelCount_[level] = keys;
    written += keys;
    below = keys;
    levels_ = level + 1;
  }
}

// At each level, lower_bound finds the first block whose first key is not below the target. Equal
// keys can still end the block before it, so the search goes into less - 1. If every entry of the
// final block is smaller, lo stops at its end, which is the first entry of the next block or
// count_. A failed read leaves position_ unchanged.
void ExternalSort::seek(std::uint64_t key) {
  if (session_.failed() || !finished_) return;
  // Entries [first, first + span) of the level below hold the answer.
  std::uint64_t block = 0;
  std::uint64_t keys[kFanIn];
  for (std::uint32_t level = levels_; level-- > 0;) {
    const std::uint64_t first = block * kFanIn;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFanIn, levelCount_[level] - std::min(first, levelCount_[level])));
    if (n == 0 || !readAt(index_, (levelStart_[level] + first) * 8, keys, n * 8)) return;
    const auto less = static_cast<std::uint32_t>(std::lower_bound(keys, keys + n, key) - keys);
    block = first + (less > 0 ? less - 1 : 0);
  }
  const std::uint64_t first = block * kFanIn;
  std::uint64_t lo = first;
  std::uint64_t hi = std::min(count_, first + kFanIn);
  while (lo < hi) {
    const std::uint64_t mid = (lo + hi) / 2;
    Packed e;
    if (!readAt(*sorted_, mid * kEntryBytes, &e, kEntryBytes)) return;
    if (e.key() < key) lo = mid + 1;
    else hi = mid;
  }
  position_ = lo;
}

std::uint32_t ExternalSort::next(SortEntry* out, std::uint32_t max) {
  if (session_.failed() || !finished_ || position_ >= count_) return 0;
  // Reads go through a 32-entry stack buffer, which is why one call returns at most 32 entries.
  // max 0 returns 0.
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>({max, kBlockEntries, count_ - position_}));
  Packed block[kBlockEntries];
  if (!readAt(*sorted_, position_ * kEntryBytes, block, n * kEntryBytes)) return 0;
  for (std::uint32_t i = 0; i < n; ++i) out[i] = SortEntry{block[i].key(), block[i].item};
  position_ += n;
  return n;
}

// Also resets every counter so begin can be called again. levelStart_ and levelCount_ are left as
// they are, but levels_ 0 keeps them unread.
void ExternalSort::close() {
  discardTempFile(runs_);
  discardTempFile(merged_);
  discardTempFile(index_);
  fs_ = nullptr;
  memory_ = nullptr;
  capacity_ = buffered_ = 0;
  count_ = runEntries_ = position_ = 0;
  sorted_ = nullptr;
  finished_ = false;
  levels_ = 0;
}

}  // namespace engine
