// SPDX-License-Identifier: GPL-3.0-or-later
// External sort of (64-bit key, 32-bit item) entries through temporary files.
//
// Call order: begin (creates the run file) -> add* -> finish -> (seek | rewind)
// -> next* -> close. close may come at any point and deletes every file.
//
// add collects entries in the caller's memory; each time it is full the
// entries are sorted and written to the run file as one run. finish merges
// the runs, up to 256 at a time and over as many passes as it takes, into
// one sorted file and builds index levels over it: level 1 holds the key of
// every 256th entry, level 2 every 256th key of level 1, and so on until a
// level has at most 256 keys. seek(key) descends the levels to the first
// entry not below the key, reading one 256-key block per level; next then
// hands the entries back in blocks of at most 32. Entries with equal keys
// keep no particular order. Failures go to the session's error cell.
#pragma once

#include <cstdint>

#include "engine/host/temp_file.h"

namespace engine {

struct SortEntry {
  std::uint64_t key;
  std::uint32_t item;
};

class ExternalSort {
 public:
  static constexpr std::uint32_t kBlockEntries = 32;
  static constexpr std::uint32_t kFanIn = 256;
  static constexpr std::uint32_t kMaxLevels = 6;

  // Its temporary files and failures are the session's.
  explicit ExternalSort(Session& session) : session_(session) {}
  ExternalSort(const ExternalSort&) = delete;
  ExternalSort& operator=(const ExternalSort&) = delete;
  ~ExternalSort() { close(); }

  // memory must hold at least 3 * 32 entries of 12 bytes (a merge needs two
  // input blocks and one output block).
  void begin(EmbeddedFileSystem& fs, void* memory, std::uint32_t memorySize);
  void add(std::uint64_t key, std::uint32_t item);
  void finish();
  std::uint64_t count() const { return count_; }

  void rewind() { position_ = 0; }
  void seek(std::uint64_t key);
  // Up to min(max, 32) entries from the current position; 0 at the end.
  std::uint32_t next(SortEntry* out, std::uint32_t max);

  void close();
  bool isOpen() const { return runs_.isOpen(); }

 private:
  struct Packed;
  Packed* memory() const;
  void flushRun();
  void mergePass(TempFile& from, TempFile& to, std::uint64_t runLength);
  bool readAt(TempFile& file, std::uint64_t position, void* buffer, std::uint32_t bytes);
  bool writeAt(TempFile& file, std::uint64_t position, const void* buffer, std::uint32_t bytes);
  void buildIndex();

  Session& session_;
  EmbeddedFileSystem* fs_ = nullptr;
  void* memory_ = nullptr;
  std::uint32_t capacity_ = 0;  // entries the memory holds
  std::uint32_t buffered_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t runEntries_ = 0;  // entries written to the run file
  TempFile runs_;
  TempFile merged_;
  TempFile index_;
  TempFile* sorted_ = nullptr;
  bool finished_ = false;
  std::uint32_t levels_ = 0;
  std::uint64_t levelStart_[kMaxLevels] = {};  // in keys, inside the index file
  std::uint64_t levelCount_[kMaxLevels] = {};
  std::uint64_t position_ = 0;
};

}  // namespace engine
