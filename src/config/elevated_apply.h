// SPDX-License-Identifier: GPL-3.0-or-later
// Applying the auto-start installation with administrator rights.
//
// The interactive process (the server) creates a FIFO in its private runtime
// folder named "vodude2r_config_81C218AE37EF_<pid>_<counter>" (the counter
// goes up while the name is taken), starts its own program through the
// elevation command with "-apply <fifo path>", writes one message (a 4-byte
// little-endian length N, then N bytes: the old and the new configuration
// record in their binary form) and waits for the child's exit code: 0
// success, the errno when the FIFO could not be opened, -1 (255) for every
// other failure.
//
//   server                              elevated child (runApplyMode)
//   create FIFO (0600, exclusive)
//   start child  ----------------------> open FIFO for reading
//   open FIFO for writing (waits)  <---- (reader present)
//   write N, payload  -----------------> read N, payload; applyAutoStart
//   wait for exit  <-------------------- exit code
//
// If the child ends before it opens the FIFO with the elevation command's
// "dismissed" code, the user declined: the configuration is reloaded from
// the store and the result is false.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/configuration.h"
#include "platform/registry.h"

namespace config {

std::filesystem::path applyPipePath(std::uint32_t processId, std::int32_t counter);

// program: the executable started in apply mode (empty: the running
// program). Returns true when the child reported success, false when the
// user declined (global is then reloaded from store). Raises base::Exception
// "Could not save configuration." when the child failed,
// base::Win32Exception for system failures.
bool applyElevated(platform::RegistryFile& store, Configuration& global, const Configuration& oldCfg,
                   const Configuration& newCfg, const std::filesystem::path& program = {});

// The child's side; never raises.
std::int32_t runApplyMode(const std::u16string& pipeName);

}  // namespace config
