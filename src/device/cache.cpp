// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/cache.h"

#include <cstdio>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

TabroDeviceDataCache::TabroDeviceDataCache(const device::FamilyLayout& layout, const std::filesystem::path& path)
    : layout_(layout) {
  // An empty path, or a file that fails to open, leaves file_ null. Reads then fail and writes do
  // nothing.
  if (!path.empty()) file_ = platform::RandomAccessFile::open(path);
}

TabroDeviceDataCache::~TabroDeviceDataCache() = default;

// True only when every requested byte was read; a short read sends the caller to the clock.
bool TabroDeviceDataCache::read(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  return file_ && file_->readAt(offset, out, size) == size;
}

void TabroDeviceDataCache::write(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  if (file_) file_->writeAt(offset, data, size);
}

std::filesystem::path clockCacheFile(std::uint64_t uniqueId) {
  const std::filesystem::path home = platform::cacheHome();
  if (home.empty()) return {};
  // 17 characters plus the NUL: 0x0000000100000002 becomes "00000001-00000002".
  char name[18];
  std::snprintf(name, sizeof name, "%08X-%08X", static_cast<unsigned>(uniqueId >> 32),
                static_cast<unsigned>(uniqueId & 0xFFFFFFFF));
  const std::filesystem::path folder = home / "vodude2r" / "clocks" / name;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {};
  // A failure here is not checked; the path is returned anyway.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  return folder / "cache.bin";
}
