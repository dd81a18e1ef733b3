// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/formats/biff_records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "engine/errors.h"
#include "engine/session.h"

namespace engine {

namespace {

using base::getU16;
using base::getU32;
using base::putU16;
using base::putU32;

// One record as the reader found it: the 16-bit type and data length from its 4-byte header, and
// data as the absolute offset of the first byte after that header.
struct RecordHeader {
  std::uint16_t type = 0;
  std::uint16_t length = 0;
  std::uint32_t data = 0;  // position of the data in the stream
};

// Reads records from a content buffer.
class RecordReader {
 public:
  // Holds only a reference, so the content buffer must outlive the reader.
  explicit RecordReader(const ContentBuffer& buffer) : buffer_(buffer) {}
  void seek(std::uint32_t position) { position_ = position; }
  std::uint32_t position() const { return position_; }
  // Returns false, without moving, when the session has failed, fewer than 4 bytes remain, or the
  // declared length runs past the buffer. The min() keeps a position seeked past the end from
  // wrapping the unsigned subtraction. Example: buffer length 100, position 96 gives type and
  // length, data = 100, and any nonzero length fails.
  bool next(RecordHeader& r) {
    if (buffer_.session->failed() || buffer_.length - std::min(position_, buffer_.length) < 4) return false;
    std::uint8_t h[4];
    bufferRead(buffer_, position_, h, 4);
    r.type = getU16(h);
    r.length = getU16(h + 2);
    r.data = position_ + 4;
    if (r.length > buffer_.length - r.data) return false;  // a truncated last record ends the stream
    position_ = r.data + r.length;
    return true;
  }
  bool peek(RecordHeader& r) {
    const std::uint32_t keep = position_;
    const bool ok = next(r);
    position_ = keep;
    return ok;
  }
  // The record's data (at most 65535 bytes).
  const std::uint8_t* data(const RecordHeader& r) {
    scratch_.resize(r.length);
    if (r.length > 0) bufferRead(buffer_, r.data, scratch_.data(), r.length);
    return scratch_.data();
  }
  const ContentBuffer& buffer() const { return buffer_; }

 private:
  const ContentBuffer& buffer_;
  std::uint32_t position_ = 0;
  std::vector<std::uint8_t> scratch_;
};

// Sequential bytes of an SST record and the CONTINUE records after it.
class ContinuedBytes {
 public:
  // segments must hold at least one record (the SST or STRING record itself, then its CONTINUE
  // records), because atSegmentEnd indexes the current one unchecked.
  ContinuedBytes(const ContentBuffer& buffer, std::vector<RecordHeader> segments)
      : buffer_(buffer), segments_(std::move(segments)) {}
  bool atSegmentEnd() const { return offset_ == segments_[segment_].length; }
  // Moves past finished segments without reading a flags byte, so plain bytes run straight on into
  // the next CONTINUE record. Returns true once the last segment is used up.
  bool exhausted() {
    while (segment_ < segments_.size() && atSegmentEnd()) {
      if (segment_ + 1 == segments_.size()) return true;
      ++segment_;
      offset_ = 0;
    }
    return segment_ >= segments_.size();
  }
  // A short read returns false after consuming what was there. A buffer read that sets the session
  // error also makes the result false.
  bool readBytes(std::uint8_t* out, std::uint32_t n) {
    while (n > 0) {
      if (exhausted()) return false;
      const std::uint32_t take = std::min<std::uint32_t>(n, segments_[segment_].length - offset_);
      bufferRead(buffer_, segments_[segment_].data + offset_, out, take);
      out += take;
      offset_ += take;
      n -= take;
    }
    return !buffer_.session->failed();
  }
  bool skip(std::uint32_t n) {
    std::uint8_t chunk[256];
    while (n > 0) {
      const std::uint32_t take = std::min<std::uint32_t>(n, sizeof chunk);
      if (!readBytes(chunk, take)) return false;
      n -= take;
    }
    return true;
  }
  // count characters; at a record boundary inside them a new flags byte
  // says whether the rest is 8-bit or UTF-16.
  bool readChars(std::u16string& out, std::uint32_t count, bool wide) {
    std::uint8_t chunk[512];
    while (count > 0) {
      if (atSegmentEnd()) {
        if (segment_ + 1 >= segments_.size()) return false;
        ++segment_;
        offset_ = 0;
        std::uint8_t flags;
        if (!readBytes(&flags, 1)) return false;
        wide = (flags & 1) != 0;
        continue;
      }
      const std::uint32_t unit = wide ? 2 : 1;
      const std::uint32_t room = (segments_[segment_].length - offset_) / unit;
      if (room == 0) return false;  // half a character before the boundary
      const std::uint32_t take = std::min({count, room, static_cast<std::uint32_t>(sizeof chunk) / unit});
      if (!readBytes(chunk, take * unit)) return false;
      // 8-bit characters are widened unchanged to code points 0..255.
      for (std::uint32_t i = 0; i < take; ++i) out.push_back(wide ? static_cast<char16_t>(getU16(chunk + 2 * i)) : chunk[i]);
      count -= take;
    }
    return true;
  }

 private:
  const ContentBuffer& buffer_;
  std::vector<RecordHeader> segments_;
  std::size_t segment_ = 0;
  std::uint32_t offset_ = 0;
};

}  // namespace

// --- output record stream ------------------------------------------------------

void RecordStream::appendBytes(const void* bytes, std::uint32_t length) { bufferAppend(buffer_, bytes, length); }

void RecordStream::appendRepeated(std::uint8_t value, std::uint32_t count) { bufferAppendRepeated(buffer_, value, count); }

// The sum is taken in 64 bits so it cannot wrap. A request that would take the buffer past
// kRegionSize reserves nothing.
void RecordStream::reserve(std::uint32_t more) {
  if (std::uint64_t{buffer_.length} + more <= kRegionSize) bufferReserve(buffer_, buffer_.length + more);
}

void RecordStream::appendU16(std::uint16_t value) {
  std::uint8_t b[2];
  putU16(b, value);
  appendBytes(b, 2);
}

// Data longer than biff::kMaxRecordData is split: the first piece goes under type, each later
// piece under CONTINUE. Example: 2.5 times the limit gives one full record, one full CONTINUE and
// one half CONTINUE. Zero length writes a bare 4-byte header, as for EOF.
void RecordStream::appendRecord(std::uint16_t type, const void* data, std::uint32_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t piece = std::min(length, biff::kMaxRecordData);
  appendU16(type);
  appendU16(static_cast<std::uint16_t>(piece));
  appendBytes(p, piece);
  for (std::uint32_t done = piece; done < length && !buffer_.session->failed(); done += piece) {
    piece = std::min(length - done, biff::kMaxRecordData);
    appendU16(biff::kContinue);
    appendU16(static_cast<std::uint16_t>(piece));
    appendBytes(p + done, piece);
  }
}

// Overwrites bytes already appended, at a position counted from the buffer's start, directly
// through the session's store. A range past the current length sets kErrIncomplete and writes
// nothing.
void RecordStream::patch(std::uint32_t position, const void* bytes, std::uint32_t length) {
  if (buffer_.session->failed()) return;
  if (position > buffer_.length || length > buffer_.length - position) {
    buffer_.session->setError(kErrIncomplete);
    return;
  }
  buffer_.session->store().writeBytes(buffer_.address + position, bytes, length);
}

// --- cells ------------------------------------------------------------------------

int writeCell(RecordStream& out, int kind, std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::uintptr_t value,
              std::uintptr_t extra) {
  // Header (4), row/column/XF (6), a label's count (2) and flags (1), then the characters, with
  // slack. length counts data bytes only, without the header.
  std::uint8_t r[4 + 6 + 2 + 1 + biff::kMaxLabelBytes + 16];
  putU16(r + 4, row);
  putU16(r + 6, column);
  putU16(r + 8, xf);
  std::uint16_t type = 0;
  std::uint32_t length = 6;
  // value and extra mean different things per kind: an SST index; a character pointer with count
  // and wide flag packed into extra; an RK value (extra nonzero if already encoded); a pointer to
  // a double; a MULBLANK count with a pointer to its XF list.
  switch (kind) {
    case kCellLabelSst:
      type = biff::kLabelSst;
      putU32(r + 10, static_cast<std::uint32_t>(value));
      length = 10;
      break;
    case kCellLabel: {
      // Bits 0-15 of extra hold the character count, bits 16-23 the wide flag.
      const std::uint32_t count = extra & 0xFFFF;
      const bool wide = ((extra >> 16) & 0xFF) != 0;
      const std::uint32_t bytes = count * (wide ? 2 : 1);
      if (bytes > biff::kMaxLabelBytes) return -1;
      const auto* chars = reinterpret_cast<const char16_t*>(value);
      type = biff::kLabel;
      putU16(r + 10, count);
      r[12] = wide ? 1 : 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (wide) putU16(r + 13 + 2 * i, chars[i]);
        else r[13 + i] = static_cast<std::uint8_t>(chars[i]);
      }
      // 2 count bytes and 1 flags byte after the 6-byte cell address, then the characters.
      length = 9 + bytes;
      break;
    }
    case kCellRk:
      type = biff::kRk;
      // Encodes an integer as value * 4 + 2: bit 1 marks an integer, bit 0 clear means no division
      // by 100. Example: 5 becomes 22. A negative value wraps in unsigned arithmetic to the same
      // bit pattern.
      putU32(r + 10, extra != 0 ? static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value) * 4 + 2);
      length = 10;
      break;
    case kCellNumber: {
      type = biff::kNumber;
      // The double's 8 bytes are copied in host byte order.
      std::memcpy(r + 10, reinterpret_cast<const double*>(value), 8);
      length = 14;
      break;
    }
    case kCellBlank:
      type = biff::kBlank;
      break;
    case kCellMulBlank: {
      const auto count = static_cast<std::uint32_t>(value);
      const auto* styles = reinterpret_cast<const std::uint16_t*>(extra);
      // Last column = column + count - 1 must stay within 255. Example: column 250 allows at most
      // 6 cells; a 7th returns -1 with nothing written.
      if (count == 0 || column + count - 1 > 0xFF) return -1;
      std::vector<std::uint8_t> data(6 + 2 * count);
      putU16(data.data(), row);
      putU16(data.data() + 2, column);
      for (std::uint32_t i = 0; i < count; ++i) putU16(data.data() + 4 + 2 * i, styles[i]);
      putU16(data.data() + 4 + 2 * count, column + count - 1);
      // Built apart from r because its length depends on count; the result includes the 4-byte
      // header.
      out.appendRecord(biff::kMulBlank, data.data(), static_cast<std::uint32_t>(data.size()));
      return static_cast<int>(data.size() + 4);
    }
    default:
      return -1;
  }
  // The return value is the bytes appended, header included; -1 means nothing was appended.
  putU16(r, type);
  putU16(r + 2, length);
  out.appendBytes(r, 4 + length);
  return static_cast<int>(4 + length);
}

int writeSstCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::uint32_t index) {
  return writeCell(out, kCellLabelSst, row, column, xf, index, 0);
}

int writeTextCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::u16string_view text) {
  // Text goes out as UTF-16 only if some character is above 0xFF, otherwise one byte per
  // character. Text beyond kMaxLabelBytes makes writeCell return -1.
  const bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  const std::uintptr_t extra = (text.size() & 0xFFFF) | (std::uintptr_t{wide ? 1u : 0u} << 16);
  return writeCell(out, kCellLabel, row, column, xf, reinterpret_cast<std::uintptr_t>(text.data()), extra);
}

int writeIntegerCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::int32_t value) {
  // An RK integer holds 30 bits; anything larger is written as a number.
  if (value < -(1 << 29) || value >= (1 << 29)) return writeNumberCell(out, row, column, xf, value);
  return writeCell(out, kCellRk, row, column, xf, static_cast<std::uint32_t>(value), 0);
}

// rk is written exactly as given, already encoded by the caller (for example by rkTimeOfDay).
int writeRkCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, std::uint32_t rk) {
  return writeCell(out, kCellRk, row, column, xf, rk, 1);
}

// Only the address of the local copy is passed; writeCell copies the 8 bytes before returning.
int writeNumberCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf, double value) {
  return writeCell(out, kCellNumber, row, column, xf, reinterpret_cast<std::uintptr_t>(&value), 0);
}

int writeBlankCell(RecordStream& out, std::uint16_t row, std::uint16_t column, std::uint16_t xf) {
  return writeCell(out, kCellBlank, row, column, xf, 0, 0);
}

// The fraction of a day becomes a double. The RK keeps the top 32 bits with the lowest 2 cleared,
// and those bits become the flags (float, no division). Example: 720 minutes is exactly 0.5, high
// word 0x3FE00000, so no step up is needed.
std::uint32_t rkTimeOfDay(int minutes) {
  const double fraction = minutes / 1440.0;
  std::uint64_t bits;
  std::memcpy(&bits, &fraction, 8);
  std::uint32_t rk = static_cast<std::uint32_t>(bits >> 32) & ~3u;
  // Cutting the double short makes most times a hair early, and a
  // spreadsheet's hh:mm cuts too: 08:10 would show as 08:09. The next RK
  // value up is a hair late instead and shows the minute it means.
  if (rkToDouble(rk) < fraction) rk += 4;
  return rk;
}

// Bit 1 set: the upper 30 bits are a signed integer, restored by an arithmetic shift. Otherwise
// they are the high word of a double whose low word is zero. Bit 0 then divides by 100. Example:
// 22 gives 5, 23 gives 0.05.
double rkToDouble(std::uint32_t rk) {
  double v;
  if ((rk & 2) != 0) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = std::uint64_t{rk & ~3u} << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) != 0 ? v / 100 : v;
}

// --- shared strings ----------------------------------------------------------------

void SharedStrings::add(const char16_t* chars, std::uint32_t length) {
  // offsets_ holds count + 1 character positions, with a leading 0 written before the first
  // string, so string i spans offsets i to i + 1. Example: adding "ab" then "" leaves 0, 2, 2.
  // chars_ stores raw UTF-16 units. The count rises only if the appends succeeded, so text() never
  // reads a missing end.
  if (count_ == 0) {
    const std::uint32_t zero = 0;
    bufferAppend(offsets_, &zero, 4);
  }
  if (length > 0) bufferAppend(chars_, chars, 2 * length);
  const std::uint32_t end = chars_.length / 2;
  bufferAppend(offsets_, &end, 4);
  if (!offsets_.session->failed()) ++count_;
}

std::u16string SharedStrings::text(std::uint32_t index) const {
  // An index out of range or a failed session yields an empty string, the same as a stored empty
  // string.
  if (index >= count_ || offsets_.session->failed()) return {};
  std::uint32_t bounds[2];
  bufferRead(offsets_, 4 * index, bounds, 8);
  std::u16string s(bounds[1] - bounds[0], u'\0');
  if (!s.empty()) bufferRead(chars_, 2 * bounds[0], s.data(), 2 * static_cast<std::uint32_t>(s.size()));
  return s;
}

// --- the pass ------------------------------------------------------------------------

class RecordPass {
 public:
  // Points the output buffer and the job's shared-string buffers at the document's session, so
  // their failures land in the one error cell every step checks.
  RecordPass(Document& doc, RecordJob& job, const ContentBuffer& input)
      : session_(doc.session()), doc_(doc), job_(job), reader_(input) {
    output_.session = &session_;
    job_.strings.chars_.session = &session_;
    job_.strings.offsets_.session = &session_;
  }

  void run();

 private:
  struct Sheet {
    std::uint32_t position;     // in the input
    std::uint32_t recordAt;     // where its BOUNDSHEET went in the output
  };
  void indexStrings(const RecordHeader& sst);
  void copy(const RecordHeader& r);
  void writeSheetRecords();
  void generateSheets();
  void readSheets();
  void deliver(const RecordHeader& r, const std::uint8_t* d, bool biff8);
  void deliverString(const RecordHeader& r, bool biff8);

  Session& session_;
  Document& doc_;
  RecordJob& job_;
  RecordReader reader_;
  ContentBuffer output_;
  // Offsets in the input of the sheets the template's BOUNDSHEET records name, read back by
  // readSheets.
  std::vector<std::uint32_t> inputSheets_;
  // Output offsets of the generated BOUNDSHEET records, whose stream-position field generateSheets
  // patches later.
  std::vector<std::uint32_t> boundSheetAt_;
  bool download_ = false;
  // A formula whose string result follows in the next STRING record.
  bool pendingString_ = false;
  std::uint16_t pendingRow_ = 0, pendingColumn_ = 0;
};

namespace {

// Standard BIFF error codes as the texts a spreadsheet shows; an unknown code becomes "#ERROR!".
std::u16string errorText(std::uint8_t code) {
  switch (code) {
    case 0x00: return u"#NULL!";
    case 0x07: return u"#DIV/0!";
    case 0x0F: return u"#VALUE!";
    case 0x17: return u"#REF!";
    case 0x1D: return u"#NAME?";
    case 0x24: return u"#NUM!";
    case 0x2A: return u"#N/A";
    default: return u"#ERROR!";
  }
}

}  // namespace

// A second reader collects the CONTINUE records after the SST, so the main reader's position is
// unchanged and the main loop still meets those records (copying them on download). After 4 bytes
// of total count and 4 of unique count, each string has a count, a flags byte, an optional run
// count (0x08) and extension size (0x04), the characters, then 4 bytes per run and the extension.
void RecordPass::indexStrings(const RecordHeader& sst) {
  std::vector<RecordHeader> segments{sst};
  RecordReader ahead(reader_.buffer());
  ahead.seek(reader_.position());
  for (RecordHeader r; ahead.next(r) && r.type == biff::kContinue;) segments.push_back(r);
  if (sst.length < 8) return;
  std::uint8_t head[8];
  bufferRead(reader_.buffer(), sst.data, head, 8);
  const std::uint32_t unique = getU32(head + 4);
  ContinuedBytes bytes(reader_.buffer(), segments);
  bytes.skip(8);
  std::u16string text;
  for (std::uint32_t i = 0; i < unique && !session_.failed(); ++i) {
    std::uint8_t h[3];
    if (!bytes.readBytes(h, 3)) break;
    const std::uint16_t count = getU16(h);
    const std::uint8_t flags = h[2];
    std::uint16_t runs = 0;
    std::uint32_t extended = 0;
    std::uint8_t extra[4];
    if ((flags & 0x08) != 0) {
      if (!bytes.readBytes(extra, 2)) break;
      runs = getU16(extra);
    }
    if ((flags & 0x04) != 0) {
      if (!bytes.readBytes(extra, 4)) break;
      extended = getU32(extra);
    }
    text.clear();
    const bool complete = bytes.readChars(text, count, (flags & 1) != 0);
    // A string cut short is still added before stopping, so every earlier index keeps its text.
    job_.strings.add(text.data(), static_cast<std::uint32_t>(text.size()));
    if (!complete || !bytes.skip(4u * runs) || !bytes.skip(extended)) break;
  }
}

// The header is rewritten unchanged, then the data is copied in page-sized chunks through the
// stack, stopping once the session fails.
void RecordPass::copy(const RecordHeader& r) {
  std::uint8_t h[4];
  putU16(h, r.type);
  putU16(h + 2, r.length);
  bufferAppend(output_, h, 4);
  std::uint8_t chunk[kPageSize];
  for (std::uint32_t done = 0; done < r.length && !session_.failed();) {
    const std::uint32_t n = std::min<std::uint32_t>(kPageSize, r.length - done);
    bufferRead(reader_.buffer(), r.data + done, chunk, n);
    bufferAppend(output_, chunk, n);
    done += n;
  }
}

// Runs at the globals' EOF, so the generated BOUNDSHEETs stand just before it in place of the
// template's own. Each has a 4-byte stream position (zero for now), visibility, sheet type,
// character count, flags byte and the name in 8-bit or UTF-16 form.
void RecordPass::writeSheetRecords() {
  RecordStream out(output_);
  const std::uint32_t sheets = job_.sheets->sheetCount();
  for (std::uint32_t i = 0; i < sheets && !session_.failed(); ++i) {
    // Sheet names are at most 31 characters.
    const std::u16string name = job_.sheets->sheetName(i).substr(0, 31);
    const bool wide = std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; });
    std::vector<std::uint8_t> data(8 + name.size() * (wide ? 2 : 1));
    putU32(data.data(), 0);  // filled when the sheet is written
    data[4] = 0;            // visible
    data[5] = 0;            // worksheet
    data[6] = static_cast<std::uint8_t>(name.size());
    data[7] = wide ? 1 : 0;
    for (std::size_t k = 0; k < name.size(); ++k) {
      if (wide) putU16(data.data() + 8 + 2 * k, name[k]);
      else data[8 + k] = static_cast<std::uint8_t>(name[k]);
    }
    // Each record is placed at boundSheetAt_[i] here; generateSheets later writes the sheet's
    // position into that record.
    boundSheetAt_.push_back(out.position());
    out.appendRecord(biff::kBoundSheet, data.data(), static_cast<std::uint32_t>(data.size()));
  }
}

// For each sheet the current output position is where sheets->write will put the sheet's BOF. It
// is written 4 bytes into that sheet's BOUNDSHEET, past the record header, then the sheet and its
// EOF follow.
void RecordPass::generateSheets() {
  RecordStream out(output_);
  for (std::uint32_t i = 0; i < boundSheetAt_.size() && !session_.failed(); ++i) {
    std::uint8_t position[4];
    putU32(position, out.position());
    out.patch(boundSheetAt_[i] + 4, position, 4);
    job_.sheets->write(out, i);
    out.appendRecord(biff::kEof, nullptr, 0);
  }
}

// BIFF8 strings have a 2-byte count and a flags byte; BIFF5 strings have a count and 8-bit
// characters. The characters read before any truncation go to the cell the formula left pending.
void RecordPass::deliverString(const RecordHeader& r, bool biff8) {
  // The string may go on in CONTINUE records, each starting with a new
  // 8-bit / UTF-16 flags byte.
  std::vector<RecordHeader> segments{r};
  RecordReader ahead(reader_.buffer());
  ahead.seek(reader_.position());
  for (RecordHeader c; ahead.next(c) && c.type == biff::kContinue;) segments.push_back(c);
  ContinuedBytes bytes(reader_.buffer(), segments);
  std::uint8_t h[3] = {};
  std::u16string text;
  if (biff8) {
    if (!bytes.readBytes(h, 3)) return;
    bytes.readChars(text, getU16(h), (h[2] & 1) != 0);
  } else {
    if (!bytes.readBytes(h, 2)) return;
    bytes.readChars(text, getU16(h), false);
  }
  job_.cells->cell(pendingRow_, pendingColumn_, {CellValue::kText, 0, text});
}

void RecordPass::deliver(const RecordHeader& r, const std::uint8_t* d, bool biff8) {
  CellHandler& h = *job_.cells;
  // Every cell record starts with row and column; records too short to hold them report 0.
  const std::uint16_t row = r.length >= 2 ? getU16(d) : 0;
  const std::uint16_t column = r.length >= 4 ? getU16(d + 2) : 0;
  if (r.type == biff::kString) {
    if (pendingString_) deliverString(r, biff8);
    pendingString_ = false;
    return;
  }
  // Shared and array formula records may stand between a formula and its
  // string result; any other record means the result never came.
  if (r.type != biff::kShrFmla && r.type != biff::kArray && r.type != biff::kTable && r.type != biff::kContinue)
    pendingString_ = false;
  switch (r.type) {
    // The 8-byte result at offset 6 is a double unless bytes 12-13 are 0xFFFF. Then byte 6 is the
    // result type: 0 a string in the next STRING record, 1 a boolean in byte 8, 2 an error code in
    // byte 8, anything else an empty result.
    case biff::kFormula:
      if (r.length >= 14) {
        if (getU16(d + 12) != 0xFFFF) {
          double v;
          std::memcpy(&v, d + 6, 8);
          h.cell(row, column, {CellValue::kNumber, v, {}});
        } else if (d[6] == 0) {
          pendingString_ = true;
          pendingRow_ = row;
          pendingColumn_ = column;
        } else if (d[6] == 1) {
          h.cell(row, column, {CellValue::kNumber, static_cast<double>(d[8] != 0 ? 1 : 0), {}});
        } else if (d[6] == 2) {
          const std::u16string text = errorText(d[8]);
          h.cell(row, column, {CellValue::kText, 0, text});
        } else {
          h.cell(row, column, {CellValue::kText, 0, u""});
        }
      }
      break;
    case biff::kNumber:
      if (r.length >= 14) {
        double v;
        std::memcpy(&v, d + 6, 8);
        h.cell(row, column, {CellValue::kNumber, v, {}});
      }
      break;
    case biff::kRk:
    case biff::kRkOld:
      // RK and the older RK record share this layout, with the value at offset 6.
      if (r.length >= 10) h.cell(row, column, {CellValue::kNumber, rkToDouble(getU32(d + 6)), {}});
      break;
    case biff::kBoolErr:
      // Byte 6 holds the value and byte 7 says whether it is a boolean (0) or an error code.
      if (r.length >= 8) {
        if (d[7] == 0) {
          h.cell(row, column, {CellValue::kNumber, static_cast<double>(d[6] != 0 ? 1 : 0), {}});
        } else {
          const std::u16string text = errorText(d[6]);
          h.cell(row, column, {CellValue::kText, 0, text});
        }
      }
      break;
    case biff::kMulRk:
      // Entries of 6 bytes (XF and RK) follow row and first column, and a 2-byte last column ends
      // the record. Checking r.length >= 6 first keeps r.length - 2 from wrapping. Example: length
      // 18 yields two cells.
      for (std::uint32_t k = 0; r.length >= 6 && 4 + 6 * (k + 1) <= r.length - 2u; ++k)
        h.cell(row, static_cast<std::uint16_t>(column + k), {CellValue::kNumber, rkToDouble(getU32(d + 4 + 6 * k + 2)), {}});
      break;
    case biff::kBlank:
      if (r.length >= 6) h.cell(row, column, {CellValue::kBlank, 0, {}});
      break;
    case biff::kMulBlank:
      // Example: length 12 holds three 2-byte XFs between the 4-byte head and the 2-byte last
      // column, so three blank cells are reported.
      for (std::uint32_t k = 0; r.length >= 6 && 4 + 2 * (k + 1) <= r.length - 2u; ++k)
        h.cell(row, static_cast<std::uint16_t>(column + k), {CellValue::kBlank, 0, {}});
      break;
    case biff::kLabelSst:
      if (r.length >= 10) {
        // An SST index beyond what indexStrings stored gives empty text.
        const std::u16string text = job_.strings.text(getU32(d + 6));
        h.cell(row, column, {CellValue::kText, 0, text});
      }
      break;
    case biff::kLabel:
    case biff::kRString: {  // a label with formatting runs after its characters
      // BIFF8 labels carry a flags byte at 8 and characters from 9; BIFF5 labels have 8-bit
      // characters from 8. The count is clamped to what the record holds. Example: BIFF8, length
      // 13, wide, count 5 gives (13 - 9) / 2 = 2 characters.
      if (r.length < 8) break;
      const std::uint32_t count = getU16(d + 6);
      std::u16string text;
      const bool wide = biff8 && r.length >= 9 && (d[8] & 1) != 0;
      const std::uint32_t start = biff8 ? 9 : 8;
      const std::uint32_t available = r.length > start ? (r.length - start) / (wide ? 2 : 1) : 0;
      for (std::uint32_t i = 0; i < std::min(count, available); ++i)
        text.push_back(wide ? static_cast<char16_t>(getU16(d + start + 2 * i)) : d[start + i]);
      h.cell(row, column, {CellValue::kText, 0, text});
      break;
    }
    default:
      break;
  }
}

// Sheets whose offset does not lead to a BIFF5 or BIFF8 worksheet BOF are skipped without a
// number, so handler indexes count only accepted sheets. A sheet ends at its EOF or at the end of
// the stream. endSheet follows either way, but not after a cancel.
void RecordPass::readSheets() {
  std::uint32_t sheet = 0;
  for (std::uint32_t position : inputSheets_) {
    if (session_.failed()) return;
    reader_.seek(position);
    RecordHeader r;
    if (!reader_.next(r) || r.type != biff::kBof || r.length < 4) continue;
    const std::uint8_t* d = reader_.data(r);
    const std::uint16_t version = getU16(d);
    if ((version != biff::kBiff8 && version != biff::kBiff5) || getU16(d + 2) != biff::kWorksheet) continue;
    const bool biff8 = version == biff::kBiff8;
    pendingString_ = false;
    job_.cells->beginSheet(sheet++);
    while (reader_.next(r)) {
      if (session_.checkCanceled()) return;
      if (r.type == biff::kEof) break;
      deliver(r, reader_.data(r), biff8);
    }
    job_.cells->endSheet();
  }
}

// The first record must be a BIFF5 or BIFF8 BOF, then the globals are walked up to their EOF. On
// download they are copied into a new stream with the BOUNDSHEETs replaced, the generated sheets
// are appended, and the result becomes the main entry's content. Otherwise a cell handler, if
// present, receives the input's sheets.
void RecordPass::run() {
  download_ = job_.sheets != nullptr;
  RecordHeader r;
  if (!reader_.next(r) || r.type != biff::kBof || r.length < 4) {
    session_.setError(kErrNotWorkbook);
    return;
  }
  {
    const std::uint8_t* d = reader_.data(r);
    const std::uint16_t version = getU16(d);
    if (version != biff::kBiff8 && version != biff::kBiff5) {
      session_.setError(kErrNotWorkbook);
      return;
    }
  }
  const bool biff8 = getU16(reader_.data(r)) == biff::kBiff8;
  if (download_) output_.kind = BufferKind::kOutput;
  bool first = true;
  do {
    // Cancellation is checked before every record except the first BOF.
    if (!first && session_.checkCanceled()) return;
    const std::uint8_t* d = reader_.data(r);
    switch (r.type) {
      case biff::kBof:
        // Bytes 4-7 of a BOF's data hold build and year, overwritten with the engine's own. A
        // shorter BOF is copied as it is.
        if (download_ && r.length >= 8) {
          std::vector<std::uint8_t> stamped(d, d + r.length);
          putU16(stamped.data() + 4, biff::kEngineBuild);
          putU16(stamped.data() + 6, biff::kEngineYear);
          RecordStream(output_).appendRecord(r.type, stamped.data(), r.length);
        } else if (download_) {
          copy(r);
        }
        break;
      case biff::kSst:
        // Only BIFF8 has a shared string table; BIFF5 labels hold their text inline.
        if (biff8) indexStrings(r);
        if (download_) copy(r);
        break;
      case biff::kBoundSheet:
        // Downloads replace the template's sheet by the generated ones.
        if (r.length >= 4) inputSheets_.push_back(getU32(d));
        break;
      case biff::kEof:
        if (download_) {
          writeSheetRecords();
          copy(r);
        }
        break;
      default:
        if (download_) copy(r);
        break;
    }
    first = false;
    if (r.type == biff::kEof) break;
  } while (!session_.failed() && reader_.next(r));
  if (session_.failed()) return;
  // Leaving the loop without EOF means the stream ended or a record was truncated inside the
  // globals.
  if (r.type != biff::kEof) {
    session_.setError(kErrNotWorkbook);  // the globals never end
    return;
  }
  if (download_) {
    generateSheets();
    if (session_.failed()) return;
    DocumentEntry main;
    if (!doc_.entry(doc_.mainEntry(), main)) {
      session_.setError(kErrNotWorkbook);
      return;
    }
    // The main entry keeps its other fields; only its content is replaced by the rebuilt stream.
    main.content = output_;
    doc_.storeEntry(main);
  } else if (job_.cells != nullptr) {
    readSheets();
  }
}

// The entry point: does nothing once the session holds an error, and reports kErrNotWorkbook when
// the document has no readable main entry.
void recordPass(Document& document, RecordJob& job) {
  Session& session = document.session();
  if (session.failed()) return;
  DocumentEntry main;
  if (document.mainEntry() == kNoEntry || !document.entry(document.mainEntry(), main)) {
    session.setError(kErrNotWorkbook);
    return;
  }
  RecordPass pass(document, job, main.content);
  pass.run();
}

}  // namespace engine
