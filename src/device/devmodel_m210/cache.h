// SPDX-License-Identifier: GPL-3.0-or-later
// The M210 family's cache: smaller rings and fingerprint tables, no faces.
#pragma once

#include "device/cache.h"

namespace devmodel_m210 {

class Cache : public TabroDeviceDataCache {
 public:
  explicit Cache(const std::filesystem::path& path) : TabroDeviceDataCache(kLayout, path) {}
};

}  // namespace devmodel_m210
