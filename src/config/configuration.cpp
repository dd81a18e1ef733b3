// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/configuration.h"

#include "base/format.h"

namespace config {

// A linear scan that returns the first match; null when no group has the id.
const GroupRecord* Configuration::findGroup(std::int32_t id) const {
  for (const auto& g : groups)
    if (g.id == id) return &g;
  return nullptr;
}

// The mutable overload reuses the const scan, and the cast only removes the constness this object
// already lacks.
GroupRecord* Configuration::findGroup(std::int32_t id) {
  return const_cast<GroupRecord*>(static_cast<const Configuration*>(this)->findGroup(id));
}

const ClockRecord* Configuration::findClock(std::uint64_t uniqueId) const {
  for (const auto& c : devices)
    if (c.unique_id == uniqueId) return &c;
  return nullptr;
}

ClockRecord* Configuration::findClock(std::uint64_t uniqueId) {
  return const_cast<ClockRecord*>(static_cast<const Configuration*>(this)->findClock(uniqueId));
}

std::u16string formatIpv4(std::uint32_t address) {
  return base::Format(u"{0}.{1}.{2}.{3}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                      address & 0xFF);
}

bool parseIpv4(std::u16string_view text, std::uint32_t& address) {
  std::uint32_t result = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::uint32_t part = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 4) {
      part = part * 10 + static_cast<std::uint32_t>(text[i] - u'0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || part > 255) return false;
    result = (result << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != u'.') return false;
      ++i;
    }
  }
  if (i != text.size()) return false;
  address = result;
  return true;
}

}  // namespace config
