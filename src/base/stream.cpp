// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/stream.h"

#include "base/exceptions.h"
#include "base/format.h"
#include "base/utf.h"

namespace base {

namespace {

// Maps the SeekOrigin values to the C library's whence codes, and raises on any other origin
// without seeking. On success it returns ftell's new position, so a seek of 0 from kSeekEnd yields
// the file's size; a failed fseek gives -1.
std::int64_t seekFile(std::FILE* file, std::int64_t offset, int origin) {
  int whence = SEEK_SET;
  switch (origin) {
    case kSeekBegin:
      whence = SEEK_SET;
      break;
    case kSeekCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      throw IoException(u"[IO] Invalid parameter.");
  }
  if (std::fseek(file, static_cast<long>(offset), whence) != 0) return -1;
  return std::ftell(file);
}

// Returns the exception rather than throwing it, so each constructor throws it itself; the path's
// narrow form is read as UTF-8, so bytes that are not UTF-8 appear as U+FFFD.
IoException cannotOpen(const std::filesystem::path& path) {
  return IoException(Format(u"Cannot open file '{0}'.", fromUtf8(path.string())));
}

}  // namespace

ExclusiveFileInputStream::ExclusiveFileInputStream(const std::filesystem::path& path)
    : file_(std::fopen(path.c_str(), "rb")) {
  if (file_ == nullptr) throw cannotOpen(path);
}

ExclusiveFileInputStream::~ExclusiveFileInputStream() { std::fclose(file_); }

std::int64_t ExclusiveFileInputStream::seek(std::int64_t offset, int origin) {
  return seekFile(file_, offset, origin);
}

std::size_t ExclusiveFileInputStream::read(void* buffer, std::size_t count) {
  return std::fread(buffer, 1, count, file_);
}

ExclusiveFileOutputStream::ExclusiveFileOutputStream(const std::filesystem::path& path)
    : file_(std::fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) throw cannotOpen(path);
}

// close() leaves file_ null, so the destructor closes only a file that close() has not, and it
// reports no error.
ExclusiveFileOutputStream::~ExclusiveFileOutputStream() {
  if (file_ != nullptr) std::fclose(file_);
}

std::int64_t ExclusiveFileOutputStream::seek(std::int64_t offset, int origin) {
  return seekFile(file_, offset, origin);
}

std::size_t ExclusiveFileOutputStream::write(const void* buffer, std::size_t count) {
  if (file_ == nullptr) return 0;
  return std::fwrite(buffer, 1, count, file_);
}

// fclose runs even when the flush fails, and file_ is cleared before the throw, so a second
// close() or the destructor does nothing.
void ExclusiveFileOutputStream::close() {
  if (file_ == nullptr) return;
  const bool flushed = std::fflush(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) throw IoException(u"[IO] Unexpected end of stream");
}

}  // namespace base
