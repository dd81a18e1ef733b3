/*
 * An in-memory file store whose names are keyed with A-Z folded to lowercase. Each VirtualFile
 * keeps its bytes in kFileBlockSize blocks, and a FileHandle holds a shared pointer to the file, a
 * position and a write flag. open, read, write, seek and close work through handles, while put,
 * contents, loadFromStream and saveToStream move whole files. Each open raises a file's openCount_
 * and close lowers it; remove and renameOutput refuse a file while it is open. No path lets a file
 * grow beyond kMaxFileSize.
 */
#include "engine/embedded_file_system.h"

#include <algorithm>
#include <cstring>

namespace engine {

// A size above kMaxFileSize is refused and the old size is returned. Blocks from make_unique of an
// array start zeroed, and shrinking zeroes the tail of the kept last block, so bytes past the end
// read as zero after a later grow.
std::uint32_t VirtualFile::resize(std::uint32_t size) {
  if (size > kMaxFileSize) return size_;
  const std::size_t blocks = (std::size_t{size} + kFileBlockSize - 1) / kFileBlockSize;
  while (blocks_.size() > blocks) blocks_.pop_back();
  while (blocks_.size() < blocks) blocks_.push_back(std::make_unique<std::uint8_t[]>(kFileBlockSize));
  if (size < size_ && size % kFileBlockSize != 0) {
    std::uint8_t* last = blocks_.back().get();
    const std::uint32_t used = size % kFileBlockSize;
    std::memset(last + used, 0, kFileBlockSize - used);
  }
  size_ = size;
  return size_;
}

std::uint32_t VirtualFile::readAt(std::uint32_t position, void* buffer, std::uint32_t length) const {
  // Reads stop at the file's size, and the return value is the number of bytes actually copied.
  if (position >= size_) return 0;
  length = std::min(length, size_ - position);
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t at = position + done;
    const std::uint32_t offset = at % kFileBlockSize;
    const std::uint32_t n = std::min(length - done, kFileBlockSize - offset);
    std::memcpy(out + done, blocks_[at / kFileBlockSize].get() + offset, n);
    done += n;
  }
  return length;
}

// Never grows the file: the caller must have resized it to position + length first, as write and
// put do.
void VirtualFile::writeAt(std::uint32_t position, const void* buffer, std::uint32_t length) {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t at = position + done;
    const std::uint32_t offset = at % kFileBlockSize;
    const std::uint32_t n = std::min(length - done, kFileBlockSize - offset);
    std::memcpy(blocks_[at / kFileBlockSize].get() + offset, in + done, n);
    done += n;
  }
}

// Only A-Z are folded, so names differing in other characters stay distinct.
std::u16string EmbeddedFileSystem::key(std::u16string_view name) {
  std::u16string k(name);
  for (char16_t& c : k)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return k;
}

int EmbeddedFileSystem::open(FileHandle& handle, std::u16string_view name, int mode) {
  // Write mode creates a missing file empty but opens an existing one with its contents kept and
  // the position at 0; any other mode fails.
  if (mode != kModeRead && mode != kModeWrite) return kFileMissing;
  const std::u16string k = key(name);
  auto it = files_.find(k);
  if (it == files_.end()) {
    if (mode != kModeWrite) return kFileMissing;
    it = files_.insert_or_assign(k, std::make_shared<VirtualFile>()).first;
  }
  handle.file = it->second;
  handle.position = 0;
  handle.writable = mode == kModeWrite;
  ++handle.file->openCount_;
  return 0;
}

// Closing an empty handle only resets it; the handle drops its share of the file either way.
void EmbeddedFileSystem::close(FileHandle& handle) {
  if (handle.file) --handle.file->openCount_;
  handle = FileHandle{};
}

std::int32_t EmbeddedFileSystem::read(FileHandle& handle, std::uint32_t length, void* buffer) {
  if (!handle.file) return -1;
  const std::uint32_t n = handle.file->readAt(handle.position, buffer, length);
  handle.position += n;
  return static_cast<std::int32_t>(n);
}

std::int32_t EmbeddedFileSystem::write(FileHandle& handle, std::uint32_t length, const void* buffer) {
  if (!handle.file || !handle.writable) return -1;
  // The check is written as position > max - length so the 32-bit sum cannot wrap.
  if (length > kMaxFileSize || handle.position > kMaxFileSize - length) return -1;
  const std::uint32_t end = handle.position + length;
  // The file grows before writeAt runs so the blocks for the new range exist.
  if (end > handle.file->size()) handle.file->resize(end);
  handle.file->writeAt(handle.position, buffer, length);
  handle.position = end;
  return static_cast<std::int32_t>(length);
}

int EmbeddedFileSystem::seek(FileHandle& handle, std::uint32_t position) {
  if (!handle.file) return -1;
  // Only a writable handle may seek past the end, which grows the file with zeros; a read handle
  // can seek at most to the size.
  if (position > handle.file->size()) {
    if (!handle.writable || position > kMaxFileSize) return -1;
    handle.file->resize(position);
  }
  handle.position = position;
  return 0;
}

int EmbeddedFileSystem::remove(std::u16string_view name) {
  const auto it = files_.find(key(name));
  if (it == files_.end() || it->second->openCount_ != 0) return kFileMissing;
  files_.erase(it);
  return 0;
}

// Moves "xlspage2" to "work_file", replacing any file already under that name. Handles still
// holding the replaced file keep their own shared pointer to it.
int EmbeddedFileSystem::renameOutput() {
  const auto it = files_.find(u"xlspage2");
  if (it == files_.end() || it->second->openCount_ != 0) return kFileMissing;
  auto file = std::move(it->second);
  files_.erase(it);
  files_.insert_or_assign(u"work_file", std::move(file));
  return 0;
}

bool EmbeddedFileSystem::exists(std::u16string_view name) const { return files_.count(key(name)) != 0; }

std::shared_ptr<VirtualFile> EmbeddedFileSystem::find(std::u16string_view name) const {
  const auto it = files_.find(key(name));
  return it == files_.end() ? nullptr : it->second;
}

std::vector<std::u16string> EmbeddedFileSystem::names() const {
  std::vector<std::u16string> result;
  for (const auto& [k, file] : files_) result.push_back(k);
  return result;
}

// If remove refuses because the file is open, open reuses that same file and resize(0) empties it.
// Reading stops on the first short block; a write that would pass kMaxFileSize returns false and
// leaves what was already copied.
bool EmbeddedFileSystem::loadFromStream(std::u16string_view name, std::istream& in) {
  FileHandle handle;
  remove(name);
  if (open(handle, name, kModeWrite) != 0) return false;
  handle.file->resize(0);
  std::uint8_t block[kFileBlockSize];
  bool ok = true;
  for (;;) {
    in.read(reinterpret_cast<char*>(block), kFileBlockSize);
    const auto got = static_cast<std::uint32_t>(in.gcount());
    if (got > 0 && write(handle, got, block) != static_cast<std::int32_t>(got)) {
      ok = false;
      break;
    }
    if (got < kFileBlockSize) break;
  }
  close(handle);
  return ok;
}

// Writes whole blocks, so the stream receives the size rounded up to a multiple of kFileBlockSize,
// with zero bytes past the end.
bool EmbeddedFileSystem::saveToStream(std::u16string_view name, std::ostream& out) const {
  const auto file = find(name);
  if (!file) return false;
  const std::size_t blocks = (std::size_t{file->size()} + kFileBlockSize - 1) / kFileBlockSize;
  for (std::size_t i = 0; i < blocks; ++i)
    out.write(reinterpret_cast<const char*>(file->blocks()[i].get()), kFileBlockSize);
  return static_cast<bool>(out);
}

// Replaces any file of that name and keeps only the first kMaxFileSize bytes; open handles keep
// the old file.
void EmbeddedFileSystem::put(std::u16string_view name, const void* data, std::size_t size) {
  auto file = std::make_shared<VirtualFile>();
  if (size > kMaxFileSize) size = kMaxFileSize;
  file->resize(static_cast<std::uint32_t>(size));
  file->writeAt(0, data, static_cast<std::uint32_t>(size));
  files_.insert_or_assign(key(name), std::move(file));
}

// Returns a copy of the bytes, or an empty vector when no file has that name.
std::vector<std::uint8_t> EmbeddedFileSystem::contents(std::u16string_view name) const {
  const auto file = find(name);
  if (!file) return {};
  std::vector<std::uint8_t> bytes(file->size());
  file->readAt(0, bytes.data(), file->size());
  return bytes;
}

}  // namespace engine
