// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program finds itself, its per-user folders and the user's
// known folders.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The full path of the running executable (the target of /proc/self/exe);
// empty when the system cannot tell.
std::filesystem::path executablePath();

// The per-user folder for sockets, locks and FIFOs: $XDG_RUNTIME_DIR when it
// is a directory of ours, otherwise /tmp/vodude2r-<uid>, created with mode
// 0700. Throws base::Win32Exception when no such folder can be had safely
// (for example when the fallback exists but belongs to someone else).
std::filesystem::path runtimeDirectory();

enum class KnownFolder { Documents, ProgramFiles };

// Documents: VODUDE2R_DOCUMENTS_DIR, else XDG_DOCUMENTS_DIR, else the
// XDG_DOCUMENTS_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs, else
// $HOME/Documents; created when missing. Program files: VODUDE2R_PROGRAM_FILES,
// else /opt. Raises base::Exception "Cannot get path of the documents folder"
// when there is no home to derive the folder from.
std::filesystem::path knownFolder(KnownFolder which);

// $XDG_CONFIG_HOME (absolute), else $HOME/.config; empty when neither is
// known.
std::filesystem::path configHome();

// $XDG_CACHE_HOME (absolute), else $HOME/.cache; empty when neither is known.
std::filesystem::path cacheHome();

// $XDG_DATA_HOME (absolute), else $HOME/.local/share; empty when neither is
// known.
std::filesystem::path dataHome();

}  // namespace platform
