// SPDX-License-Identifier: GPL-3.0-or-later
// The login auto-start entry: an XDG autostart desktop file
// ($XDG_CONFIG_HOME/autostart/NAME.desktop) that runs a program.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

std::filesystem::path autostartEntryPath(const std::string& name);

// Writes the entry (atomically, folders created as needed). Raises
// base::Win32Exception.
void writeAutostartEntry(const std::string& name, const std::filesystem::path& program);

// Removes the entry; a missing one is no error. Raises base::Win32Exception.
void removeAutostartEntry(const std::string& name);

// The program a valid entry runs; empty when there is none.
std::filesystem::path readAutostartEntry(const std::string& name);

}  // namespace platform
