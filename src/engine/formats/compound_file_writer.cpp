// SPDX-License-Identifier: GPL-3.0-or-later
// The compound-file writer: the content buffers that hold each entry's
// output bytes, and finalizeDocument, which lays out the mini stream, the
// allocation tables, the directory and the header in the output region.
#include "engine/formats/compound_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "engine/errors.h"
#include "engine/formats/compound_file_internal.h"
#include "engine/session.h"

namespace engine {

namespace compound {

// Pads the output region with zeros to a multiple of unit.
void padOutput(Session& session, std::uint32_t unit) {
  PagedStore& store = session.store();
  const std::uint32_t rest = store.outputLength() % unit;
  if (rest == 0 || session.failed()) return;
  const Ref r = store.appendOutput(unit - rest);
  store.fillBytes(r, 0, unit - rest);
}

}  // namespace compound

namespace {

using base::putU16;
using base::putU32;
using compound::kDifatPerSector;
using compound::kDifatSector;
using compound::kDirectoryRecord;
using compound::kFatSector;
using compound::kHeaderDifatSlots;
using compound::kMiniSectorSize;
using compound::kSignature;
using compound::padOutput;

// Appends to the output region while the eviction guard holds dirty output
// pages; flushing every few pages keeps frames free for everything else.
class OutputWriter {
 public:
  // Flushes after a quarter of the store's frames' worth of pages, and never less often than once
  // per page; with 64 frames that is every 16 pages.
  explicit OutputWriter(Session& session) : session_(session), store_(session.store()) {
    const std::uint32_t frames = store_.stats().frameCount;
    flushEvery_ = std::max<std::uint32_t>(1, frames / 4) * kPageSize;
  }
  void append(const void* bytes, std::uint32_t n) {
    const Ref r = store_.appendOutput(n);
    store_.writeBytes(r, bytes, n);
    pace();
  }
  void copy(const ContentBuffer& from) {
    std::uint8_t chunk[kPageSize];
    // Moves the buffer in page-sized chunks through a stack buffer and stops once the session has
    // failed; bufferRead flags an invalid range.
    for (std::uint32_t done = 0; done < from.length && !session_.failed();) {
      const std::uint32_t n = std::min(kPageSize, from.length - done);
      bufferRead(from, done, chunk, n);
      append(chunk, n);
      done += n;
    }
  }
  void pad(std::uint32_t unit) {
    padOutput(session_, unit);
    pace();
  }

 private:
  void pace() {
    // Measured from the output length at the last flush, so a single append causes at most one
    // flush.
    if (store_.outputLength() - lastFlush_ >= flushEvery_) {
      store_.flushOutput();
      lastFlush_ = store_.outputLength();
    }
  }
  Session& session_;
  PagedStore& store_;
  std::uint32_t flushEvery_;
  std::uint32_t lastFlush_ = 0;
};

// A run of sectors that forms one chain (value 0) or carries one marker.
struct Range {
  // First sector (or mini sector) index of the run. count is the run length, and a nonzero marker
  // is written to every entry of the run in place of chain links.
  std::uint32_t start;
  std::uint32_t count;
  std::uint32_t marker;
};

// Entry k of an allocation table described by ranges sorted by start.
class TableWriter {
 public:
  // Sorting by start lets at() walk the ranges with a single forward cursor; the ranges are
  // expected not to overlap.
  explicit TableWriter(std::vector<Range> ranges) : ranges_(std::move(ranges)) {
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  }
  // k must never decrease between calls, because next_ never moves back. Example: for the range
  // {5, 3, 0}, at(5) is 6, at(6) is 7, at(7) is kEndOfChain, and at(8), past every range, is
  // kFreeSector.
  std::uint32_t at(std::uint32_t k) {
    while (next_ < ranges_.size() && ranges_[next_].start + ranges_[next_].count <= k) ++next_;
    if (next_ == ranges_.size() || k < ranges_[next_].start) return kFreeSector;
    const Range& r = ranges_[next_];
    if (r.marker != 0) return r.marker;
    return k + 1 == r.start + r.count ? kEndOfChain : k + 1;
  }

 private:
  std::vector<Range> ranges_;
  std::size_t next_ = 0;
};

}  // namespace

// --- content buffers -------------------------------------------------------

void bufferAppend(ContentBuffer& buffer, const void* bytes, std::uint32_t n) {
  // Output buffers write straight into the output region and must remain its last bytes. Any other
  // buffer becomes ordinary and grows in pages of its own.
  Session& session = *buffer.session;
  PagedStore& store = session.store();
  if (session.failed() || n == 0) return;
  if (buffer.length > (buffer.kind == BufferKind::kOutput ? kOutputSize : kRegionSize) - n) {
    session.setError(kErrExhausted);
    return;
  }
  if (buffer.kind == BufferKind::kOutput) {
    // The first append fixes the address, after padding so the stream starts on a sector boundary;
    // finalizeDocument can then use it where it lies.
    if (buffer.address == 0) {
      padOutput(session, kSectorSize);  // output streams start on a sector
      buffer.address = store.appendOutput(n);
    } else if (buffer.address + buffer.length != engineRef(kOutputStart + store.outputLength())) {
      session.setError(kErrIncomplete);  // something else was appended in between
      return;
    } else {
      store.appendOutput(n);
    }
    store.writeBytes(buffer.address + buffer.length, bytes, n);
    buffer.length += n;
    return;
  }
  buffer.kind = BufferKind::kOrdinary;
  // Growth at least doubles the capacity and is never below one page, so a run of small appends
  // copies the data only a few times.
  if (buffer.length + n > buffer.capacity)
    bufferReserve(buffer, std::max({kPageSize, buffer.capacity * 2, buffer.length + n}));
  if (session.failed()) return;
  store.writeBytes(buffer.address + buffer.length, bytes, n);
  buffer.length += n;
}

void bufferReserve(ContentBuffer& buffer, std::uint32_t capacity) {
  Session& session = *buffer.session;
  PagedStore& store = session.store();
  // Output buffers are never moved, and a request no larger than the current capacity is ignored.
  if (session.failed() || buffer.kind == BufferKind::kOutput || capacity <= buffer.capacity) return;
  buffer.kind = BufferKind::kOrdinary;
  const Ref grown = store.allocateDirectoryPage(capacity);
  if (session.failed()) return;
  std::uint8_t chunk[kPageSize];
  // Copies the existing bytes into the new allocation one page at a time; nothing here releases
  // the old space.
  for (std::uint32_t done = 0; done < buffer.length && !session.failed();) {
    const std::uint32_t k = std::min(kPageSize, buffer.length - done);
    store.readBytes(buffer.address + done, chunk, k);
    store.writeBytes(grown + done, chunk, k);
    done += k;
  }
  buffer.address = grown;
  // The capacity is recorded rounded up to whole pages, so a request of two and a half pages
  // records three.
  buffer.capacity = (capacity + kPageSize - 1) / kPageSize * kPageSize;
}

void bufferAppendRepeated(ContentBuffer& buffer, std::uint8_t value, std::uint32_t n) {
  std::uint8_t chunk[kPageSize];
  std::memset(chunk, value, sizeof chunk);
  for (std::uint32_t done = 0; done < n && !buffer.session->failed();) {
    const std::uint32_t k = std::min(kPageSize, n - done);
    bufferAppend(buffer, chunk, k);
    done += k;
  }
}

void bufferRead(const ContentBuffer& buffer, std::uint32_t offset, void* out, std::uint32_t n) {
  // This check cannot overflow, since offset is checked against length first. An out-of-range read
  // returns zeros and marks the session incomplete instead of reading past the buffer.
  if (offset > buffer.length || n > buffer.length - offset) {
    std::memset(out, 0, n);
    buffer.session->setError(kErrIncomplete);
    return;
  }
  buffer.session->store().readBytes(buffer.address + offset, out, n);
}

// Needs entry 0, the root. The first sector of the output region is reserved for the header, which
// is written last, once every table position is known.
void finalizeDocument(Document& doc) {
  Session& session = doc.session();
  PagedStore& store = session.store();
  if (session.failed()) return;
  DocumentEntry root;
  if (doc.entryCount_ == 0 || !doc.entry(0, root)) {
    session.setError(kErrNoDirectory);
    return;
  }
  // While the guard keeps dirty output pages resident, the output starts out flushed, and the
  // writer's pacing counts from there.
  store.setEvictionGuard(true);
  store.flushOutput();
  OutputWriter out(session);
  std::vector<Range> fat;
  std::vector<Range> miniFat;
  std::vector<std::uint32_t> small;
  DocumentEntry e;
  const std::uint32_t entries = doc.entryCount_;

  // Large streams keep the sectors they were copied to during the walk.
  for (std::uint32_t i = 1; i < entries && !session.failed(); ++i) {
    // Only stream entries take part here. Large ones are placed now, small ones wait for the mini
    // stream, and empty ones get no sectors.
    if (!doc.entry(i, e) || e.type != kTypeStream) continue;
    const std::uint32_t length = e.content.length;
    if (length >= kMiniStreamCutoff) {
      // A stream already written to the output on a sector boundary stays where it is. Any other
      // stream is copied to the end of the output between sector pads.
      const bool inPlace = e.content.kind == BufferKind::kOutput && isEngineRef(e.content.address) &&
                           (engineOffset(e.content.address) - kOutputStart) % kSectorSize == 0;
      std::uint32_t at = inPlace ? engineOffset(e.content.address) - kOutputStart : 0;
      if (!inPlace) {
        out.pad(kSectorSize);
        at = store.outputLength();
        out.copy(e.content);
        out.pad(kSectorSize);
      }
      // Sector numbers count from the first sector after the header, so an output offset of 3 *
      // kSectorSize gives sector 2.
      e.startSector = (at - kSectorSize) / kSectorSize;
      fat.push_back({e.startSector, (length + kSectorSize - 1) / kSectorSize, 0});
    } else if (length > 0) {
      small.push_back(i);
      // Small streams skip storeEntry here; the mini stream loop sets their start and size.
      continue;
    } else {
      e.startSector = kEndOfChain;
    }
    e.size = length;
    doc.storeEntry(e);
  }
  out.pad(kSectorSize);
  // The new mini stream: every small stream in 64-byte units.
  const std::uint32_t miniStart = store.outputLength();
  for (std::uint32_t i : small) {
    if (session.failed() || !doc.entry(i, e)) break;
    // The start is counted in mini sectors from the beginning of the mini stream. Each stream is
    // padded to a whole mini sector so the next one starts aligned.
    e.startSector = (store.outputLength() - miniStart) / kMiniSectorSize;
    e.size = e.content.length;
    out.copy(e.content);
    out.pad(kMiniSectorSize);
    miniFat.push_back({e.startSector, (e.size + kMiniSectorSize - 1) / kMiniSectorSize, 0});
    doc.storeEntry(e);
  }
  const std::uint32_t miniBytes = store.outputLength() - miniStart;
  out.pad(kSectorSize);
  if (session.failed()) return;
  if (!doc.entry(0, root)) return;
  // The root entry records where the mini stream starts and how large it is, and the mini stream's
  // sectors become one more FAT chain.
  root.startSector = miniBytes > 0 ? (miniStart - kSectorSize) / kSectorSize : kEndOfChain;
  root.size = miniBytes;
  doc.storeEntry(root);
  if (miniBytes > 0) fat.push_back({root.startSector, (miniBytes + kSectorSize - 1) / kSectorSize, 0});

  // The sector plan.
  const std::uint32_t a = (store.outputLength() - kSectorSize) / kSectorSize;
  // The code counts 8 mini sectors per mini stream sector and 128 four-byte entries per table
  // sector; d packs four directory records into each sector.
  const std::uint32_t m = miniBytes > 0 ? ((miniBytes + kSectorSize - 1) / kSectorSize * 8 + 127) / 128 : 0;
  const std::uint32_t d = (entries + 3) / 4;
  std::uint32_t f = 0;
  std::uint32_t g = 0;
  // The FAT must also cover its own sectors and the DIFAT sectors they imply, so f is recomputed
  // until it stops changing. Example: with a = 1000, m = 2, d = 3 and g = 0, the first pass counts
  // 1005 sectors and gives f = 8. The second counts 1013 sectors and again gives f = 8, so the
  // loop ends.
  for (;;) {
    g = f <= kHeaderDifatSlots ? 0 : (f - kHeaderDifatSlots + kDifatPerSector - 1) / kDifatPerSector;
    const std::uint64_t total = std::uint64_t{a} + g + m + f + d;
    const auto next = static_cast<std::uint32_t>((total + 127) / 128);
    if (next == f) break;
    f = next;
  }
  const std::uint32_t difatStart = a;
  const std::uint32_t miniFatStart = a + g;
  const std::uint32_t fatStart = a + g + m;
  const std::uint32_t directoryStart = fatStart + f;
  // The DIFAT and FAT sectors are marked with their markers, while the mini FAT and directory
  // sectors are chained like streams.
  if (g > 0) fat.push_back({difatStart, g, kDifatSector});
  if (m > 0) fat.push_back({miniFatStart, m, 0});
  fat.push_back({fatStart, f, kFatSector});
  fat.push_back({directoryStart, d, 0});

  std::uint8_t sector[kSectorSize];
  for (std::uint32_t k = 0; k < g && !session.failed(); ++k) {
    for (std::uint32_t i = 0; i < kDifatPerSector; ++i) {
      // DIFAT sectors continue the list of FAT sector numbers past the ones the header holds.
      // Unused slots are free, and the last slot links to the next DIFAT sector or ends the chain.
      const std::uint32_t n = kHeaderDifatSlots + k * kDifatPerSector + i;
      putU32(sector + 4 * i, n < f ? fatStart + n : kFreeSector);
    }
    putU32(sector + 4 * kDifatPerSector, k + 1 < g ? difatStart + k + 1 : kEndOfChain);
    out.append(sector, kSectorSize);
  }
  TableWriter miniTable(std::move(miniFat));
  // Entries fill one sector buffer, which is written out each time 128 entries are in; m and f are
  // whole sectors, so no partial sector is left.
  for (std::uint32_t k = 0; k < m * 128 && !session.failed(); ++k) {
    putU32(sector + 4 * (k % 128), miniTable.at(k));
    if (k % 128 == 127) out.append(sector, kSectorSize);
  }
  TableWriter fatTable(std::move(fat));
  for (std::uint32_t k = 0; k < f * 128 && !session.failed(); ++k) {
    putU32(sector + 4 * (k % 128), fatTable.at(k));
    if (k % 128 == 127) out.append(sector, kSectorSize);
  }
  // Records past the entry count, and empty entries, are zero except for their three links, which
  // are set to kNoEntry.
  for (std::uint32_t i = 0; i < d * 4 && !session.failed(); ++i) {
    std::uint8_t* r = sector + (i % 4) * kDirectoryRecord;
    std::memset(r, 0, kDirectoryRecord);
    if (i < entries && doc.entry(i, e) && e.type != kTypeEmpty) {
      // Names are cut to 31 UTF-16 units. The stored length is in bytes and includes the zeroed
      // terminator, so a 5-unit name records 12.
      const std::uint32_t nameLength = std::min<std::uint32_t>(31, e.pathLength - e.nameOffset);
      for (std::uint32_t c = 0; c < nameLength; ++c) putU16(r + 2 * c, e.path[e.nameOffset + c]);
      putU16(r + 64, static_cast<std::uint16_t>(nameLength > 0 ? 2 * (nameLength + 1) : 0));
      r[66] = e.type;
      r[67] = e.color;
      putU32(r + 68, e.left);
      putU32(r + 72, e.right);
      putU32(r + 76, e.child);
      std::memcpy(r + 80, e.clsid, 16);
      std::memcpy(r + 100, e.times, 16);
      // Only streams, and the root at index 0, carry a start sector and size; other types get
      // zeros there.
      const bool hasContent = e.type == kTypeStream || (i == 0 && e.type == kTypeRoot);
      putU32(r + 116, hasContent ? e.startSector : 0);
      putU32(r + 120, hasContent ? e.size : 0);
    } else {
      putU32(r + 68, kNoEntry);
      putU32(r + 72, kNoEntry);
      putU32(r + 76, kNoEntry);
    }
    if (i % 4 == 3) out.append(sector, kSectorSize);
  }

  // The header is filled in after all sectors are out, then written over the reserved first sector
  // of the output region.
  std::uint8_t header[kSectorSize] = {};
  std::memcpy(header, kSignature, sizeof kSignature);
  putU16(header + 24, 0x003E);
  putU16(header + 26, 3);
  putU16(header + 28, 0xFFFE);
  putU16(header + 30, 9);
  putU16(header + 32, 6);
  putU32(header + 44, f);
  putU32(header + 48, directoryStart);
  putU32(header + 56, kMiniStreamCutoff);
  putU32(header + 60, m > 0 ? miniFatStart : kEndOfChain);
  putU32(header + 64, m);
  putU32(header + 68, g > 0 ? difatStart : kEndOfChain);
  putU32(header + 72, g);
  // The header holds the first kHeaderDifatSlots FAT sector numbers; the rest are in the DIFAT
  // sectors written above.
  for (std::uint32_t i = 0; i < kHeaderDifatSlots; ++i) putU32(header + 76 + 4 * i, i < f ? fatStart + i : kFreeSector);
  store.writeBytes(engineRef(kOutputStart), header, kSectorSize);
  store.flushOutput();
}

}  // namespace engine
