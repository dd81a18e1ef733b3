// The engine's flat in-memory file store.
//
// Files are lists of zero-filled 4096-byte blocks under a case-folded name
// (ASCII letters only, as the C library folds them). Handles count the opens
// of their file; a file with open handles cannot be deleted. Results follow
// the engine's small-integer convention: 0 success, 255 missing or busy,
// -1 for an operation that the handle does not allow.
#pragma once

#include <cstdint>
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
  std::uint32_t readAt(std::uint32_t position, void* buffer, std::uint32_t length) const;
  void writeAt(std::uint32_t position, const void* buffer, std::uint32_t length);
  const std::vector<std::unique_ptr<std::uint8_t[]>>& blocks() const { return blocks_; }

 private:
  friend class EmbeddedFileSystem;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint32_t size_ = 0;
  int openCount_ = 0;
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
  // length, or -1 when the handle is not writable or the file would grow too large.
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
  // written back as whole 4096-byte blocks.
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
