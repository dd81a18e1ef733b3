// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/formats/compound_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "engine/errors.h"
#include "engine/host/engine_host.h"
#include "engine/operation.h"

namespace engine {

namespace {

// Compared against the first bytes of the input in open and looksLikeCompoundFile, and copied into
// the header that finalizeDocument writes.
constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Size of one directory entry; walk counts kSectorSize / kDirectoryRecord entries per directory
// sector, and finalizeDocument packs four records into each sector it writes.
constexpr std::uint32_t kDirectoryRecord = 128;
// FAT sector numbers held in the header itself from offset 76; only FAT sectors beyond these need
// DIFAT sectors.
constexpr std::uint32_t kHeaderDifatSlots = 109;
// Slots per DIFAT sector; the slot after them links to the next DIFAT sector.
constexpr std::uint32_t kDifatPerSector = 127;
// Chain walks stop at the first value above this, and loadFat skips such values among FAT sector
// numbers.
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFB;  // larger values are markers
// A document opened with this job copies no streams and skips reading the main stream, so it only
// serves findEntry, entry and readStream.
constexpr int kProbeJob = -1;                      // directory only, nothing copied

using base::getU16;
using base::getU32;
using base::putU16;
using base::putU32;

// Exact comparison of two zero-ended paths, case included; true only when both strings end at the
// same point.
bool samePath(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// The reports over the attendance log: their workbooks carry "/GLOG" and the
// period in the summary information.
bool hasPeriodReport(int type) {
  return type == operationNumber(Operation::kAttendReport) || type == operationNumber(Operation::kAbnormalReport) ||
         type == operationNumber(Operation::kAttendRecord);
}

// Replaces the first "2000/XX/XX~2000/XX/XX" (8-bit, else UTF-16) by the period.
void patchPeriod(std::vector<std::uint8_t>& bytes, const ReportPeriod& p) {
  static const char kPlaceholder[] = "2000/XX/XX~2000/XX/XX";
  constexpr std::size_t kLength = 21;
  char text[64];
  // %04d and %2d give 4+1+2+1+2 = 10 characters per side, so the text is 21 long only while each
  // field fits its width; %2d pads with a space, not a zero.
  std::snprintf(text, sizeof text, "%04d/%2d/%2d~%04d/%2d/%2d", p.firstYear, p.firstMonth, p.firstDay, p.lastYear,
                p.lastMonth, p.lastDay);
  if (std::strlen(text) != kLength) return;  // a year outside 0..9999 would change the length
  if (bytes.size() >= kLength) {
    // First pass looks for the placeholder as 8-bit bytes and replaces only the first hit.
    for (std::size_t i = 0; i + kLength <= bytes.size(); ++i)
      if (std::memcmp(bytes.data() + i, kPlaceholder, kLength) == 0) {
        std::memcpy(bytes.data() + i, text, kLength);
        return;
      }
  }
  // Second pass looks for it as UTF-16LE, each character followed by a zero byte; only the low
  // bytes are rewritten, since the formatted text holds only digits, slashes, spaces and the
  // tilde.
  if (bytes.size() >= 2 * kLength) {
    for (std::size_t i = 0; i + 2 * kLength <= bytes.size(); ++i) {
      std::size_t k = 0;
      while (k < kLength && bytes[i + 2 * k] == static_cast<std::uint8_t>(kPlaceholder[k]) && bytes[i + 2 * k + 1] == 0) ++k;
      if (k == kLength) {
        for (k = 0; k < kLength; ++k) bytes[i + 2 * k] = static_cast<std::uint8_t>(text[k]);
        return;
      }
    }
  }
}

// Pads the output region with zeros to a multiple of unit.
void padOutput(std::uint32_t unit) {
  // Nothing is appended when already aligned or after a failure; with unit 512 and output length
  // 700, 324 zero bytes are appended.
  const std::uint32_t rest = outputLength() % unit;
  if (rest == 0 || failed()) return;
  const Ref r = appendOutput(unit - rest);
  fillBytes(r, 0, unit - rest);
}

// Appends to the output region while the eviction guard holds dirty output
// pages; flushing every few pages keeps frames free for everything else.
class OutputWriter {
 public:
  OutputWriter() {
    const std::uint32_t frames = pagedStoreStats().frameCount;
    // Flush interval is a quarter of the paged store's frames, at least one page, measured in
    // bytes of output.
    flushEvery_ = std::max<std::uint32_t>(1, frames / 4) * kPageSize;
  }
  void append(const void* bytes, std::uint32_t n) {
    const Ref r = appendOutput(n);
    writeBytes(r, bytes, n);
    pace();
  }
  void copy(const ContentBuffer& from) {
    std::uint8_t chunk[kPageSize];
    // Copies page-sized chunks through append, so pacing applies to copies too; stops at the first
    // failure.
    for (std::uint32_t done = 0; done < from.length && !failed();) {
      const std::uint32_t n = std::min(kPageSize, from.length - done);
      bufferRead(from, done, chunk, n);
      append(chunk, n);
      done += n;
    }
  }
  void pad(std::uint32_t unit) {
    padOutput(unit);
    pace();
  }

 private:
  void pace() {
    // Flushes once at least flushEvery_ bytes were appended since the previous flush.
    if (outputLength() - lastFlush_ >= flushEvery_) {
      flushOutput();
      lastFlush_ = outputLength();
    }
  }
  std::uint32_t flushEvery_;
  std::uint32_t lastFlush_ = 0;
};

// A run of sectors that forms one chain (value 0) or carries one marker.
struct Range {
  std::uint32_t start;
  std::uint32_t count;
  // Zero for an ordinary chain; otherwise the value every entry in the run gets, such as
  // kDifatSector or kFatSector.
  std::uint32_t marker;
};

// Entry k of an allocation table described by ranges sorted by start.
class TableWriter {
 public:
  // Sorting by start lets at() find the covering range with one forward-moving cursor.
  explicit TableWriter(std::vector<Range> ranges) : ranges_(std::move(ranges)) {
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  }
  // Callers must ask for k in non-decreasing order because next_ never moves back. With a chain
  // range {10, 3, 0}: entry 10 gives 11, 11 gives 12, 12 gives kEndOfChain, and 13, if no range
  // covers it, gives kFreeSector.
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

// Lets readChain deliver into a ContentBuffer through the ChunkHandler interface; the offset
// argument is ignored because chunks arrive in order.
class AppendChunks : public ChunkHandler {
 public:
  explicit AppendChunks(ContentBuffer* buffer) : buffer_(buffer) {}
  bool chunk(std::uint32_t, const std::uint8_t* bytes, std::uint32_t length) override {
    bufferAppend(*buffer_, bytes, length);
    // Returning false makes readChain stop with kErrStreamAborted.
    return !failed();
  }

 private:
  ContentBuffer* buffer_;
};

}  // namespace

// --- content buffers -------------------------------------------------------

void bufferAppend(ContentBuffer& buffer, const void* bytes, std::uint32_t n) {
  if (failed() || n == 0) return;
  // Refuses an append that would take the buffer past its region's size, output or ordinary.
  if (buffer.length > (buffer.kind == BufferKind::kOutput ? kOutputSize : kRegionSize) - n) {
    setError(kErrExhausted);
    return;
  }
  if (buffer.kind == BufferKind::kOutput) {
    // The first append of an output-kind buffer starts it on a sector boundary at the current end
    // of the output region.
    if (buffer.address == 0) {
      padOutput(kSectorSize);  // output streams start on a sector
      buffer.address = appendOutput(n);
    } else if (buffer.address + buffer.length != engineRef(kOutputStart + outputLength())) {
      setError(kErrIncomplete);  // something else was appended in between
      return;
    } else {
      appendOutput(n);
    }
    writeBytes(buffer.address + buffer.length, bytes, n);
    buffer.length += n;
    return;
  }
  // Any non-output kind becomes ordinary and grows by doubling with a floor of one page; an empty
  // buffer taking 10 bytes reserves one full page.
  buffer.kind = BufferKind::kOrdinary;
  if (buffer.length + n > buffer.capacity)
    bufferReserve(buffer, std::max({kPageSize, buffer.capacity * 2, buffer.length + n}));
  if (failed()) return;
  writeBytes(buffer.address + buffer.length, bytes, n);
  buffer.length += n;
}

void bufferReserve(ContentBuffer& buffer, std::uint32_t capacity) {
  // Output buffers never move, and a capacity not above the current one is left as it is.
  if (failed() || buffer.kind == BufferKind::kOutput || capacity <= buffer.capacity) return;
  buffer.kind = BufferKind::kOrdinary;
  // Takes a fresh area, copies the existing bytes page by page, then rounds the recorded capacity
  // up to whole pages.
  const Ref grown = allocateDirectoryPage(capacity);
  if (failed()) return;
  std::uint8_t chunk[kPageSize];
  for (std::uint32_t done = 0; done < buffer.length && !failed();) {
    const std::uint32_t k = std::min(kPageSize, buffer.length - done);
    readBytes(buffer.address + done, chunk, k);
    writeBytes(grown + done, chunk, k);
    done += k;
  }
  buffer.address = grown;
  buffer.capacity = (capacity + kPageSize - 1) / kPageSize * kPageSize;
}

// Appends n copies of value through bufferAppend one page-sized chunk at a time, stopping at the
// first failure.
void bufferAppendRepeated(ContentBuffer& buffer, std::uint8_t value, std::uint32_t n) {
  std::uint8_t chunk[kPageSize];
  std::memset(chunk, value, sizeof chunk);
  for (std::uint32_t done = 0; done < n && !failed();) {
    const std::uint32_t k = std::min(kPageSize, n - done);
    bufferAppend(buffer, chunk, k);
    done += k;
  }
}

void bufferRead(const ContentBuffer& buffer, std::uint32_t offset, void* out, std::uint32_t n) {
  // The check is written so offset + n cannot wrap; an out-of-range read yields zeros plus
  // kErrIncomplete instead of leftover bytes.
  if (offset > buffer.length || n > buffer.length - offset) {
    std::memset(out, 0, n);
    setError(kErrIncomplete);
    return;
  }
  readBytes(buffer.address + offset, out, n);
}

// --- reading ----------------------------------------------------------------

Document::~Document() {
  if (fs_ != nullptr && handle_.isOpen()) fs_->close(handle_);
}

bool Document::readSector(std::uint64_t position, void* buffer, std::uint32_t length) {
  if (failed()) return false;
  if (position + length > inputSize_) {
    setError(kErrIncomplete);  // a sector past the end of the input
    return false;
  }
  // Mode 1 reads the template source chosen by openInput, mode 0 the opened file; any other mode
  // yields zeros and false without setting an error.
  if (mode_ == 1) {
    if (position > inputSize_ || length > inputSize_ - position || !source_->read(static_cast<std::uint32_t>(position), buffer, length)) {
      setError(kErrIncomplete);
      return false;
    }
    return true;
  }
  if (mode_ != 0) {
    std::memset(buffer, 0, length);
    return false;
  }
  if (fs_->seek(handle_, static_cast<std::uint32_t>(position)) != 0) {
    setError(kErrSeek);
    return false;
  }
  const std::int32_t n = fs_->read(handle_, length, buffer);
  if (n != static_cast<std::int32_t>(length)) {
    // A read result of -1 is taken as input that is not a workbook, a short read as a truncated
    // one.
    setError(n == -1 ? kErrNotWorkbook : kErrIncomplete);
    return false;
  }
  return true;
}

// No bound check here; every caller first keeps sector below fatEntries_.
std::uint32_t Document::fatEntry(std::uint32_t sector) const { return readU32(fat_ + 4 * std::size_t{sector}); }

void Document::loadFat() {
  // Every sector the FAT names must lie in the input, so a count beyond the
  // input's sectors cannot be honest.
  const std::uint32_t inputSectors = inputSize_ > kSectorSize ? (inputSize_ - kSectorSize + kSectorSize - 1) / kSectorSize : 0;
  // The mini FAT count gets the same bound because loadChain sizes the mini FAT buffer from it.
  if (fatSectors_ > inputSectors || miniFatSectors_ > inputSectors) {
    setError(kErrIncomplete);
    return;
  }
  // With no FAT, fatEntries_ stays zero and every later chain lookup fails its bound check.
  if (fatSectors_ == 0) return;
  fat_ = allocate(fatSectors_ * kSectorSize);
  std::uint32_t loaded = 0;
  std::uint8_t sector[kSectorSize];
  // Loads one FAT sector by number into the next slot of fat_; markers are skipped and nothing
  // past fatSectors_ is stored, so fat_ cannot overrun its allocation.
  auto load = [&](std::uint32_t number) {
    if (number > kMaxRegular || loaded >= fatSectors_) return;
    // Sector n starts one sector past the header, at (n << 9) plus kSectorSize.
    const std::uint64_t position = (std::uint64_t{number} << 9) + kSectorSize;
    if (position + kSectorSize > inputSize_) {
      setError(kErrIncomplete);
      return;
    }
    if (!readSector(position, sector, kSectorSize)) return;
    writeBytes(fat_ + std::size_t{loaded} * kSectorSize, sector, kSectorSize);
    ++loaded;
  };
  // Header slots first, then the DIFAT chain for the FAT sectors still missing.
  for (std::uint32_t i = 0; i < kHeaderDifatSlots && loaded < fatSectors_ && !failed(); ++i) load(getU32(header_ + 76 + 4 * i));
  std::uint32_t difat = firstDifat_;
  std::uint32_t hops = 0;
  while (loaded < fatSectors_ && difat <= kMaxRegular && !failed()) {
    if (++hops > inputSectors) {  // a DIFAT chain longer than the file loops
      setError(kErrIncomplete);
      return;
    }
    std::uint8_t block[kSectorSize];
    const std::uint64_t position = (std::uint64_t{difat} << 9) + kSectorSize;
    if (position + kSectorSize > inputSize_) {
      setError(kErrIncomplete);
      return;
    }
    if (!readSector(position, block, kSectorSize)) return;
    for (std::uint32_t i = 0; i < kDifatPerSector && loaded < fatSectors_ && !failed(); ++i) load(getU32(block + 4 * i));
    // The last slot of each DIFAT sector names the next DIFAT sector.
    difat = getU32(block + 4 * kDifatPerSector);
  }
  // Only sectors actually loaded count, so a short DIFAT gives fewer entries than fatSectors_
  // claims.
  fatEntries_ = loaded * (kSectorSize / 4);
}

// Reads a whole chain into engine memory: the directory into consecutive pages, the mini FAT into
// one block of miniFatSectors_ sectors; sectors returns how many were read.
void Document::loadChain(std::uint32_t first, Ref& buffer, std::uint32_t& sectors, bool directory) {
  sectors = 0;
  std::uint8_t sector[kSectorSize];
  Ref page = 0;
  // The mini FAT stops at miniFatSectors_ so its fixed block is never overrun; the directory stops
  // at fatEntries_ sectors, which bounds a looping chain.
  std::uint32_t limit = directory ? fatEntries_ : miniFatSectors_;
  std::uint32_t s = first;
  for (; s <= kMaxRegular && sectors < limit && !failed(); s = fatEntry(s)) {
    if (s >= fatEntries_) {
      setError(directory ? kErrCannotOpen : kErrIncomplete);
      return;
    }
    if (!readSector((std::uint64_t{s} << 9) + kSectorSize, sector, kSectorSize)) return;
    if (directory) {
      // A page is taken at every second sector and must directly follow the previous page, so the
      // directory stays one run that walk indexes by entry number.
      if (sectors % 2 == 0) {
        const Ref next = allocateDirectoryPage(kPageSize);
        if (failed()) return;
        if (buffer == 0) buffer = next;
        else if (next != page + kPageSize) {
          setError(kErrIncomplete);
          return;
        }
        page = next;
      }
    } else if (buffer == 0) {
      buffer = allocate(miniFatSectors_ * kSectorSize);
      if (failed()) return;
    }
    writeBytes(buffer + std::size_t{sectors} * kSectorSize, sector, kSectorSize);
    ++sectors;
  }
  // A directory chain that visits more sectors than the FAT has entries loops.
  if (directory && s <= kMaxRegular && !failed()) setError(kErrIncomplete);
}

// Streams a chain in page-sized chunks to handler, or when handler is null appends them to buffer;
// mini chains read from miniStream_ in units of 1 << miniShift_, regular chains read input
// sectors.
int Document::readChain(std::uint32_t start, std::uint32_t size, bool mini, ChunkHandler* handler, ContentBuffer* buffer) {
  if (failed()) return kErrStreamAborted;
  if (size > inputSize_) {
    setError(kErrIncomplete);  // no stream is larger than the file that holds it
    return kErrStreamAborted;
  }
  // Ordinary buffers reserve the whole size up front so the appends below never regrow and copy
  // them.
  if (handler == nullptr && buffer->kind != BufferKind::kOutput) bufferReserve(*buffer, buffer->length + size);
  AppendChunks appender(buffer);
  ChunkHandler* sink = handler != nullptr ? handler : &appender;
  std::uint8_t chunk[kPageSize];
  std::uint32_t filled = 0;
  std::uint32_t delivered = 0;
  std::uint32_t done = 0;
  const std::uint32_t unit = mini ? (1u << miniShift_) : kSectorSize;
  const std::uint32_t entries = mini ? miniFatEntries_ : fatEntries_;
  std::uint32_t hops = 0;
  std::uint32_t s = start;
  auto flush = [&]() {
    if (filled == 0) return true;
    if (!sink->chunk(delivered, chunk, filled)) {
      setError(kErrStreamAborted);
      return false;
    }
    delivered += filled;
    filled = 0;
    return true;
  };
  while (done < size) {
    if (checkCanceled()) return kErrStreamAborted;
    // hops bounds the walk by the table's entry count, so a chain that loops fails instead of
    // running on.
    if (s > kMaxRegular || s >= entries || ++hops > entries) {
      setError(kErrIncomplete);  // chain ends early, leaves the table, or loops
      return kErrStreamAborted;
    }
    // The last unit is cut to the bytes left: with a 64-byte unit, a 100-byte stream reads 64 then
    // 36.
    const std::uint32_t n = std::min(unit, size - done);
    if (mini) {
      const std::uint64_t at = std::uint64_t{s} << miniShift_;
      if (at + n > miniStream_.length) {
        setError(kErrIncomplete);
        return kErrStreamAborted;
      }
      for (std::uint32_t k = 0; k < n;) {  // a mini sector may be larger than the chunk space left
        const std::uint32_t take = std::min(n - k, kPageSize - filled);
        bufferRead(miniStream_, static_cast<std::uint32_t>(at) + k, chunk + filled, take);
        filled += take;
        k += take;
        if (filled == kPageSize && !flush()) return kErrStreamAborted;
      }
      s = readU32(miniFat_ + 4 * std::size_t{s});
    } else {
      // A regular sector is read straight into the free part of the chunk.
      if (!readSector((std::uint64_t{s} << 9) + kSectorSize, chunk + filled, n)) return kErrStreamAborted;
      filled += n;
      if (filled == kPageSize && !flush()) return kErrStreamAborted;
      s = fatEntry(s);
    }
    done += n;
    if (failed()) return kErrStreamAborted;
  }
  if (!flush()) return kErrStreamAborted;
  // Output-kind buffers are closed on a sector boundary so the next output stream starts on a
  // fresh sector.
  if (handler == nullptr && buffer->kind == BufferKind::kOutput && buffer->address != 0) padOutput(kSectorSize);
  return failed() ? kErrStreamAborted : 0;
}

int Document::readStream(std::uint32_t startSector, std::uint32_t size, ChunkHandler* handler, ContentBuffer* buffer) {
  if (handler == nullptr && buffer == nullptr) return kErrStreamAborted;
  // The file's own cutoff decides: streams smaller than it live in the mini stream.
  return readChain(startSector, size, size < miniCutoff_, handler, buffer);
}

bool Document::entry(std::uint32_t index, DocumentEntry& out) const {
  // Entries are kept indirectly: the slot holds an engine offset, and zero means the entry was
  // never stored.
  if (index >= entryCount_ || failed()) return false;
  const Ref at = readU32(entrySlot(index));
  if (at == 0) return false;
  readBytes(engineRef(at), &out, sizeof out);
  return !failed();
}

void Document::storeEntry(const DocumentEntry& e) {
  // The first store of an index allocates its record and records the offset in the slot; later
  // stores overwrite it.
  if (e.index >= entryCount_ || failed()) return;
  std::uint32_t at = readU32(entrySlot(e.index));
  if (at == 0) {
    const Ref r = allocate(sizeof(DocumentEntry));
    if (failed()) return;
    at = engineOffset(r);
    writeU32(entrySlot(e.index), at);
  }
  writeBytes(engineRef(at), &e, sizeof e);
}

std::uint32_t Document::findEntry(const char16_t* path) const {
  DocumentEntry e;
  for (std::uint32_t i = 0; i < entryCount_ && !failed(); ++i)
    if (entry(i, e) && samePath(e.path, path)) return i;
  return kNoEntry;
}

void Document::walk() {
  // Every record of every directory sector is a possible entry, used or not.
  entryCount_ = directorySectors_ * (kSectorSize / kDirectoryRecord);
  if (entryCount_ == 0) {
    setError(kErrNotWorkbook);
    return;
  }
  // One slot per entry; a nonzero slot also marks an entry as visited.
  entryTable_ = allocate(4 * entryCount_);
  struct Pending {
    std::uint32_t index;
    std::uint32_t parent;  // entry whose path prefixes this one, kNoEntry for the root
    std::uint32_t depth;   // ancestors on the stack
  };
  // Each entry is taken at most once (a second visit is a cycle), so the
  // pending list never holds more than three links per entry.
  std::vector<Pending> pending{{0, kNoEntry, 0}};
  std::uint8_t record[kDirectoryRecord];
  DocumentEntry parent{};
  DocumentEntry e{};
  while (!pending.empty() && !failed()) {
    // Last pushed is taken first, so a storage's child subtree is walked before its left sibling,
    // then the right one.
    const Pending p = pending.back();
    pending.pop_back();
    if (p.index == kNoEntry) continue;
    // A slot already set means the entry was reached twice, which a tree cannot do without a
    // cycle; too deep or out-of-range links fail the same way.
    if (p.index >= entryCount_ || p.depth > kMaxDepth || readU32(entrySlot(p.index)) != 0) {
      setError(kErrNotWorkbook);
      return;
    }
    readBytes(directory_ + std::size_t{p.index} * kDirectoryRecord, record, kDirectoryRecord);
    e = DocumentEntry{};
    e.index = p.index;
    e.type = record[66];
    e.color = record[67];
    e.left = getU32(record + 68);
    e.right = getU32(record + 72);
    e.child = getU32(record + 76);
    std::memcpy(e.clsid, record + 80, 16);
    e.stateBits = getU32(record + 96);
    std::memcpy(e.times, record + 100, 16);
    e.startSector = getU32(record + 116);
    e.size = getU32(record + 120);
    // The name: at most 31 characters, ended by the recorded length or a zero.
    const std::uint32_t recorded = getU16(record + 64);
    // The recorded length counts bytes including the terminator: 18 gives 8 characters; a value
    // under 2 gives an empty name.
    std::uint32_t nameLength = recorded >= 2 ? std::min<std::uint32_t>(recorded / 2 - 1, 31) : 0;
    for (std::uint32_t i = 0; i < nameLength; ++i)
      if (getU16(record + 2 * i) == 0) nameLength = i;
    std::uint32_t length = 0;
    // Children of the root get "/" then the name; deeper entries get the parent's path, "/", then
    // the name.
    if (p.parent != kNoEntry) {
      if (!entry(p.parent, parent)) return;
      if (parent.type != kTypeRoot) {
        std::memcpy(e.path, parent.path, parent.pathLength * sizeof(char16_t));
        length = parent.pathLength;
      }
      if (length + 1 + nameLength > kMaxPath) {
        setError(kErrNotWorkbook);
        return;
      }
      e.path[length++] = u'/';
    }
    e.nameOffset = static_cast<std::uint16_t>(length);
    for (std::uint32_t i = 0; i < nameLength; ++i) e.path[length++] = static_cast<char16_t>(getU16(record + 2 * i));
    e.path[length] = 0;
    e.pathLength = static_cast<std::uint16_t>(length);

    // Only entry 0 of root type counts; its chain is the mini stream, read through the regular
    // FAT. Entry 0 is taken first, so the mini stream is in memory before any small stream is
    // copied.
    const bool isRoot = p.index == 0 && e.type == kTypeRoot;
    if (e.type == kTypeStream) copyStream(e);
    if (isRoot) {
      miniStream_.kind = BufferKind::kOrdinary;
      readChain(e.startSector, e.size, false, nullptr, &miniStream_);
    }
    storeEntry(e);
    if (failed()) return;
    // Siblings keep the current parent and depth; only storages and the root push their child one
    // level deeper with themselves as parent.
    pending.push_back({e.right, p.parent, p.depth});
    pending.push_back({e.left, p.parent, p.depth});
    if (isRoot || e.type == kTypeStorage || e.type == kTypeRoot) pending.push_back({e.child, p.index, p.depth + 1});
  }
}

// Chooses what each stream carries into the new document: the main stream is marked for later,
// enrollment and /GLOG get new content, a period report's small summary is patched, and everything
// else is copied.
void Document::copyStream(DocumentEntry& e) {
  const DocumentJob& job = *job_;
  if (job.reportType == kProbeJob) return;
  const char16_t* main = job.streamOfInterest != nullptr ? job.streamOfInterest : u"/Workbook";
  if (samePath(e.path, main)) {
    // Filled after the walk, once the mini stream is known.
    e.generated = job.streamOfInterest != nullptr ? 1 : 0;
    e.content.kind = job.streamOfInterest != nullptr ? job.mainKind : BufferKind::kOrdinary;
    mainEntry_ = e.index;
    return;
  }
  // Uploads have no stream of interest, so only the main stream is marked and nothing else is
  // copied.
  if (job.streamOfInterest == nullptr) return;  // uploads read only the workbook
  if (job.reportType == operationNumber(Operation::kEnrollInfo) && samePath(e.path, u"/ENROLL")) {
    if (job.enrollContent == nullptr) return;
    // Enrollment content replaces the template's stream; content at or above the cutoff goes
    // straight into the output region.
    e.content.kind = job.enrollLength >= kMiniStreamCutoff ? BufferKind::kOutput : BufferKind::kOrdinary;
    bufferAppend(e.content, job.enrollContent, job.enrollLength);
    return;
  }
  if (hasPeriodReport(job.reportType) && samePath(e.path, u"/GLOG")) {
    runLogPass(e);
    return;
  }
  // Streams at or above kMiniStreamCutoff are copied into the output region, where
  // finalizeDocument can keep them in place; smaller ones stay ordinary buffers bound for the new
  // mini stream.
  e.content.kind = e.size >= kMiniStreamCutoff ? BufferKind::kOutput : BufferKind::kOrdinary;
  // Only a summary smaller than the file's cutoff is patched; a larger one falls through and is
  // copied unchanged.
  if (hasPeriodReport(job.reportType) && e.size < miniCutoff_ && samePath(e.path, u"/\005SummaryInformation")) {
    ContentBuffer raw;
    raw.kind = BufferKind::kOrdinary;
    if (readStream(e.startSector, e.size, nullptr, &raw) != 0) return;
    std::vector<std::uint8_t> bytes(raw.length);
    bufferRead(raw, 0, bytes.data(), raw.length);
    patchPeriod(bytes, job.period);
    bufferAppend(e.content, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return;
  }
  readStream(e.startSector, e.size, nullptr, &e.content);
}

void Document::runLogPass(DocumentEntry& e) {
  // The log pass result always goes to the output region, whatever its size.
  e.content.kind = BufferKind::kOutput;
  StreamPass* pass = job_->logPass;
  if (pass == nullptr) {
    readStream(e.startSector, e.size, nullptr, &e.content);
    return;
  }
  // The previous report of the same batch carries the log state forward.
  bool fed = false;
  // Only one source feeds the pass: the earlier report's /GLOG when work_file is a compound file
  // holding that stream, otherwise this document's own.
  if (looksLikeCompoundFile(*fs_, u"work_file")) {
    Document previous;
    DocumentJob probe;
    probe.reportType = kProbeJob;
    if (previous.openInput(*fs_, u"work_file", probe)) {
      const std::uint32_t glog = previous.findEntry(u"/GLOG");
      DocumentEntry in;
      if (glog != kNoEntry && previous.entry(glog, in) && in.type == kTypeStream) {
        previous.readStream(in.startSector, in.size, pass, nullptr);
        fed = true;
      }
    }
  }
  if (failed()) return;
  if (!fed) readStream(e.startSector, e.size, pass, nullptr);
  if (failed()) return;
  // The pass writes its result into the content buffer, which is then followed by 4096 bytes of
  // 0xFF.
  pass->finish(e.content);
  bufferAppendRepeated(e.content, 0xFF, 4096);
}

void Document::open(const DocumentJob& job) {
  job_ = &job;
  // Input shorter than one header sector is rejected before any read.
  if (inputSize_ < kSectorSize) {
    setError(kErrNotWorkbook);
    return;
  }
  if (!readSector(0, header_, kSectorSize)) return;
  // Besides the signature, only a sector shift of 9 is accepted, matching the << 9 used for every
  // sector position.
  if (std::memcmp(header_, kSignature, sizeof kSignature) != 0 || getU16(header_ + 30) != 9) {
    setError(kErrNotWorkbook);
    return;
  }
  sectorShift_ = getU16(header_ + 30);
  miniShift_ = getU16(header_ + 32);
  fatSectors_ = getU32(header_ + 44);
  firstDirectory_ = getU32(header_ + 48);
  miniCutoff_ = getU32(header_ + 56);
  firstMiniFat_ = getU32(header_ + 60);
  miniFatSectors_ = getU32(header_ + 64);
  firstDifat_ = getU32(header_ + 68);
  difatSectors_ = getU32(header_ + 72);
  if (miniShift_ > 12) miniShift_ = 12;  // keeps the shift defined; such a file fails on its first mini read
  // The order is required: the mini FAT and directory chains are followed through the FAT, and
  // walk reads the directory.
  loadFat();
  if (failed()) return;
  if (miniFatSectors_ > 0) {
    std::uint32_t sectors = 0;
    loadChain(firstMiniFat_, miniFat_, sectors, false);
    miniFatEntries_ = sectors * (kSectorSize / 4);
  }
  if (failed()) return;
  loadChain(firstDirectory_, directory_, directorySectors_, true);
  if (failed()) return;
  walk();
  // Probes stop after the walk; other jobs go on to read the main stream that copyStream only
  // marked.
  if (failed() || job.reportType == kProbeJob) return;
  if (mainEntry_ == kNoEntry) {
    setError(kErrNotWorkbook);
    return;
  }
  DocumentEntry main;
  if (!entry(mainEntry_, main)) return;
  // The stream is read into the content buffer of the kind copyStream chose, and the entry is
  // stored again so the filled content is kept.
  readStream(main.startSector, main.size, nullptr, &main.content);
  storeEntry(main);
}

bool Document::openInput(EmbeddedFileSystem& fs, const char16_t* name, const DocumentJob& job) {
  fs_ = &fs;
  if (name != nullptr) {
    if (fs.open(handle_, name, kModeRead) != 0) {
      // For enrollment a missing input file falls back to the template source, with withoutInput_
      // set.
      if (job.reportType == operationNumber(Operation::kEnrollInfo) && job.templateSource != nullptr) {
        withoutInput_ = true;
        return openInput(fs, nullptr, job);
      }
      setError(kErrCannotOpen);
      return false;
    }
    mode_ = 0;
    inputSize_ = handle_.file->size();
  } else {
    if (job.templateSource == nullptr) {
      setError(kErrCannotOpen);
      return false;
    }
    mode_ = 1;
    source_ = job.templateSource;
    inputSize_ = source_->size();
  }
  open(job);
  return !failed();
}

std::unique_ptr<Document> openDocument(EmbeddedFileSystem& fs, const char16_t* name, const DocumentJob& job) {
  if (failed()) return nullptr;
  std::unique_ptr<Document> doc(new Document());
  // The first output sector is kept for the header, which finalizeDocument writes last; sector
  // numbers count from after it.
  if (outputLength() == 0) fillBytes(appendOutput(kSectorSize), 0, kSectorSize);  // the header slot
  if (!doc->openInput(fs, name, job)) return nullptr;
  return doc;
}

bool readEarlierStream(EmbeddedFileSystem& fs, const char16_t* name, const char16_t* path, ChunkHandler& handler) {
  if (failed() || !looksLikeCompoundFile(fs, name)) return false;
  Document earlier;
  DocumentJob probe;
  probe.reportType = kProbeJob;
  // A probe open copies nothing, so only the directory and mini stream of the earlier file are
  // loaded.
  if (!earlier.openInput(fs, name, probe)) return false;
  const std::uint32_t index = earlier.findEntry(path);
  DocumentEntry e;
  if (index == kNoEntry || !earlier.entry(index, e) || e.type != kTypeStream) return false;
  return earlier.readStream(e.startSector, e.size, &handler, nullptr) == 0 && !failed();
}

bool looksLikeCompoundFile(EmbeddedFileSystem& fs, const char16_t* name) {
  const auto file = fs.find(name);
  if (!file || file->size() < kSectorSize) return false;
  std::uint8_t header[34];
  // Only the signature and the sector-shift field are checked, as in open.
  file->readAt(0, header, sizeof header);
  return std::memcmp(header, kSignature, sizeof kSignature) == 0 && getU16(header + 30) == 9;
}

// --- writing ----------------------------------------------------------------

void finalizeDocument(Document& doc) {
  if (failed()) return;
  DocumentEntry root;
  if (doc.entryCount_ == 0 || !doc.entry(0, root)) {
    setError(kErrNoDirectory);
    return;
  }
  // With the guard on, dirty output pages are held, which is why OutputWriter flushes as it goes.
  setEvictionGuard(true);
  flushOutput();
  OutputWriter out;
  std::vector<Range> fat;
  std::vector<Range> miniFat;
  std::vector<std::uint32_t> small;
  DocumentEntry e;
  const std::uint32_t entries = doc.entryCount_;

  // Large streams keep the sectors they were copied to during the walk.
  for (std::uint32_t i = 1; i < entries && !failed(); ++i) {
    // Entry 0, the root, is skipped here and placed once the mini stream is built.
    if (!doc.entry(i, e) || e.type != kTypeStream) continue;
    const std::uint32_t length = e.content.length;
    if (length >= kMiniStreamCutoff) {
      // Kept in place only when the content already sits in the output region on a sector
      // boundary; otherwise it is copied to a fresh sector-aligned spot at the end.
      const bool inPlace = e.content.kind == BufferKind::kOutput && isEngineRef(e.content.address) &&
                           (engineOffset(e.content.address) - kOutputStart) % kSectorSize == 0;
      std::uint32_t at = inPlace ? engineOffset(e.content.address) - kOutputStart : 0;
      if (!inPlace) {
        out.pad(kSectorSize);
        at = outputLength();
        out.copy(e.content);
        out.pad(kSectorSize);
      }
      // Sector numbers count from after the header: with 512-byte sectors, output offset 1536 is
      // sector 2.
      e.startSector = (at - kSectorSize) / kSectorSize;
      // One chain range over the sectors the length rounds up to.
      fat.push_back({e.startSector, (length + kSectorSize - 1) / kSectorSize, 0});
    } else if (length > 0) {
      small.push_back(i);
      continue;
    } else {
      // Empty streams own no sectors.
      e.startSector = kEndOfChain;
    }
    e.size = length;
    doc.storeEntry(e);
  }
  out.pad(kSectorSize);
  // The new mini stream: every small stream in 64-byte units.
  const std::uint32_t miniStart = outputLength();
  for (std::uint32_t i : small) {
    if (failed() || !doc.entry(i, e)) break;
    // Each small stream starts at the next unit, its start counted in units from miniStart.
    e.startSector = (outputLength() - miniStart) / kMiniSectorSize;
    e.size = e.content.length;
    out.copy(e.content);
    out.pad(kMiniSectorSize);
    miniFat.push_back({e.startSector, (e.size + kMiniSectorSize - 1) / kMiniSectorSize, 0});
    doc.storeEntry(e);
  }
  const std::uint32_t miniBytes = outputLength() - miniStart;
  out.pad(kSectorSize);
  if (failed()) return;
  if (!doc.entry(0, root)) return;
  // The mini stream itself is a regular chain whose sectors the root names.
  root.startSector = miniBytes > 0 ? (miniStart - kSectorSize) / kSectorSize : kEndOfChain;
  root.size = miniBytes;
  doc.storeEntry(root);
  if (miniBytes > 0) fat.push_back({root.startSector, (miniBytes + kSectorSize - 1) / kSectorSize, 0});

  // The sector plan.
  const std::uint32_t a = (outputLength() - kSectorSize) / kSectorSize;
  // Eight mini entries per sector of mini stream, 128 entries per mini FAT sector: 3000 bytes take
  // 6 sectors, 48 entries and one mini FAT sector.
  const std::uint32_t m = miniBytes > 0 ? ((miniBytes + kSectorSize - 1) / kSectorSize * 8 + 127) / 128 : 0;
  // Four directory records per sector, rounded up.
  const std::uint32_t d = (entries + 3) / 4;
  std::uint32_t f = 0;
  std::uint32_t g = 0;
  // The FAT must cover its own sectors and the DIFAT sectors it implies, so f is iterated to a
  // fixed point: with a = 1000, d = 2 and no mini stream, f goes 0, 8, then stays 8.
  for (;;) {
    g = f <= kHeaderDifatSlots ? 0 : (f - kHeaderDifatSlots + kDifatPerSector - 1) / kDifatPerSector;
    const std::uint64_t total = std::uint64_t{a} + g + m + f + d;
    const auto next = static_cast<std::uint32_t>((total + 127) / 128);
    if (next == f) break;
    f = next;
  }
  // Layout after the data: DIFAT sectors, mini FAT, FAT, then the directory.
  const std::uint32_t difatStart = a;
  const std::uint32_t miniFatStart = a + g;
  const std::uint32_t fatStart = a + g + m;
  const std::uint32_t directoryStart = fatStart + f;
  if (g > 0) fat.push_back({difatStart, g, kDifatSector});
  if (m > 0) fat.push_back({miniFatStart, m, 0});
  fat.push_back({fatStart, f, kFatSector});
  fat.push_back({directoryStart, d, 0});

  std::uint8_t sector[kSectorSize];
  // DIFAT slot n holds the FAT sector numbers after the header's 109; unused slots are free and
  // the last DIFAT sector ends the chain.
  for (std::uint32_t k = 0; k < g && !failed(); ++k) {
    for (std::uint32_t i = 0; i < kDifatPerSector; ++i) {
      const std::uint32_t n = kHeaderDifatSlots + k * kDifatPerSector + i;
      putU32(sector + 4 * i, n < f ? fatStart + n : kFreeSector);
    }
    putU32(sector + 4 * kDifatPerSector, k + 1 < g ? difatStart + k + 1 : kEndOfChain);
    out.append(sector, kSectorSize);
  }
  TableWriter miniTable(std::move(miniFat));
  // Every slot of the m mini FAT sectors is written, unused ones as kFreeSector; a sector is
  // emitted as its 128th entry is filled.
  for (std::uint32_t k = 0; k < m * 128 && !failed(); ++k) {
    putU32(sector + 4 * (k % 128), miniTable.at(k));
    if (k % 128 == 127) out.append(sector, kSectorSize);
  }
  TableWriter fatTable(std::move(fat));
  // The FAT covers data, mini stream, DIFAT, mini FAT, its own sectors and the directory, all
  // gathered in fat.
  for (std::uint32_t k = 0; k < f * 128 && !failed(); ++k) {
    putU32(sector + 4 * (k % 128), fatTable.at(k));
    if (k % 128 == 127) out.append(sector, kSectorSize);
  }
  for (std::uint32_t i = 0; i < d * 4 && !failed(); ++i) {
    std::uint8_t* r = sector + (i % 4) * kDirectoryRecord;
    std::memset(r, 0, kDirectoryRecord);
    // Unused or empty-type records are written with no name and kNoEntry links.
    if (i < entries && doc.entry(i, e) && e.type != kTypeEmpty) {
      const std::uint32_t nameLength = std::min<std::uint32_t>(31, e.pathLength - e.nameOffset);
      for (std::uint32_t c = 0; c < nameLength; ++c) putU16(r + 2 * c, e.path[e.nameOffset + c]);
      // Length in bytes including the terminator, the inverse of the reading in walk; zero for an
      // empty name.
      putU16(r + 64, static_cast<std::uint16_t>(nameLength > 0 ? 2 * (nameLength + 1) : 0));
      r[66] = e.type;
      r[67] = e.color;
      putU32(r + 68, e.left);
      putU32(r + 72, e.right);
      putU32(r + 76, e.child);
      std::memcpy(r + 80, e.clsid, 16);
      std::memcpy(r + 100, e.times, 16);
      // Storages get start and size zero; only streams and the root at entry 0 carry content.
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

  // Header fields beyond those set here stay zero.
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
  // The first 109 FAT sector numbers go in the header; the rest are in the DIFAT sectors written
  // above.
  for (std::uint32_t i = 0; i < kHeaderDifatSlots; ++i) putU32(header + 76 + 4 * i, i < f ? fatStart + i : kFreeSector);
  // Written last into the reserved first sector, once every count and start is known.
  writeBytes(engineRef(kOutputStart), header, kSectorSize);
  flushOutput();
}

}  // namespace engine
