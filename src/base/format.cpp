// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/format.h"

#include <stdexcept>

namespace base {

// Twenty-four units hold the 19 digits of the largest magnitude plus a minus sign. Digits fill the
// buffer backwards from its end.
std::u16string toText(std::int64_t value) {
  char16_t buffer[24];
  char16_t* end = buffer + sizeof(buffer) / sizeof(buffer[0]);
  char16_t* p = end;
  // Work in unsigned so that the most negative value does not overflow.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    *--p = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = u'-';
  return std::u16string(p, end);
}

namespace detail {

void FormatArg::write(std::u16string& out) const {
  switch (kind_) {
    case Kind::Text:
      // A null text writes nothing.
      if (text_ != nullptr) out += text_;
      break;
    case Kind::Signed:
      out += toText(signed_);
      break;
    case Kind::Unsigned:
      out += toText(unsigned_);
      break;
  }
}

std::u16string formatArgs(const char16_t* pattern, std::span<const FormatArg> args) {
  auto fail = [] { throw std::runtime_error("Error in format string."); };
  std::u16string out;
  if (pattern == nullptr) return out;
  for (const char16_t* p = pattern; *p != 0; ++p) {
    if (*p != u'{') {
      out += *p;
      continue;
    }
    // After "{", p may point at the terminating zero; the checks below catch that case.
    ++p;
    if (*p == u'{') {
      out += u'{';
      continue;
    }
    if (*p < u'0' || *p > u'9') fail();  // also "{" at the end and "{}"
    std::uint64_t index = 0;
    for (; *p != u'}'; ++p) {
      if (*p < u'0' || *p > u'9') fail();  // a non-digit, or the end of the pattern
      index = index * 10 + static_cast<unsigned>(*p - u'0');
      // Caps the index so that a long run of digits cannot overflow it.
      if (index > 0xFFFFFFFFu) fail();
    }
    // Format passes only its real arguments, not the trailing sentinel. So with two arguments,
    // "{2}" fails here.
    if (index >= args.size()) fail();
    args[index].write(out);
  }
  return out;
}

}  // namespace detail
}  // namespace base
