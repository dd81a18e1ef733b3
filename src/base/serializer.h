// SPDX-License-Identifier: GPL-3.0-or-later
// Byte sinks and sources for the binary form of configuration records, and
// the field encodings on top of them (little-endian, no padding, no tags).
//
// Writer<DynamicSerializerTag> and Reader<DynamicSerializerTag> are the
// abstract interfaces the field functions use; Writer<BlobWriter>,
// Reader<BlobReader>, Writer<OutputStreamWriter> and
// Reader<InputStreamReader> bind them to a memory buffer or a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "base/stream.h"

namespace base {

struct DynamicSerializerTag {};

template <class Impl>
class Writer;
template <class Impl>
class Reader;

template <>
class Writer<DynamicSerializerTag> {
 public:
  virtual ~Writer() = default;
  // Transfers exactly count bytes or raises.
  virtual void write(const void* bytes, std::size_t count) = 0;
};

template <>
class Reader<DynamicSerializerTag> {
 public:
  virtual ~Reader() = default;
  // Fills exactly count bytes or raises.
  virtual void read(void* bytes, std::size_t count) = 0;
  // How many bytes are still to come, when the source knows; readers use it
  // to refuse element counts that the input cannot possibly hold.
  virtual std::uint64_t remaining() { return std::numeric_limits<std::uint64_t>::max(); }
};

// A growable byte buffer. Growth when a write needs more than the capacity:
// old capacity + max(needed - capacity, 64 below 256 bytes, else capacity/4).
class BlobWriter {
 public:
  void write(const void* bytes, std::size_t count);
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return length_; }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

// Reads a caller-owned buffer from the front; raises base::Exception
// "Unexpected end of data" when fewer bytes remain than asked for.
class BlobReader {
 public:
  BlobReader(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
  void read(void* bytes, std::size_t count);
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return size_ - position_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Writes to an output stream; raises base::IoException
// "[IO] Unexpected end of stream" when the stream takes fewer bytes.
class OutputStreamWriter {
 public:
  explicit OutputStreamWriter(OutputStream& stream) : stream_(stream) {}
  void write(const void* bytes, std::size_t count);

 private:
  OutputStream& stream_;
};

// Reads from an input stream; raises base::IoException
// "[IO] Unexpected end of stream" when the stream delivers fewer bytes.
class InputStreamReader {
 public:
  explicit InputStreamReader(InputStream& stream) : stream_(stream) {}
  void read(void* bytes, std::size_t count);
  // Bytes between the stream's position and its end (seekable streams).
  std::uint64_t remaining();

 private:
  InputStream& stream_;
};

template <class Impl>
class Writer : public Writer<DynamicSerializerTag> {
 public:
  explicit Writer(Impl& impl) : impl_(impl) {}
  void write(const void* bytes, std::size_t count) override { impl_.write(bytes, count); }

 private:
  Impl& impl_;
};

template <class Impl>
class Reader : public Reader<DynamicSerializerTag> {
 public:
  explicit Reader(Impl& impl) : impl_(impl) {}
  void read(void* bytes, std::size_t count) override { impl_.read(bytes, count); }
  std::uint64_t remaining() override { return impl_.remaining(); }

 private:
  Impl& impl_;
};

using AnyWriter = Writer<DynamicSerializerTag>;
using AnyReader = Reader<DynamicSerializerTag>;

// Field encodings.
void writeBool(AnyWriter& w, bool value);
void writeU32(AnyWriter& w, std::uint32_t value);
void writeI32(AnyWriter& w, std::int32_t value);
void writeU64(AnyWriter& w, std::uint64_t value);
void writeU16(AnyWriter& w, std::uint16_t value);
void writeString(AnyWriter& w, const std::u16string& value);

bool readBool(AnyReader& r);
std::uint32_t readU32(AnyReader& r);
std::int32_t readI32(AnyReader& r);
std::uint64_t readU64(AnyReader& r);
std::uint16_t readU16(AnyReader& r);
void readString(AnyReader& r, std::u16string& value);

// Reads a vector or string element count and refuses one whose elements,
// at minElementBytes each, cannot fit in what remains of the input, so that
// a hostile count never makes the reader allocate. Raises base::Exception
// "Unexpected end of data".
std::uint32_t readCount(AnyReader& r, std::size_t minElementBytes);

}  // namespace base
