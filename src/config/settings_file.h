// SPDX-License-Identifier: GPL-3.0-or-later
// Settings files ("*.tpc"): exactly one configuration record in its binary
// form. They hold the organization and the clocks' communication passwords,
// so they are created readable by their owner only.
#pragma once

#include <filesystem>

#include "config/configuration.h"

namespace config {

// Raises on any failure (base::IoException, base::Win32Exception); a partly
// written file is left as it is.
void exportSettings(const std::filesystem::path& path, const Configuration& cfg);

// The record in the file; bytes after it are not examined. Nothing is
// validated, except that a clear-text manager password is replaced by its
// hash. Raises on any failure.
Configuration importSettings(const std::filesystem::path& path);

}  // namespace config
