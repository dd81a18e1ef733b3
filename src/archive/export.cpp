// SPDX-License-Identifier: GPL-3.0-or-later
// CSV and JSON of the archive's punches, written as they are read: an export
// of any size needs no more memory than one output chunk.
#include <ostream>
#include <string>

#include "archive/archive.h"
#include "archive/texts.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/text_forms.h"

namespace archive {

namespace {

// Buffer size at which exportPunches writes out. The buffer is reserved 4096 bytes larger so the
// row that crosses the limit usually fits without growing.
constexpr std::size_t kChunk = 1 << 16;

// Appends UTF-16 text as UTF-8, passing each ASCII character through
// `escape` first (the bytes of other characters never need one).
template <class Escape>
void appendUtf8(std::string& out, const std::u16string& text, Escape escape) {
  // escape returns true when it has written its own form of c, and c is copied otherwise. The
  // UTF-8 bytes of non-ASCII characters are all 0x80 or above, so they pass unchanged.
  for (const char c : base::toUtf8(text))
    if (static_cast<unsigned char>(c) >= 0x80 || !escape(out, c)) out += c;
}

// The program's usual form of a unique ID, "XXXXXXXX-XXXXXXXX" (ASCII).
void appendUniqueId(std::string& out, std::uint64_t uniqueId) {
  for (const char16_t c : config::formatUniqueId(uniqueId)) out += static_cast<char>(c);
}

// Digits are collected least significant first and appended in reverse: 305 is held as '5','0','3'
// and written as 305. Twenty places hold the largest 64-bit value, and the do-while gives 0 its
// one digit.
void appendNumber(std::string& out, std::uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
void appendCsvField(std::string& out, const std::u16string& text) {
  // A field with none of these four characters is written bare; otherwise a"b becomes "a""b".
  if (text.find_first_of(u",\"\r\n") == std::u16string::npos) {
    appendUtf8(out, text, [](std::string&, char) { return false; });
    return;
  }
  out += '"';
  appendUtf8(out, text, [](std::string& o, char c) {
    if (c != '"') return false;
    o += "\"\"";
    return true;
  });
  out += '"';
}


// The nine fields follow the header row's order in exportPunches, and only the three text fields
// can need quoting.
void appendCsvRow(std::string& out, const PunchRow& p) {
  appendClockDate(out, p.time);
  out += ',';
  appendClockTimeOfDay(out, p.time);
  out += ',';
  appendNumber(out, p.userId);
  out += ',';
  appendCsvField(out, p.name);
  out += ',';
  appendCsvField(out, p.department);
  out += ',';
  appendCsvField(out, p.clockName);
  out += ',';
  appendUniqueId(out, p.uniqueId);
  out += ',';
  appendNumber(out, p.machineId);
  out += ',';
  appendNumber(out, p.status);
  out += "\r\n";
}

void appendJsonObject(std::string& out, const PunchRow& p) {
  out += "{\"date\":\"";
  appendClockDate(out, p.time);
  out += "\",\"time\":\"";
  appendClockTimeOfDay(out, p.time);
  out += "\",\"user_id\":";
  appendNumber(out, p.userId);
  out += ",\"name\":";
  appendJsonString(out, p.name);
  out += ",\"department\":";
  appendJsonString(out, p.department);
  out += ",\"clock\":";
  appendJsonString(out, p.clockName);
  out += ",\"unique_id\":\"";
  appendUniqueId(out, p.uniqueId);
  out += "\",\"machine_id\":";
  appendNumber(out, p.machineId);
  out += ",\"status\":";
  appendNumber(out, p.status);
  out += '}';
}

}  // namespace

void appendJsonString(std::string& out, const std::u16string& text) {
  out += '"';
  appendUtf8(out, text, [](std::string& o, char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (c == '"' || c == '\\') {
      o += '\\';
      o += c;
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      o += "\\u00";
      o += kHex[(c >> 4) & 0xF];
      o += kHex[c & 0xF];
      return true;
    }
    return false;
  });
  out += '"';
}

std::size_t exportPunches(Archive& archive, std::uint32_t from, std::uint32_t to,
                          const std::vector<std::uint64_t>& clocks, const ExportOptions& options, std::ostream& out) {
  const bool csv = options.format == ExportFormat::kCsv;
  std::string buffer;
  buffer.reserve(kChunk + 4096);
  if (options.bom) buffer += "\xEF\xBB\xBF";
  if (csv)
    buffer += "date,time,user_id,name,department,clock,unique_id,machine_id,status\r\n";
  else
    buffer += '[';
  std::size_t rows = 0;
  // The buffer is emptied before the stream is checked. A failed write throws from inside
  // forEachPunch's callback, so the walk stops at that row.
  auto flush = [&] {
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    buffer.clear();
    if (!out)
      throw ArchiveError(base::uiLanguage() == base::kLangEnglish ? u"The export could not be written."
                                                                   : u"无法写入导出的文件。");
  };
  archive.forEachPunch(from, to, clocks, [&](const PunchRow& p) {
    if (csv) {
      appendCsvRow(buffer, p);
    } else {
      // Each object is preceded by a newline, and by a comma as well from the second row on.
      buffer += rows == 0 ? "\n" : ",\n";
      appendJsonObject(buffer, p);
    }
    ++rows;
    if (buffer.size() >= kChunk) flush();
  });
  // With no rows the array closes right after its bracket as "[]"; otherwise the closing bracket
  // goes on its own line.
  if (!csv) buffer += rows == 0 ? "]\n" : "\n]\n";
  flush();
  out.flush();
  return rows;
}

}  // namespace archive
