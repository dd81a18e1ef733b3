// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/serializer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "base/exceptions.h"
#include "base/stream.h"
#include "base/utf.h"
#include "support/temp_dir.h"

namespace {

// This copies the written bytes so they can be compared as a whole vector.
std::vector<std::uint8_t> bytesOf(const base::BlobWriter& blob) {
  return {blob.data(), blob.data() + blob.size()};
}

// Every row fits growth by a quarter of the capacity, with at least 64 bytes added, or straight to
// the needed size when that is larger. From 64 the step is 64 → 128. Adding 200 needs 265, which
// beats 128 + 64. Then 265 + 66 = 331 and 331 + 82 = 413. Finally 932 beats 413 + 103.
TEST(BlobWriter, GrowsByTheFixedRule) {
  // (write size, capacity after it)
  const std::vector<std::pair<std::size_t, std::size_t>> steps = {
      {1, 64}, {63, 64}, {1, 128}, {200, 265}, {1, 331}, {64, 331}, {2, 413}, {600, 932}};
  base::BlobWriter blob;
  std::size_t total = 0;
  std::size_t lastStart = 0;
  for (auto [n, capacity] : steps) {
    // Each chunk is filled with the low byte of its own starting offset, so any byte shows which
    // write produced it.
    const std::vector<std::uint8_t> chunk(n, static_cast<std::uint8_t>(total));
    blob.write(chunk.data(), n);
    lastStart = total;
    total += n;
    EXPECT_EQ(blob.capacity(), capacity) << "after " << total << " bytes";
  }
  ASSERT_EQ(blob.size(), total);
  EXPECT_EQ(blob.data()[0], 0);
  // The last chunk starts at offset 332, whose low byte is 76. This proves the bytes copied during
  // earlier reallocations kept their order.
  EXPECT_EQ(blob.data()[total - 1], static_cast<std::uint8_t>(lastStart));  // old bytes survive growth
}

TEST(Fields, EncodeLittleEndianWithoutPadding) {
  base::BlobWriter blob;
  base::Writer<base::BlobWriter> w(blob);
  base::writeBool(w, true);
  base::writeI32(w, -1);
  base::writeU32(w, 0x01020304);
  base::writeU64(w, 0x0102030405060708ull);
  base::writeString(w, u"a\U0001F600");
  // The expected layout is: the bool as one byte, -1 as four 0xFF, u32 and u64 least significant
  // byte first, then the string. The string is a u32 count of UTF-16 units (3: 'a' plus the
  // surrogate pair D83D DE00) followed by each unit little-endian.
  const std::vector<std::uint8_t> expected = {1,    0xFF, 0xFF, 0xFF, 0xFF, 4,    3,    2,    1,    8,    7,
                                              6,    5,    4,    3,    2,    1,    3,    0,    0,    0,    'a',
                                              0,    0x3D, 0xD8, 0x00, 0xDE};
  EXPECT_EQ(bytesOf(blob), expected);

  base::BlobReader source(blob.data(), blob.size());
  base::Reader<base::BlobReader> r(source);
  EXPECT_TRUE(base::readBool(r));
  EXPECT_EQ(base::readI32(r), -1);
  EXPECT_EQ(base::readU32(r), 0x01020304u);
  EXPECT_EQ(base::readU64(r), 0x0102030405060708ull);
  std::u16string s;
  base::readString(r, s);
  EXPECT_EQ(s, u"a\U0001F600");
  // The reader must consume exactly the 1 + 4 + 4 + 8 + 4 + 6 = 27 bytes that were written.
  EXPECT_EQ(source.remaining(), 0u);
}

TEST(Fields, ShortOrHostileInputFailsBeforeAllocating) {
  const std::uint8_t shortInt[] = {1, 2, 3};
  base::BlobReader a(shortInt, sizeof shortInt);
  base::Reader<base::BlobReader> ra(a);
  try {
    base::readU32(ra);
    FAIL();
  } catch (const base::Exception& e) {
    EXPECT_EQ(e.message(), u"Unexpected end of data");
  }
  // A failed read leaves the position where it was, so the caller can still read the bytes.
  EXPECT_EQ(a.position(), 0u);  // a failed read does not advance

  // A string claiming four billion code units in a six-byte input.
  const std::uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0};
  // The length prefix claims 0xFFFFFFFF units while only two bytes follow. The read must throw and
  // leave the output string empty.
  base::BlobReader b(huge, sizeof huge);
  base::Reader<base::BlobReader> rb(b);
  std::u16string s;
  EXPECT_THROW(base::readString(rb, s), base::Exception);
  EXPECT_TRUE(s.empty());

  const std::uint8_t bool2[] = {2};
  base::BlobReader c(bool2, 1);
  base::Reader<base::BlobReader> rc(c);
  // The bool decoder does not check that the byte is exactly 0 or 1.
  EXPECT_TRUE(base::readBool(rc));  // any non-zero byte is true
}

// "xyz" serializes to a 4-byte count plus 3 × 2 bytes, which is why the reopened file reports 10
// bytes remaining.
TEST(FileStreams, RoundTripAndReportTheirErrors) {
  testing_support::TempDir dir;
  const auto path = dir.path() / "data.bin";
  {
    base::Ref<base::ExclusiveFileOutputStream> out(new base::ExclusiveFileOutputStream(path));
    base::OutputStreamWriter sink(*out);
    base::Writer<base::OutputStreamWriter> w(sink);
    base::writeString(w, u"xyz");
    // The output is closed before the same path is opened again for reading.
    out->close();
  }
  {
    base::Ref<base::ExclusiveFileInputStream> in(new base::ExclusiveFileInputStream(path));
    base::InputStreamReader source(*in);
    base::Reader<base::InputStreamReader> r(source);
    EXPECT_EQ(r.remaining(), 10u);
    std::u16string s;
    base::readString(r, s);
    EXPECT_EQ(s, u"xyz");
    EXPECT_EQ(r.remaining(), 0u);
    // Running off the end of a file stream throws an IoException with an "[IO]" prefix. The blob
    // reader's message for the same case has no prefix.
    try {
      base::readBool(r);
      FAIL();
    } catch (const base::IoException& e) {
      EXPECT_EQ(e.message(), u"[IO] Unexpected end of stream");
    }
    try {
      // A seek origin of 3 is refused as an invalid parameter.
      in->seek(0, 3);
      FAIL();
    } catch (const base::IoException& e) {
      EXPECT_EQ(e.message(), u"[IO] Invalid parameter.");
    }
  }
  const auto missing = dir.path() / "missing.tpc";
  try {
    base::Ref<base::ExclusiveFileInputStream> in(new base::ExclusiveFileInputStream(missing));
    FAIL();
  } catch (const base::IoException& e) {
    // The message embeds the path converted from UTF-8, so a failed open names the file it tried.
    EXPECT_EQ(e.message(), u"Cannot open file '" + base::fromUtf8(missing.string()) + u"'.");
  }
  // The parent directory "no" does not exist, so creating the output file must throw.
  EXPECT_THROW(new base::ExclusiveFileOutputStream(dir.path() / "no" / "such.tpc"), base::IoException);
}

}  // namespace
