// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/serializer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/exceptions.h"

namespace base {

void BlobWriter::write(const void* bytes, std::size_t count) {
  if (count == 0) return;
  if (count > capacity_ - length_) {
    const std::size_t needed = length_ + count;
    // A sum smaller than length_ means length_ + count wrapped around size_t.
    if (needed < length_) throw std::bad_alloc();
    // Grows by at least the shortfall, otherwise by 64 bytes below a capacity of 256 and by a
    // quarter of the capacity above it. For example, capacity 1000, length 990 and count 20 give a
    // step of max(10, 250) = 250, so the new capacity is 1250.
    const std::size_t step = std::max(needed - capacity_, capacity_ < 256 ? std::size_t{64} : capacity_ / 4);
    const std::size_t newCapacity = capacity_ + step;
    auto grown = std::make_unique<std::uint8_t[]>(newCapacity);
    if (length_ != 0) std::memcpy(grown.get(), data_.get(), length_);
    data_ = std::move(grown);
    capacity_ = newCapacity;
  }
  std::memcpy(data_.get() + length_, bytes, count);
  length_ += count;
}

void BlobReader::read(void* bytes, std::size_t count) {
  // Comparing against size_ - position_ rather than position_ + count avoids wrapping. This relies
  // on position_ never passing size_.
  if (count > size_ - position_) throw Exception(u"Unexpected end of data");
  if (count != 0) std::memcpy(bytes, data_ + position_, count);
  position_ += count;
}

void OutputStreamWriter::write(const void* bytes, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (count > 0) {
    // The stream may accept only part of the bytes, so the loop repeats. A result of 0 means no
    // further progress is possible.
    const std::size_t n = stream_.write(p, count);
    if (n == 0) throw IoException(u"[IO] Unexpected end of stream");
    p += n;
    count -= n;
  }
}

void InputStreamReader::read(void* bytes, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(bytes);
  while (count > 0) {
    // Partial reads repeat until count is met. A result of 0 ends the data before the value is
    // complete.
    const std::size_t n = stream_.read(p, count);
    if (n == 0) throw IoException(u"[IO] Unexpected end of stream");
    p += n;
    count -= n;
  }
}

std::uint64_t InputStreamReader::remaining() {
  // Measures up to the end of the stream, then seeks back to `here`, so the read position is
  // unchanged afterwards. A failed seek (negative here) or an end before here yields 0.
  const std::int64_t here = stream_.seek(0, kSeekCurrent);
  const std::int64_t end = stream_.seek(0, kSeekEnd);
  stream_.seek(here, kSeekBegin);
  if (here < 0 || end < here) return 0;
  return static_cast<std::uint64_t>(end - here);
}

namespace {

template <class T>
void writeLittle(AnyWriter& w, T value) {
  std::uint8_t bytes[sizeof(T)];
  // Writes the least significant byte first, whatever the host's byte order.
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  w.write(bytes, sizeof(T));
}

template <class T>
T readLittle(AnyReader& r) {
  std::uint8_t bytes[sizeof(T)];
  r.read(bytes, sizeof(T));
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  return value;
}

}  // namespace

void writeBool(AnyWriter& w, bool value) {
  const std::uint8_t b = value ? 1 : 0;
  w.write(&b, 1);
}
void writeU16(AnyWriter& w, std::uint16_t value) { writeLittle(w, value); }
void writeU32(AnyWriter& w, std::uint32_t value) { writeLittle(w, value); }
// Stores the two's-complement bits, which readI32 casts back unchanged.
void writeI32(AnyWriter& w, std::int32_t value) { writeLittle(w, static_cast<std::uint32_t>(value)); }
void writeU64(AnyWriter& w, std::uint64_t value) { writeLittle(w, value); }

// A 32-bit count of UTF-16 code units comes first, followed by each unit as 2 little-endian bytes.
void writeString(AnyWriter& w, const std::u16string& value) {
  writeU32(w, static_cast<std::uint32_t>(value.size()));
  for (char16_t c : value) writeU16(w, static_cast<std::uint16_t>(c));
}

bool readBool(AnyReader& r) {
  std::uint8_t b = 0;
  r.read(&b, 1);
  return b != 0;
}
std::uint16_t readU16(AnyReader& r) { return readLittle<std::uint16_t>(r); }
std::uint32_t readU32(AnyReader& r) { return readLittle<std::uint32_t>(r); }
std::int32_t readI32(AnyReader& r) { return static_cast<std::int32_t>(readLittle<std::uint32_t>(r)); }
std::uint64_t readU64(AnyReader& r) { return readLittle<std::uint64_t>(r); }

// Rejects a count whose elements could not fit in the remaining bytes before callers allocate for
// it. For example, 1000 strings of at least 2 bytes with 100 bytes left throws. A minElementBytes
// of 0 skips the check.
std::uint32_t readCount(AnyReader& r, std::size_t minElementBytes) {
  const std::uint32_t count = readU32(r);
  if (minElementBytes != 0 && static_cast<std::uint64_t>(count) * minElementBytes > r.remaining())
    throw Exception(u"Unexpected end of data");
  return count;
}

void readString(AnyReader& r, std::u16string& value) {
  // Each unit takes 2 bytes, so readCount keeps the resize within what the remaining data can
  // fill.
  const std::uint32_t count = readCount(r, 2);
  value.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) value[i] = static_cast<char16_t>(readU16(r));
}

}  // namespace base
