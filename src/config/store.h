// SPDX-License-Identifier: GPL-3.0-or-later
// The Configuration in the per-user store, value by value, with one subkey
// per group and per clock; and the auto-start installation.
//
// Key "Software\DravoTek\VodudE2R": "version" (REG_DWORD 20130630; older or
// missing means the key is ignored), the settings values, and the subkeys
// "groups" (one per group, named by its decimal id: "name", "desc") and
// "devices" (one per clock, named by its unique ID text: "name", "group",
// "device_id", "password"). Strings are UTF-16 code units without a
// terminator; on load one trailing zero is dropped and a value of the wrong
// type or size keeps the field's default.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "config/configuration.h"
#include "platform/registry.h"

namespace config {

constexpr std::u16string_view kStoreKey = u"Software\\DravoTek\\VodudE2R";
constexpr std::uint32_t kStoreVersion = 20130630;

// Every field to its default; work_dir is the documents folder + "/TABROX".
// Raises base::Exception when the documents folder cannot be found.
void resetToDefaults(Configuration& cfg);

// Resets, then reads what the store holds. Returns 0, or the error (ENOENT
// when the key does not exist) with the defaults left in place. Store
// problems never raise; a damaged store file is put aside (see
// platform::RegistryFile).
std::int32_t load(platform::RegistryFile& store, Configuration& cfg);

// Writes every value and reconciles the subkeys: each stale subkey goes.
// Raises base::Win32Exception ("[REG] Failed to set value", ...).
void save(platform::RegistryFile& store, const Configuration& cfg);

// Creates a folder and its missing parents; true when it exists as a folder
// afterwards.
bool makeDirectories(const std::filesystem::path& path);

// Where the auto-start copy is installed: the program-files folder +
// "Dravotek/Tabro P2P/vodude2r".
std::filesystem::path installedCopyPath();

// True when `program` lives in the system's program folder (/usr/bin,
// /usr/local/bin): a package put it there, so it is already installed and
// needs no copy of its own.
bool isSystemInstall(const std::filesystem::path& program);

// What the login entry starts for `program` (empty: the running program):
// the program itself when it is a system install, else the installed copy.
std::filesystem::path autoStartProgram(const std::filesystem::path& program = {});

// The name of the login auto-start entry.
constexpr const char* kAutoStartName = "tabro_p2p";

struct AutoStartOptions {
  std::filesystem::path program;  // the file to install; empty: the running program
  bool entry = true;              // also write or delete the auto-start entry
};

// Makes the auto-start installation match newCfg.auto_start: installs the
// program copy when it is on (only when the installed bytes differ, and never
// for a system install), and writes or deletes the login entry when the
// setting changed. Raises base::Win32Exception on failure.
void applyAutoStart(const Configuration& oldCfg, const Configuration& newCfg, const AutoStartOptions& options = {});

// The login-entry step of applyAutoStart alone: written when auto_start was
// turned on, deleted when it was turned off. `program` as for
// autoStartProgram.
void applyAutoStartEntry(const Configuration& oldCfg, const Configuration& newCfg,
                         const std::filesystem::path& program = {});

}  // namespace config
