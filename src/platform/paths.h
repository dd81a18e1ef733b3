// Where the program finds itself and its per-user runtime folder.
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

}  // namespace platform
