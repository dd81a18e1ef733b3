// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's flat in-memory file store.
//
// Files are lists of zero-filled 4096-byte blocks under a case-folded name
// (ASCII letters only, as the C library folds them). A file may be allowed
// to spill: once it grows past its limit its bytes move to an unnamed
// temporary file on disk (the C library's tmpfile: private to this process
// and gone when it ends), so the engine's page files of a large workbook
// take disk space and not memory. Handles count the opens
// of their file; a file with open handles cannot be deleted. Results follow
// the engine's small-integer convention: 0 success, 255 missing or busy,
// -1 for an operation that the handle does not allow.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

constexpr std::uint32_t kFileBlockSize = 4096;
// A file never grows past this, so a wild position cannot exhaust memory.
constexpr std::uint32_t kMaxFileSize = 0x7FFFF000;

constexpr int kFileMissing = 255;
constexpr int kModeRead = 'r';
constexpr int kModeWrite = 'w';

class VirtualFile {
 public:
  std::uint32_t size() const { return size_; }
  int openCount() const { return openCount_; }
  // Sets the size, allocating or dropping blocks and zeroing the tail of the
  // last block; returns the new size (the old one when it is too large).
  std::uint32_t resize(std::uint32_t size);
  // Bytes copied: fewer than asked past the end, or when the disk failed.
  std::uint32_t readAt(std::uint32_t position, void* buffer, std::uint32_t length) const;
  // Within the size; false when the disk failed.
  bool writeAt(std::uint32_t position, const void* buffer, std::uint32_t length);
  // The in-memory blocks; empty once the file is on disk.
  const std::vector<std::unique_ptr<std::uint8_t[]>>& blocks() const { return blocks_; }

  // Lets the file move to disk when it grows past limit bytes. Where no
  // temporary file can be made it stays in memory.
  void spillPast(std::uint32_t limit) { spillLimit_ = limit; }
  bool onDisk() const { return disk_ != nullptr; }

 private:
  friend class EmbeddedFileSystem;
  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  void spill();
  bool diskSeek(std::uint32_t position, bool forWriting) const;
  bool diskWrite(std::uint32_t position, const void* buffer, std::uint32_t length);

  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint32_t size_ = 0;
  int openCount_ = 0;
  std::uint32_t spillLimit_ = 0;  // 0: never
  std::unique_ptr<std::FILE, CloseFile> disk_;
  // Bytes of the disk file that hold data; the rest of the size reads as
  // zeros, so growing the file costs no disk writes.
  std::uint32_t stored_ = 0;
  // Where the disk file stands and whether it last wrote: a sequential
  // access of the same kind needs no seek, so the stream's buffer holds.
  mutable std::uint32_t diskAt_ = 0;
  mutable bool diskWriting_ = false;
  mutable bool diskValid_ = false;
};

struct FileHandle {
  std::shared_ptr<VirtualFile> file;
  std::uint32_t position = 0;
  bool writable = false;
  bool isOpen() const { return file != nullptr; }
};

class EmbeddedFileSystem {
 public:
  int open(FileHandle& handle, std::u16string_view name, int mode);
  void close(FileHandle& handle);
  // Count of bytes copied (0 at the end of the file); -1 on a closed handle.
  std::int32_t read(FileHandle& handle, std::uint32_t length, void* buffer);
  // length, or -1 when the handle is not writable or the file would grow too
  // large; 0 when the disk under a spilled file failed.
  std::int32_t write(FileHandle& handle, std::uint32_t length, const void* buffer);
  int seek(FileHandle& handle, std::uint32_t position);
  std::uint32_t resize(VirtualFile& file, std::uint32_t size) { return file.resize(size); }
  int remove(std::u16string_view name);
  // Moves the finished output "xlspage2" to "work_file".
  int renameOutput();

  bool exists(std::u16string_view name) const;
  std::shared_ptr<VirtualFile> find(std::u16string_view name) const;
  std::vector<std::u16string> names() const;

  // Caller side: a file filled from a stream in 4096-byte reads, and a file
  // written back as whole 4096-byte blocks (the last one zero-padded).
  bool loadFromStream(std::u16string_view name, std::istream& in);
  bool saveToStream(std::u16string_view name, std::ostream& out) const;
  // Caller side conveniences for placing and taking "work_file".
  void put(std::u16string_view name, const void* data, std::size_t size);
  std::vector<std::uint8_t> contents(std::u16string_view name) const;

 private:
  static std::u16string key(std::u16string_view name);
  std::map<std::u16string, std::shared_ptr<VirtualFile>> files_;
};

}  // namespace engine
