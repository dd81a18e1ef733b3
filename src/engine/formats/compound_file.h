// SPDX-License-Identifier: GPL-3.0-or-later
// Compound files (version 3: 512-byte sectors, 64-byte mini sectors) as the
// engine reads and writes them.
//
// Reading: openDocument checks the header, loads the FAT (with its DIFAT
// chain), the MiniFAT and the directory into engine memory, then walks the
// directory tree and copies each stream into a content buffer by the rules
// of the job's report type. Every chain, index and count in the input is
// bounded by what the input can hold: a looping chain or a sector outside the
// file ends the run with kErrIncomplete, a directory chain past the FAT with
// kErrCannotOpen, a bad directory index, cycle or nesting with
// kErrNotWorkbook.
//
// Writing: the output region (page file "xlspage2") receives, in order, a
// 512-byte header slot, the large streams (copied there during the walk),
// the new mini stream, then the DIFAT, MiniFAT, FAT and directory sectors
// that finalizeDocument plans and writes; the header comes last.
//
// compound_file_reader.cpp, compound_file_writer.cpp and
// compound_file_period.cpp (the report period written into the copy) hold
// the three parts; compound_file_internal.h what they share.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/host/embedded_file_system.h"
#include "engine/host/paged_store.h"

namespace engine {

class Session;

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::uint32_t kMaxPath = 255;

enum class BufferKind : std::uint8_t {
  kNone = 0,
  kOrdinary = 1,  // growable, in the second heap
  kOutput = 2,    // appended in the output region; must grow at its end
};

// Bytes the output file will hold for one entry, in the paged store of the
// session that runs the document.
struct ContentBuffer {
  std::uint32_t length = 0;
  std::uint32_t capacity = 0;
  BufferKind kind = BufferKind::kNone;
  Ref address = 0;
  Session* session = nullptr;
};

void bufferAppend(ContentBuffer& buffer, const void* bytes, std::uint32_t n);
// Grows an ordinary buffer to hold capacity bytes in one step.
void bufferReserve(ContentBuffer& buffer, std::uint32_t capacity);
void bufferAppendRepeated(ContentBuffer& buffer, std::uint8_t value, std::uint32_t n);
void bufferRead(const ContentBuffer& buffer, std::uint32_t offset, void* out, std::uint32_t n);

enum ObjectType : std::uint8_t { kTypeEmpty = 0, kTypeStorage = 1, kTypeStream = 2, kTypeRoot = 5 };

// One directory entry of the input, as it will be written.
struct DocumentEntry {
  char16_t path[kMaxPath + 1];
  std::uint16_t pathLength;
  std::uint16_t nameOffset;  // where the last component starts in path
  std::uint32_t index;
  std::uint8_t type;
  std::uint8_t color;
  std::uint8_t generated;
  std::uint32_t left;
  std::uint32_t right;
  std::uint32_t child;
  std::uint32_t startSector;
  std::uint32_t size;
  std::uint8_t clsid[16];
  std::uint32_t stateBits;
  std::uint8_t times[16];
  ContentBuffer content;
};

// Random access to an input that is not a file (the report templates).
class DocumentSource {
 public:
  virtual ~DocumentSource() = default;
  virtual std::uint32_t size() const = 0;
  // Bytes [position, position + length); false when they are not there.
  virtual bool read(std::uint32_t position, void* buffer, std::uint32_t length) = 0;
};

// Receives a stream's content chunk by chunk (at most 1024 bytes each);
// returns false to abort the pass.
class ChunkHandler {
 public:
  virtual ~ChunkHandler() = default;
  virtual bool chunk(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t length) = 0;
};

// The log pass of the reports that carry a "/GLOG" stream: it reads the
// input stream and then writes the processed stream into output.
class StreamPass : public ChunkHandler {
 public:
  virtual void finish(ContentBuffer& output) = 0;
};

struct ReportPeriod {
  int firstYear = 2000, firstMonth = 1, firstDay = 1;
  int lastYear = 2000, lastMonth = 1, lastDay = 1;
};

struct DocumentJob {
  int reportType = 0;  // the number of the job's Operation (engine/operation.h)
  // "/Workbook" for the downloads and the synchronization; nullptr for uploads.
  const char16_t* streamOfInterest = nullptr;
  BufferKind mainKind = BufferKind::kOutput;
  // Template mode when openDocument gets no name.
  DocumentSource* templateSource = nullptr;
  // The reports over the attendance log (kAttendReport, kAbnormalReport,
  // kAttendRecord): the period goes into the summary information, the log
  // pass runs over "/GLOG".
  ReportPeriod period;
  StreamPass* logPass = nullptr;
  // Operation::kEnrollInfo: the new content of "/ENROLL" (the input's content is
  // never copied; without new content the stream is written empty).
  const std::uint8_t* enrollContent = nullptr;
  std::uint32_t enrollLength = 0;
};

class Document {
 public:
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  std::uint32_t entryCount() const { return entryCount_; }
  // false for an index that holds no entry.
  bool entry(std::uint32_t index, DocumentEntry& out) const;
  void storeEntry(const DocumentEntry& entry);
  // Exact, case-sensitive path comparison in index order; kNoEntry if none.
  std::uint32_t findEntry(const char16_t* path) const;
  std::uint32_t mainEntry() const { return mainEntry_; }
  bool withoutInput() const { return withoutInput_; }
  Session& session() const { return session_; }

  // Walks a FAT chain (size < cutoff: a MiniFAT chain in the mini stream)
  // and hands the content to handler, or appends it to buffer. Returns 0, or
  // kErrStreamAborted when canceled or aborted by the handler.
  int readStream(std::uint32_t startSector, std::uint32_t size, ChunkHandler* handler, ContentBuffer* buffer);

 private:
  friend std::unique_ptr<Document> openDocument(Session&, EmbeddedFileSystem&, const char16_t*, const DocumentJob&);
  friend void finalizeDocument(Document&);
  friend bool readEarlierStream(Session&, EmbeddedFileSystem&, const char16_t*, const char16_t*, ChunkHandler&);
  explicit Document(Session& session) : session_(session) { miniStream_.session = &session; }
  bool readSector(std::uint64_t position, void* buffer, std::uint32_t length);
  void open(const DocumentJob& job);
  bool openInput(EmbeddedFileSystem& fs, const char16_t* name, const DocumentJob& job);
  int readChain(std::uint32_t start, std::uint32_t size, bool mini, ChunkHandler* handler, ContentBuffer* buffer);
  void loadFat();
  void loadChain(std::uint32_t first, Ref& buffer, std::uint32_t& sectors, bool directory);
  std::uint32_t fatEntry(std::uint32_t sector) const;
  void walk();
  void copyStream(DocumentEntry& e);
  void runLogPass(DocumentEntry& e);
  Ref entrySlot(std::uint32_t index) const { return entryTable_ + 4 * std::size_t{index}; }

  Session& session_;
  EmbeddedFileSystem* fs_ = nullptr;
  FileHandle handle_;
  int mode_ = 2;  // 0 file, 1 template, 2 inert
  DocumentSource* source_ = nullptr;
  std::uint32_t inputSize_ = 0;
  const DocumentJob* job_ = nullptr;
  bool withoutInput_ = false;
  // Header fields.
  std::uint16_t sectorShift_ = 9;
  std::uint16_t miniShift_ = 6;
  std::uint32_t fatSectors_ = 0;
  std::uint32_t firstDirectory_ = kEndOfChain;
  std::uint32_t miniCutoff_ = kMiniStreamCutoff;
  std::uint32_t firstMiniFat_ = kEndOfChain;
  std::uint32_t miniFatSectors_ = 0;
  std::uint32_t firstDifat_ = kEndOfChain;
  std::uint32_t difatSectors_ = 0;
  std::uint8_t header_[kSectorSize] = {};
  // Tables in engine memory.
  Ref fat_ = 0;
  std::uint32_t fatEntries_ = 0;
  Ref miniFat_ = 0;
  std::uint32_t miniFatEntries_ = 0;
  Ref directory_ = 0;
  std::uint32_t directorySectors_ = 0;
  ContentBuffer miniStream_;
  Ref entryTable_ = 0;  // one engine address per directory index, 0 = none
  std::uint32_t entryCount_ = 0;
  std::uint32_t mainEntry_ = kNoEntry;
};

// Creates the document object in the session's paged store (its output
// starts with the 512-byte header slot) and reads the named file (read-only),
// or with name == nullptr the job's template; nullptr on failure with the
// session's error cell set. kEnrollInfo falls back to its template when the
// named file is missing.
std::unique_ptr<Document> openDocument(Session& session, EmbeddedFileSystem& fs, const char16_t* name, const DocumentJob& job);
// Writes the output compound file into the output region; kErrNoDirectory
// when the document has no entries.
void finalizeDocument(Document& document);

// Hands the content of one stream (path like "/Workbook") of the named
// compound file to handler, for a report that carries an earlier output of
// the same batch forward. false when the file is no compound file or lacks
// the stream (the error cell untouched then); a damaged file sets the error.
bool readEarlierStream(Session& session, EmbeddedFileSystem& fs, const char16_t* name, const char16_t* path, ChunkHandler& handler);

}  // namespace engine
