// SPDX-License-Identifier: GPL-3.0-or-later
// The per-clock cache file and the fetch bits of one workflow run. The file
// keeps a copy of every chunk ever fetched, each block in its region of the
// family's layout; the fetch bits (one per chunk, set by refreshCache) say
// which chunks must travel again. File problems are silent: a short read
// means "fetch from the clock", a failed write leaves the file behind the
// clock, which the next refresh notices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "device/layout.h"

namespace platform {
class RandomAccessFile;
}

class TabroDeviceDataCache {
 public:
  // Opens the file for reading and writing by this process alone, creating
  // it when missing; a file that cannot be opened leaves the cache without
  // one. An empty path means no file.
  TabroDeviceDataCache(const device::FamilyLayout& layout, const std::filesystem::path& path);
  virtual ~TabroDeviceDataCache();
  TabroDeviceDataCache(const TabroDeviceDataCache&) = delete;
  TabroDeviceDataCache& operator=(const TabroDeviceDataCache&) = delete;

  const device::FamilyLayout& layout() const { return layout_; }
  bool hasFile() const { return file_ != nullptr; }

  // Whether all `size` bytes came from the file.
  bool read(std::uint64_t offset, std::uint8_t* out, std::size_t size);
  void write(std::uint64_t offset, const std::uint8_t* data, std::size_t size);

  // The fetch bits of a block: as many as refreshCache gave it.
  std::vector<bool>& fetchBits(device::BlockType type) { return fetch_[type]; }
  const std::vector<bool>& fetchBits(device::BlockType type) const { return fetch_[type]; }
  // A chunk beyond the bits refreshCache gave is fetched.
  bool mustFetch(device::BlockType type, std::size_t chunk) const {
    return chunk >= fetch_[type].size() || fetch_[type][chunk];
  }

 private:
  const device::FamilyLayout& layout_;
  std::unique_ptr<platform::RandomAccessFile> file_;
  std::vector<bool> fetch_[device::kBlockTypes];
};

// Where a clock's cache file lives: a folder of its own named by the clock's
// unique ID (never by its user-given name) under the user's cache folder,
// created private to the user. Empty when no such folder can be made.
std::filesystem::path clockCacheFile(std::uint64_t uniqueId);
