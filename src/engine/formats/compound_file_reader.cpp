// SPDX-License-Identifier: GPL-3.0-or-later
// The compound-file reader: the header, the FAT with its DIFAT chain, the
// MiniFAT and the directory into engine memory, then the directory walk that
// copies each stream by the rules of the job's operation.
#include "engine/formats/compound_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "engine/errors.h"
#include "engine/formats/compound_file_internal.h"
#include "engine/host/engine_host.h"
#include "engine/operation.h"
#include "engine/session.h"

namespace engine {

namespace {

using base::getU16;
using base::getU32;
using compound::kDifatPerSector;
using compound::kDirectoryRecord;
using compound::kHeaderDifatSlots;
using compound::kMaxDepth;
using compound::kSignature;
using compound::looksLikeCompoundFile;
using compound::padOutput;

// Sector numbers above this are the chain markers (kDifatSector, kFatSector, kEndOfChain,
// kFreeSector), so every chain loop here stops at the first value greater than it.
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFB;  // larger values are markers
// A reportType no operation uses: copyStream returns at once and open stops after the walk without
// asking for a main stream, so runLogPass and readEarlierStream can look up one stream of another
// file cheaply.
constexpr int kProbeJob = -1;                      // directory only, nothing copied

// Advances while both strings agree and a has not ended, then compares the two current characters,
// so the result is true only when both end at the same place: "/GLOG" against "/GLOGX" stops at 0
// and 'X' and gives false.
bool samePath(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// The sink readChain uses when the caller gives a buffer instead of a handler; answering false
// once the session has failed makes the flush in readChain stop the stream.
class AppendChunks : public ChunkHandler {
 public:
  explicit AppendChunks(ContentBuffer* buffer) : buffer_(buffer) {}
  bool chunk(std::uint32_t, const std::uint8_t* bytes, std::uint32_t length) override {
    bufferAppend(*buffer_, bytes, length);
    return !buffer_->session->failed();
  }

 private:
  ContentBuffer* buffer_;
};

}  // namespace

// Only file mode opens a handle; a template or inert document has nothing to close.
Document::~Document() {
  if (fs_ != nullptr && handle_.isOpen()) fs_->close(handle_);
}

// A session that already failed makes every read return false, so one error stops all later reads.
// The bound is checked in 64 bits, and because the end must not pass inputSize_, the 32-bit casts
// below cannot lose bits. The inert mode (2) zero-fills and returns false without setting an
// error. In file mode a read that returns -1 counts as kErrNotWorkbook, any other short read as
// kErrIncomplete.
bool Document::readSector(std::uint64_t position, void* buffer, std::uint32_t length) {
  if (session_.failed()) return false;
  if (position + length > inputSize_) {
    session_.setError(kErrIncomplete);  // a sector past the end of the input
    return false;
  }
  if (mode_ == 1) {
    if (position > inputSize_ || length > inputSize_ - position || !source_->read(static_cast<std::uint32_t>(position), buffer, length)) {
      session_.setError(kErrIncomplete);
      return false;
    }
    return true;
  }
  if (mode_ != 0) {
    std::memset(buffer, 0, length);
    return false;
  }
  if (fs_->seek(handle_, static_cast<std::uint32_t>(position)) != 0) {
    session_.setError(kErrSeek);
    return false;
  }
  const std::int32_t n = fs_->read(handle_, length, buffer);
  if (n != static_cast<std::int32_t>(length)) {
    session_.setError(n == -1 ? kErrNotWorkbook : kErrIncomplete);
    return false;
  }
  return true;
}

// Does no bounds check of its own: loadChain and readChain compare the sector with fatEntries_
// before they follow its link.
std::uint32_t Document::fatEntry(std::uint32_t sector) const { return session_.store().readU32(fat_ + 4 * std::size_t{sector}); }

void Document::loadFat() {
  // Every sector the FAT names must lie in the input, so a count beyond the
  // input's sectors cannot be honest.
  const std::uint32_t inputSectors = inputSize_ > kSectorSize ? (inputSize_ - kSectorSize + kSectorSize - 1) / kSectorSize : 0;
  // The MiniFAT count gets the same bound. Example: a 1536-byte input has (1536 - 512 + 511) / 512
  // = 2 sectors after the header, so a header claiming 3 FAT sectors is rejected.
  if (fatSectors_ > inputSectors || miniFatSectors_ > inputSectors) {
    session_.setError(kErrIncomplete);
    return;
  }
  // With no FAT sectors fatEntries_ stays 0, so any chain read later fails on its first sector.
  if (fatSectors_ == 0) return;
  fat_ = session_.store().allocate(fatSectors_ * kSectorSize);
  std::uint32_t loaded = 0;
  std::uint8_t sector[kSectorSize];
  // Marker values in a DIFAT slot are skipped rather than loaded. Sector n starts at n * 512 + 512
  // because the header occupies the first 512 bytes. Loaded sectors are packed one after another
  // in DIFAT order, which makes fat_ a single table indexed by sector number.
  auto load = [&](std::uint32_t number) {
    if (number > kMaxRegular || loaded >= fatSectors_) return;
    const std::uint64_t position = (std::uint64_t{number} << 9) + kSectorSize;
    if (position + kSectorSize > inputSize_) {
      session_.setError(kErrIncomplete);
      return;
    }
    if (!readSector(position, sector, kSectorSize)) return;
    session_.store().writeBytes(fat_ + std::size_t{loaded} * kSectorSize, sector, kSectorSize);
    ++loaded;
  };
  // The header holds the first 109 DIFAT slots from offset 76.
  for (std::uint32_t i = 0; i < kHeaderDifatSlots && loaded < fatSectors_ && !session_.failed(); ++i) load(getU32(header_ + 76 + 4 * i));
  std::uint32_t difat = firstDifat_;
  std::uint32_t hops = 0;
  // Each DIFAT sector holds 127 slots and, in its last four bytes, the number of the next DIFAT
  // sector; the hop count bounds the chain by the file's sector count.
  while (loaded < fatSectors_ && difat <= kMaxRegular && !session_.failed()) {
    if (++hops > inputSectors) {  // a DIFAT chain longer than the file loops
      session_.setError(kErrIncomplete);
      return;
    }
    std::uint8_t block[kSectorSize];
    const std::uint64_t position = (std::uint64_t{difat} << 9) + kSectorSize;
    if (position + kSectorSize > inputSize_) {
      session_.setError(kErrIncomplete);
      return;
    }
    if (!readSector(position, block, kSectorSize)) return;
    for (std::uint32_t i = 0; i < kDifatPerSector && loaded < fatSectors_ && !session_.failed(); ++i) load(getU32(block + 4 * i));
    difat = getU32(block + 4 * kDifatPerSector);
  }
  // Counts only the sectors actually loaded, 128 entries each, so skipped marker slots shrink the
  // table rather than leaving a gap.
  fatEntries_ = loaded * (kSectorSize / 4);
}

// Copies a FAT chain into engine memory: the directory into directory pages, the MiniFAT into one
// block sized from the header's count. A directory chain cannot hold more distinct sectors than
// the FAT has entries; a MiniFAT chain is capped at its header count.
void Document::loadChain(std::uint32_t first, Ref& buffer, std::uint32_t& sectors, bool directory) {
  sectors = 0;
  std::uint8_t sector[kSectorSize];
  Ref page = 0;
  std::uint32_t limit = directory ? fatEntries_ : miniFatSectors_;
  std::uint32_t s = first;
  for (; s <= kMaxRegular && sectors < limit && !session_.failed(); s = fatEntry(s)) {
    // A sector outside the FAT is kErrCannotOpen for the directory and kErrIncomplete for the
    // MiniFAT.
    if (s >= fatEntries_) {
      session_.setError(directory ? kErrCannotOpen : kErrIncomplete);
      return;
    }
    if (!readSector((std::uint64_t{s} << 9) + kSectorSize, sector, kSectorSize)) return;
    if (directory) {
      // A new directory page is taken on every second sector, and each page must come back
      // directly after the previous one, because walk reads record i at directory_ + i * 128 as
      // one contiguous run.
      if (sectors % 2 == 0) {
        const Ref next = session_.store().allocateDirectoryPage(kPageSize);
        if (session_.failed()) return;
        if (buffer == 0) buffer = next;
        else if (next != page + kPageSize) {
          session_.setError(kErrIncomplete);
          return;
        }
        page = next;
      }
    } else if (buffer == 0) {
      buffer = session_.store().allocate(miniFatSectors_ * kSectorSize);
      if (session_.failed()) return;
    }
    session_.store().writeBytes(buffer + std::size_t{sectors} * kSectorSize, sector, kSectorSize);
    ++sectors;
  }
  // A directory chain that visits more sectors than the FAT has entries loops.
  if (directory && s <= kMaxRegular && !session_.failed()) session_.setError(kErrIncomplete);
}

// Gathers chunks of kPageSize bytes and hands each full chunk to the sink at its running offset,
// with the remainder flushed at the end. The loop is bounded by size, by the table's entry count
// and by a hop count equal to that entry count, so a looping chain ends in kErrIncomplete.
int Document::readChain(std::uint32_t start, std::uint32_t size, bool mini, ChunkHandler* handler, ContentBuffer* buffer) {
  if (session_.failed()) return kErrStreamAborted;
  if (size > inputSize_) {
    session_.setError(kErrIncomplete);  // no stream is larger than the file that holds it
    return kErrStreamAborted;
  }
  // An ordinary buffer is reserved once for the whole stream; an output buffer grows only at the
  // end of the output region and is not reserved.
  if (handler == nullptr && buffer->kind != BufferKind::kOutput) bufferReserve(*buffer, buffer->length + size);
  AppendChunks appender(buffer);
  ChunkHandler* sink = handler != nullptr ? handler : &appender;
  std::uint8_t chunk[kPageSize];
  std::uint32_t filled = 0;
  std::uint32_t delivered = 0;
  std::uint32_t done = 0;
  // The mini sector size comes from the header shift (clamped to 12 in open), so one mini sector
  // may be up to 4096 bytes, larger than the chunk.
  const std::uint32_t unit = mini ? (1u << miniShift_) : kSectorSize;
  const std::uint32_t entries = mini ? miniFatEntries_ : fatEntries_;
  std::uint32_t hops = 0;
  std::uint32_t s = start;
  auto flush = [&]() {
    if (filled == 0) return true;
    if (!sink->chunk(delivered, chunk, filled)) {
      session_.setError(kErrStreamAborted);
      return false;
    }
    delivered += filled;
    filled = 0;
    return true;
  };
  while (done < size) {
    if (session_.checkCanceled()) return kErrStreamAborted;
    // Each sector checks that the chain has not ended before size bytes, stays inside its table
    // and has not taken more hops than the table has entries.
    if (s > kMaxRegular || s >= entries || ++hops > entries) {
      session_.setError(kErrIncomplete);  // chain ends early, leaves the table, or loops
      return kErrStreamAborted;
    }
    // Only the last sector can be partial: a 1000-byte regular stream reads 512, then 488.
    const std::uint32_t n = std::min(unit, size - done);
    if (mini) {
      // Mini sectors live in the mini stream the root entry loaded during the walk, not in the
      // file.
      const std::uint64_t at = std::uint64_t{s} << miniShift_;
      if (at + n > miniStream_.length) {
        session_.setError(kErrIncomplete);
        return kErrStreamAborted;
      }
      for (std::uint32_t k = 0; k < n;) {  // a mini sector may be larger than the chunk space left
        const std::uint32_t take = std::min(n - k, kPageSize - filled);
        bufferRead(miniStream_, static_cast<std::uint32_t>(at) + k, chunk + filled, take);
        filled += take;
        k += take;
        if (filled == kPageSize && !flush()) return kErrStreamAborted;
      }
      s = session_.store().readU32(miniFat_ + 4 * std::size_t{s});
    } else {
      if (!readSector((std::uint64_t{s} << 9) + kSectorSize, chunk + filled, n)) return kErrStreamAborted;
      filled += n;
      if (filled == kPageSize && !flush()) return kErrStreamAborted;
      s = fatEntry(s);
    }
    done += n;
    if (session_.failed()) return kErrStreamAborted;
  }
  if (!flush()) return kErrStreamAborted;
  // Pads the output region to a sector boundary so that the next output stream starts on a whole
  // sector.
  if (handler == nullptr && buffer->kind == BufferKind::kOutput && buffer->address != 0) padOutput(session_, kSectorSize);
  return session_.failed() ? kErrStreamAborted : 0;
}

// The MiniFAT is chosen by the header's own cutoff, not by kMiniStreamCutoff.
int Document::readStream(std::uint32_t startSector, std::uint32_t size, ChunkHandler* handler, ContentBuffer* buffer) {
  if (handler == nullptr && buffer == nullptr) return kErrStreamAborted;
  return readChain(startSector, size, size < miniCutoff_, handler, buffer);
}

// Each slot holds an engine offset of the stored copy, with 0 meaning the index was never stored;
// the whole struct is copied out.
bool Document::entry(std::uint32_t index, DocumentEntry& out) const {
  if (index >= entryCount_ || session_.failed()) return false;
  const Ref at = session_.store().readU32(entrySlot(index));
  if (at == 0) return false;
  session_.store().readBytes(engineRef(at), &out, sizeof out);
  return !session_.failed();
}

// The first store of an index allocates its copy and records it in the slot; later stores
// overwrite that copy in place. Indices at or past entryCount_ are ignored.
void Document::storeEntry(const DocumentEntry& e) {
  if (e.index >= entryCount_ || session_.failed()) return;
  std::uint32_t at = session_.store().readU32(entrySlot(e.index));
  if (at == 0) {
    const Ref r = session_.store().allocate(sizeof(DocumentEntry));
    if (session_.failed()) return;
    at = engineOffset(r);
    session_.store().writeU32(entrySlot(e.index), at);
  }
  session_.store().writeBytes(engineRef(at), &e, sizeof e);
}

// Indices never stored are skipped; the lowest matching index wins.
std::uint32_t Document::findEntry(const char16_t* path) const {
  DocumentEntry e;
  for (std::uint32_t i = 0; i < entryCount_ && !session_.failed(); ++i)
    if (entry(i, e) && samePath(e.path, path)) return i;
  return kNoEntry;
}

// Four 128-byte records per directory sector give the entry count; every reachable entry is
// visited from the root at index 0 with an explicit stack.
void Document::walk() {
  entryCount_ = directorySectors_ * (kSectorSize / kDirectoryRecord);
  if (entryCount_ == 0) {
    session_.setError(kErrNotWorkbook);
    return;
  }
  entryTable_ = session_.store().allocate(4 * entryCount_);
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
  while (!pending.empty() && !session_.failed()) {
    const Pending p = pending.back();
    pending.pop_back();
    if (p.index == kNoEntry) continue;
    // An index already stored in the entry table means a second visit, so a cycle, as well as an
    // index past the directory or nesting deeper than kMaxDepth, rejects the file.
    if (p.index >= entryCount_ || p.depth > kMaxDepth || session_.store().readU32(entrySlot(p.index)) != 0) {
      session_.setError(kErrNotWorkbook);
      return;
    }
    session_.store().readBytes(directory_ + std::size_t{p.index} * kDirectoryRecord, record, kDirectoryRecord);
    e = DocumentEntry{};
    e.content.session = &session_;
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
    // The recorded length is in bytes and counts the closing zero: 18 gives 8 characters, 0 or 1
    // gives an empty name.
    std::uint32_t nameLength = recorded >= 2 ? std::min<std::uint32_t>(recorded / 2 - 1, 31) : 0;
    for (std::uint32_t i = 0; i < nameLength; ++i)
      if (getU16(record + 2 * i) == 0) nameLength = i;
    std::uint32_t length = 0;
    // The root's path is its bare name. Children of the root get "/" plus their name without the
    // root's name, and deeper entries get the parent path, "/" and their name: storage A under the
    // root is "/A", stream B in it "/A/B". The check counts the slash; the path array keeps one
    // more place for the zero.
    if (p.parent != kNoEntry) {
      if (!entry(p.parent, parent)) return;
      if (parent.type != kTypeRoot) {
        std::memcpy(e.path, parent.path, parent.pathLength * sizeof(char16_t));
        length = parent.pathLength;
      }
      if (length + 1 + nameLength > kMaxPath) {
        session_.setError(kErrNotWorkbook);
        return;
      }
      e.path[length++] = u'/';
    }
    e.nameOffset = static_cast<std::uint16_t>(length);
    for (std::uint32_t i = 0; i < nameLength; ++i) e.path[length++] = static_cast<char16_t>(getU16(record + 2 * i));
    e.path[length] = 0;
    e.pathLength = static_cast<std::uint16_t>(length);

    // The root is index 0 and is popped first, so the mini stream is loaded before any other
    // stream is copied.
    const bool isRoot = p.index == 0 && e.type == kTypeRoot;
    // Content is copied before storeEntry so that the stored entry carries its filled buffer.
    if (e.type == kTypeStream) copyStream(e);
    if (isRoot) {
      miniStream_.kind = BufferKind::kOrdinary;
      readChain(e.startSector, e.size, false, nullptr, &miniStream_);
    }
    storeEntry(e);
    if (session_.failed()) return;
    // Pushed right, left, then child, so the child subtree is popped first. Siblings keep the
    // parent and depth of the entry that links them; only a child link adds a level.
    pending.push_back({e.right, p.parent, p.depth});
    pending.push_back({e.left, p.parent, p.depth});
    if (isRoot || e.type == kTypeStorage || e.type == kTypeRoot) pending.push_back({e.child, p.index, p.depth + 1});
  }
}

// Decides per stream what its output content is: deferred main stream, new enroll content, the log
// pass, the period patch, or a plain copy.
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
  if (job.streamOfInterest == nullptr) return;  // uploads read only the workbook
  // The enroll content replaces the input's stream without reading it; with no content the buffer
  // stays empty, of kind kNone.
  if (job.reportType == operationNumber(Operation::kEnrollInfo) && samePath(e.path, u"/ENROLL")) {
    if (job.enrollContent == nullptr) return;
    e.content.kind = job.enrollLength >= kMiniStreamCutoff ? BufferKind::kOutput : BufferKind::kOrdinary;
    bufferAppend(e.content, job.enrollContent, job.enrollLength);
    return;
  }
  if (compound::hasPeriodReport(job.reportType) && samePath(e.path, u"/GLOG")) {
    runLogPass(e);
    return;
  }
  e.content.kind = e.size >= kMiniStreamCutoff ? BufferKind::kOutput : BufferKind::kOrdinary;
  // Patched only when it is a mini stream by the header's cutoff; a larger summary stream is
  // copied as it is.
  if (compound::hasPeriodReport(job.reportType) && e.size < miniCutoff_ && samePath(e.path, u"/\005SummaryInformation")) {
    compound::copyWithPeriod(*this, e, job.period);
    return;
  }
  readStream(e.startSector, e.size, nullptr, &e.content);
}

// Without a pass the log is copied unchanged. Otherwise the pass is fed the "/GLOG" stream of
// "work_file" when that file holds one, else this input's own, then writes its result and 4096
// bytes of 0xFF into the output.
void Document::runLogPass(DocumentEntry& e) {
  e.content.kind = BufferKind::kOutput;
  StreamPass* pass = job_->logPass;
  if (pass == nullptr) {
    readStream(e.startSector, e.size, nullptr, &e.content);
    return;
  }
  // The previous report of the same batch carries the log state forward.
  bool fed = false;
  if (looksLikeCompoundFile(*fs_, u"work_file")) {
    // Shares this session, so an error while reading the earlier file fails this document too.
    Document previous(session_);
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
  if (session_.failed()) return;
  // Once the earlier file's log was fed, this input's "/GLOG" is not read at all.
  if (!fed) readStream(e.startSector, e.size, pass, nullptr);
  if (session_.failed()) return;
  pass->finish(e.content);
  bufferAppendRepeated(e.content, 0xFF, 4096);
}

void Document::open(const DocumentJob& job) {
  job_ = &job;
  // An input shorter than the header cannot be a compound file.
  if (inputSize_ < kSectorSize) {
    session_.setError(kErrNotWorkbook);
    return;
  }
  if (!readSector(0, header_, kSectorSize)) return;
  // Only a sector shift of 9, that is 512-byte sectors, is accepted.
  if (std::memcmp(header_, kSignature, sizeof kSignature) != 0 || getU16(header_ + 30) != 9) {
    session_.setError(kErrNotWorkbook);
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
  loadFat();
  if (session_.failed()) return;
  // Without MiniFAT sectors miniFatEntries_ stays 0, and any stream below the cutoff then fails on
  // its first mini sector.
  if (miniFatSectors_ > 0) {
    std::uint32_t sectors = 0;
    loadChain(firstMiniFat_, miniFat_, sectors, false);
    miniFatEntries_ = sectors * (kSectorSize / 4);
  }
  if (session_.failed()) return;
  loadChain(firstDirectory_, directory_, directorySectors_, true);
  if (session_.failed()) return;
  walk();
  if (session_.failed() || job.reportType == kProbeJob) return;
  // The walk records the main stream in copyStream; an input without it is not a workbook for this
  // job.
  if (mainEntry_ == kNoEntry) {
    session_.setError(kErrNotWorkbook);
    return;
  }
  DocumentEntry main;
  if (!entry(mainEntry_, main)) return;
  // The main stream is read only after the walk, so as an output buffer it lands in the output
  // region after every other large stream; storeEntry saves the filled buffer back.
  readStream(main.startSector, main.size, nullptr, &main.content);
  storeEntry(main);
}

bool Document::openInput(EmbeddedFileSystem& fs, const char16_t* name, const DocumentJob& job) {
  fs_ = &fs;
  if (name != nullptr) {
    if (fs.open(handle_, name, kModeRead) != 0) {
      // Only the enroll job with a template falls back when its file cannot be opened;
      // withoutInput_ records that the template stands in.
      if (job.reportType == operationNumber(Operation::kEnrollInfo) && job.templateSource != nullptr) {
        withoutInput_ = true;
        return openInput(fs, nullptr, job);
      }
      session_.setError(kErrCannotOpen);
      return false;
    }
    mode_ = 0;
    inputSize_ = handle_.file->size();
  } else {
    if (job.templateSource == nullptr) {
      session_.setError(kErrCannotOpen);
      return false;
    }
    mode_ = 1;
    source_ = job.templateSource;
    inputSize_ = source_->size();
  }
  open(job);
  return !session_.failed();
}

// The header slot is appended only while the output region is empty. On failure the document is
// destroyed, which closes its file, and the error stays in the session.
std::unique_ptr<Document> openDocument(Session& session, EmbeddedFileSystem& fs, const char16_t* name, const DocumentJob& job) {
  if (session.failed()) return nullptr;
  std::unique_ptr<Document> doc(new Document(session));
  PagedStore& store = session.store();
  if (store.outputLength() == 0) store.fillBytes(store.appendOutput(kSectorSize), 0, kSectorSize);  // the header slot
  if (!doc->openInput(fs, name, job)) return nullptr;
  return doc;
}

bool readEarlierStream(Session& session, EmbeddedFileSystem& fs, const char16_t* name, const char16_t* path, ChunkHandler& handler) {
  // The signature check comes first so that a file that is no compound file returns false with the
  // error cell untouched; a damaged one fails inside openInput and sets it.
  if (session.failed() || !looksLikeCompoundFile(fs, name)) return false;
  Document earlier(session);
  DocumentJob probe;
  probe.reportType = kProbeJob;
  if (!earlier.openInput(fs, name, probe)) return false;
  const std::uint32_t index = earlier.findEntry(path);
  DocumentEntry e;
  if (index == kNoEntry || !earlier.entry(index, e) || e.type != kTypeStream) return false;
  return earlier.readStream(e.startSector, e.size, &handler, nullptr) == 0 && !session.failed();
}

namespace compound {

// Reads only the first 34 bytes, enough for the signature and the sector shift at offset 30, but
// asks for a file of at least one full header sector.
bool looksLikeCompoundFile(EmbeddedFileSystem& fs, const char16_t* name) {
  const auto file = fs.find(name);
  if (!file || file->size() < kSectorSize) return false;
  std::uint8_t header[34];
  file->readAt(0, header, sizeof header);
  return std::memcmp(header, kSignature, sizeof kSignature) == 0 && getU16(header + 30) == 9;
}

}  // namespace compound

}  // namespace engine
