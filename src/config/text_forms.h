// SPDX-License-Identifier: GPL-3.0-or-later
// Text forms of the identifiers a user types and reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// "0123ABCD-89ABCDEF": the high 32 bits, "-", the low 32 bits, as 8
// upper-case hexadecimal digits each.
std::u16string formatUniqueId(std::uint64_t id);
// Exactly 17 characters: hexadecimal digits (either case) in positions 0-7
// and 9-16 and "-" in position 8.
std::optional<std::uint64_t> parseUniqueId(std::u16string_view text);

// Up to 8 decimal digits between optional spaces and tabs; a blank text is
// 0 (no password).
std::optional<std::uint32_t> parseCommPassword(std::u16string_view text);
// What a field that shows a communication password displays.
std::u16string displayCommPassword(std::uint32_t password);

constexpr std::int32_t kMinDeviceId = 1;
constexpr std::int32_t kMaxDeviceId = 255;
// A decimal integer 1..255.
std::optional<std::int32_t> parseDeviceId(std::u16string_view text);

// A group id as the store keeps it: any non-negative 32-bit value (the
// groups the program makes draw theirs from 0..32767, but a store written
// elsewhere may hold larger ones).
constexpr std::int32_t kMaxGroupId = 0x7FFFFFFF;
// Decimal digits only (leading zeros allowed), 0..kMaxGroupId.
std::optional<std::int32_t> parseGroupId(std::u16string_view text);

}  // namespace config
