// SPDX-License-Identifier: GPL-3.0-or-later
// The M640 family's cache: every block, the faces included.
#pragma once

#include "device/cache.h"

namespace devmodel_m640 {

class Cache : public TabroDeviceDataCache {
 public:
  explicit Cache(const std::filesystem::path& path) : TabroDeviceDataCache(kLayout, path) {}
};

}  // namespace devmodel_m640
