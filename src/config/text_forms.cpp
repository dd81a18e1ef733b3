// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/text_forms.h"

namespace config {

namespace {

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::u16string formatUniqueId(std::uint64_t id) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  // For example, 0x0123ABCD89ABCDEF fills the digits high nibble first. Nibbles 0 to 7 land in
  // positions 0 to 7, and nibbles 8 to 15 skip the preset '-' at position 8 and land in positions
  // 9 to 16, giving "0123ABCD-89ABCDEF".
  std::u16string text(17, u'-');
  for (int i = 0; i < 16; ++i) {
    const int pos = i < 8 ? i : i + 1;
    text[static_cast<std::size_t>(pos)] = kDigits[(id >> (60 - 4 * i)) & 0xF];
  }
  return text;
}

std::optional<std::uint64_t> parseUniqueId(std::u16string_view text) {
  if (text.size() != 17 || text[8] != u'-') return std::nullopt;
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < 17; ++i) {
    if (i == 8) continue;
    const int v = hexValue(text[i]);
    if (v < 0) return std::nullopt;
    // Sixteen nibbles are shifted in high first and fill 64 bits exactly, so there is no overflow.
    // This reverses formatUniqueId and also accepts lower case.
    id = (id << 4) | static_cast<std::uint64_t>(v);
  }
  return id;
}

std::optional<std::uint32_t> parseCommPassword(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  std::uint32_t value = 0;
  int digits = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    // A ninth digit rejects the text, so the largest value, 99999999, fits in uint32. Empty or
    // blank text yields 0, and text with inner blanks such as "12 34" fails the end check.
    if (++digits > 8) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(text[i] - u'0');
    ++i;
  }
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i != text.size()) return std::nullopt;
  return value;
}

std::u16string displayCommPassword(std::uint32_t password) { return password != 0 ? u"********" : u""; }

std::optional<std::int32_t> parseDeviceId(std::u16string_view text) {
  // With at most three digits the value stays at or below 999, so nothing overflows before the
  // range check. "007" gives 7.
  if (text.empty() || text.size() > 3) return std::nullopt;
  std::int32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  if (value < kMinDeviceId || value > kMaxDeviceId) return std::nullopt;
  return value;
}

std::optional<std::int32_t> parseGroupId(std::u16string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
    // The check runs after each digit, so the int64 never overflows, and "2147483648" fails at its
    // last digit.
    if (value > kMaxGroupId) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace config
