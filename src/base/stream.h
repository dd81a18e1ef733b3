// SPDX-License-Identifier: GPL-3.0-or-later
// Reference-counted byte streams over files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace base {

// Intrusive reference count starting at 1; release() deletes at zero.
class RefCount {
 public:
  RefCount() = default;
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;
  void addRef() { ++count_; }
  void release() {
    if (--count_ == 0) delete this;
  }

 protected:
  virtual ~RefCount() = default;

 private:
  long count_ = 1;
};

enum SeekOrigin : int { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };

class InputStream : public RefCount {
 public:
  // Returns the new position; an unknown origin raises base::IoException
  // "[IO] Invalid parameter.".
  virtual std::int64_t seek(std::int64_t offset, int origin) = 0;
  // Returns the bytes read; 0 at the end or on a system error.
  virtual std::size_t read(void* buffer, std::size_t count) = 0;
};

class OutputStream : public RefCount {
 public:
  virtual std::int64_t seek(std::int64_t offset, int origin) = 0;
  // Returns the bytes written; fewer than count (0) on a system error.
  virtual std::size_t write(const void* buffer, std::size_t count) = 0;
};

// Opens an existing file for reading; raises base::IoException
// "Cannot open file '{0}'." with the path.
class ExclusiveFileInputStream : public InputStream {
 public:
  explicit ExclusiveFileInputStream(const std::filesystem::path& path);
  std::int64_t seek(std::int64_t offset, int origin) override;
  std::size_t read(void* buffer, std::size_t count) override;

 protected:
  ~ExclusiveFileInputStream() override;

 private:
  std::FILE* file_;
};

// Creates or empties the file for writing; raises base::IoException
// "Cannot open file '{0}'." with the path. Data reaches the file by
// close(), which raises base::IoException "[IO] Unexpected end of stream"
// when the last bytes cannot be written.
class ExclusiveFileOutputStream : public OutputStream {
 public:
  explicit ExclusiveFileOutputStream(const std::filesystem::path& path);
  std::int64_t seek(std::int64_t offset, int origin) override;
  std::size_t write(const void* buffer, std::size_t count) override;
  void close();

 protected:
  ~ExclusiveFileOutputStream() override;

 private:
  std::FILE* file_;
};

// Holds one reference for a scope.
template <class T>
class Ref {
 public:
  explicit Ref(T* object) : object_(object) {}
  ~Ref() {
    if (object_ != nullptr) object_->release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }

 private:
  T* object_;
};

}  // namespace base
