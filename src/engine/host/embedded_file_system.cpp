// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/embedded_file_system.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

// The disk stream's buffer: sequential page writes go out a few pages at a
// time, and a page read at random brings in little more than itself.
constexpr std::size_t kDiskBuffer = 4 * kFileBlockSize;

}  // namespace

std::uint32_t VirtualFile::resize(std::uint32_t size) {
  // A size above kMaxFileSize is refused and the old size is returned. Growing past a nonzero
  // spill limit first moves the file to a temporary disk file.
  if (size > kMaxFileSize) return size_;
  if (!disk_ && spillLimit_ != 0 && size > spillLimit_) spill();
  if (disk_) {
    // On disk only the size changes. Trimming stored_ means bytes beyond a shrunken size read as
    // zeros if the file grows again.
    stored_ = std::min(stored_, size);
    size_ = size;
    return size_;
  }
  // In memory, whole blocks are dropped or added; new blocks are value-initialized, so they start
  // out as zeros.
  const std::size_t blocks = (std::size_t{size} + kFileBlockSize - 1) / kFileBlockSize;
  while (blocks_.size() > blocks) blocks_.pop_back();
  while (blocks_.size() < blocks) blocks_.push_back(std::make_unique<std::uint8_t[]>(kFileBlockSize));
  // Shrinking into the middle of a block zeroes the block's tail, so later growth reads zeros
  // rather than old bytes. With blocks of 4096, shrinking to 5000 keeps two blocks and clears the
  // last 3192 bytes of the second.
  if (size < size_ && size % kFileBlockSize != 0) {
    std::uint8_t* last = blocks_.back().get();
    const std::uint32_t used = size % kFileBlockSize;
    std::memset(last + used, 0, kFileBlockSize - used);
  }
  size_ = size;
  return size_;
}

std::uint32_t VirtualFile::readAt(std::uint32_t position, void* buffer, std::uint32_t length) const {
  // Reads are clamped to the file size; a read at or past the end returns 0.
  if (position >= size_) return 0;
  length = std::min(length, size_ - position);
  auto* out = static_cast<std::uint8_t*>(buffer);
  if (disk_) {
    // Only the stored prefix comes from disk; the rest of the request, up to the size, is returned
    // as zeros.
    const std::uint32_t stored = position < stored_ ? std::min(length, stored_ - position) : 0;
    if (stored > 0) {
      if (!diskSeek(position, false)) return 0;
      const std::size_t got = std::fread(out, 1, stored, disk_.get());
      diskAt_ = position + static_cast<std::uint32_t>(got);
      // A short read returns the bytes it obtained and drops the cached position, so the next
      // access seeks again.
      if (got != stored) {
        diskValid_ = false;
        return static_cast<std::uint32_t>(got);
      }
    }
    std::memset(out + stored, 0, length - stored);
    return length;
  }
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t at = position + done;
    const std::uint32_t offset = at % kFileBlockSize;
    const std::uint32_t n = std::min(length - done, kFileBlockSize - offset);
    std::memcpy(out + done, blocks_[at / kFileBlockSize].get() + offset, n);
    done += n;
  }
  return length;
}

bool VirtualFile::writeAt(std::uint32_t position, const void* buffer, std::uint32_t length) {
  if (disk_) return diskWrite(position, buffer, length);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // No bounds check is made: the range must already lie within the file's blocks, which write()
  // ensures by resizing first.
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t at = position + done;
    const std::uint32_t offset = at % kFileBlockSize;
    const std::uint32_t n = std::min(length - done, kFileBlockSize - offset);
    std::memcpy(blocks_[at / kFileBlockSize].get() + offset, in + done, n);
    done += n;
  }
  return true;
}

void VirtualFile::spill() {
  disk_.reset(std::tmpfile());
  // The temporary file is fully buffered with kDiskBuffer bytes. Every block is written to it, the
  // last one only up to size_.
  if (disk_ && std::setvbuf(disk_.get(), nullptr, _IOFBF, kDiskBuffer) == 0) {
    diskValid_ = false;
    stored_ = 0;
    bool ok = true;
    for (std::size_t i = 0; i < blocks_.size() && ok; ++i) {
      const auto at = static_cast<std::uint32_t>(i * kFileBlockSize);
      ok = diskWrite(at, blocks_[i].get(), std::min(kFileBlockSize, size_ - at));
    }
    if (ok) {
      blocks_.clear();
      return;
    }
  }
  // No disk to move to: the file stays in memory, as an unspilled one would.
  disk_.reset();
  stored_ = 0;
  // Clearing spillLimit_ stops later resizes from trying to spill again.
  spillLimit_ = 0;
}

bool VirtualFile::diskSeek(std::uint32_t position, bool forWriting) const {
  // The C library needs a seek between a write and a read in either order.
  if (diskValid_ && diskAt_ == position && diskWriting_ == forWriting) return true;
  // Any other case seeks. A failed seek marks the cached position invalid so that nothing relies
  // on it.
  if (std::fseek(disk_.get(), static_cast<long>(position), SEEK_SET) != 0) {
    diskValid_ = false;
    return false;
  }
  diskAt_ = position;
  diskWriting_ = forWriting;
  diskValid_ = true;
  return true;
}

bool VirtualFile::diskWrite(std::uint32_t position, const void* buffer, std::uint32_t length) {
  static const std::uint8_t zero[kFileBlockSize] = {};
  std::FILE* f = disk_.get();
  // Bytes past what is stored read as zeros, so a gap before the write must
  // become zeros on disk too (the disk file may still hold older bytes there).
  if (position > stored_) {
    if (!diskSeek(stored_, true)) return false;
    while (diskAt_ < position) {
      const std::uint32_t n = std::min(kFileBlockSize, position - diskAt_);
      if (std::fwrite(zero, 1, n, f) != n) {
        diskValid_ = false;
        return false;
      }
      diskAt_ += n;
    }
    stored_ = position;
  }
  if (!diskSeek(position, true)) return false;
  if (std::fwrite(buffer, 1, length, f) != length) {
    diskValid_ = false;
    return false;
  }
  diskAt_ = position + length;
  // stored_ only grows here; a write inside the stored prefix leaves it unchanged.
  stored_ = std::max(stored_, diskAt_);
  return true;
}

std::u16string EmbeddedFileSystem::key(std::u16string_view name) {
  // Only ASCII A to Z are folded, so "Book1" and "BOOK1" name one entry while other letters keep
  // their case.
  std::u16string k(name);
  for (char16_t& c : k)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return k;
}

int EmbeddedFileSystem::open(FileHandle& handle, std::u16string_view name, int mode) {
  // Modes other than read and write are reported as missing. Write mode creates an empty file when
  // none exists but never truncates an existing one.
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
  // Every open counts toward openCount_, which makes remove and renameOutput refuse the file.
  ++handle.file->openCount_;
  return 0;
}

void EmbeddedFileSystem::close(FileHandle& handle) {
  // Drops the handle's reference; an empty handle changes no count.
  if (handle.file) --handle.file->openCount_;
  handle = FileHandle{};
}

std::int32_t EmbeddedFileSystem::read(FileHandle& handle, std::uint32_t length, void* buffer) {
  if (!handle.file) return -1;
  const std::uint32_t n = handle.file->readAt(handle.position, buffer, length);
  // The position advances by the bytes actually read, so at end of file it stays put and 0 is
  // returned.
  handle.position += n;
  return static_cast<std::int32_t>(n);
}

std::int32_t EmbeddedFileSystem::write(FileHandle& handle, std::uint32_t length, const void* buffer) {
  if (!handle.file || !handle.writable) return -1;
  // position is compared with kMaxFileSize - length so that position + length cannot overflow.
  if (length > kMaxFileSize || handle.position > kMaxFileSize - length) return -1;
  const std::uint32_t end = handle.position + length;
  // The file is grown before writing so the in-memory blocks exist. A failed disk write returns 0
  // and leaves the position unchanged.
  if (end > handle.file->size()) handle.file->resize(end);
  if (!handle.file->writeAt(handle.position, buffer, length)) return 0;
  handle.position = end;
  return static_cast<std::int32_t>(length);
}

int EmbeddedFileSystem::seek(FileHandle& handle, std::uint32_t position) {
  if (!handle.file) return -1;
  // Only a writable handle may seek past the end, and doing so zero-extends the file.
  if (position > handle.file->size()) {
    if (!handle.writable || position > kMaxFileSize) return -1;
    handle.file->resize(position);
  }
  handle.position = position;
  return 0;
}

int EmbeddedFileSystem::remove(std::u16string_view name) {
  const auto it = files_.find(key(name));
  // An open file cannot be removed and is reported as missing.
  if (it == files_.end() || it->second->openCount_ != 0) return kFileMissing;
  files_.erase(it);
  return 0;
}

int EmbeddedFileSystem::renameOutput() {
  // Moves the file under one fixed key to another, replacing any file already there; both literals
  // are already lowercase, as key() would produce.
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

bool EmbeddedFileSystem::loadFromStream(std::u16string_view name, std::istream& in) {
  FileHandle handle;
  // Any existing file is removed first. If it is still open, remove fails, open reuses it, and
  // resize(0) truncates it.
  remove(name);
  if (open(handle, name, kModeWrite) != 0) return false;
  handle.file->resize(0);
  std::uint8_t block[kFileBlockSize];
  bool ok = true;
  // Reads block by block until a short read, which marks the end of the stream or an error.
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

bool EmbeddedFileSystem::saveToStream(std::u16string_view name, std::ostream& out) const {
  const auto file = find(name);
  if (!file) return false;
  std::uint8_t block[kFileBlockSize];
  // Every block is written whole, so the stream gets the file size rounded up to a block, with the
  // last block padded with zeros. Writing stops once the stream fails.
  for (std::uint32_t at = 0; at < file->size() && out; at += kFileBlockSize) {
    const std::uint32_t n = std::min(kFileBlockSize, file->size() - at);
    if (file->readAt(at, block, n) != n) return false;
    std::memset(block + n, 0, kFileBlockSize - n);
    out.write(reinterpret_cast<const char*>(block), kFileBlockSize);
  }
  return static_cast<bool>(out);
}

void EmbeddedFileSystem::put(std::u16string_view name, const void* data, std::size_t size) {
  auto file = std::make_shared<VirtualFile>();
  // Oversized data is truncated to kMaxFileSize, and any existing file of that name is replaced.
  if (size > kMaxFileSize) size = kMaxFileSize;
  file->resize(static_cast<std::uint32_t>(size));
  // Example: with 700 bytes already written and a unit of 512, rest is 188, so 324 zero bytes are
  // appended and the length becomes 1024. Nothing is appended when the length is already aligned
  // or the session has failed.
  file->writeAt(0, data, static_cast<std::uint32_t>(size));  // in memory: cannot fail
  files_.insert_or_assign(key(name), std::move(file));
}

std::vector<std::uint8_t> EmbeddedFileSystem::contents(std::u16string_view name) const {
  const auto file = find(name);
  if (!file) return {};
  // Copies the whole file into a vector of its size; an unknown name gives an empty vector.
  std::vector<std::uint8_t> bytes(file->size());
  file->readAt(0, bytes.data(), file->size());
  return bytes;
}

}  // namespace engine
