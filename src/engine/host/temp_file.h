// SPDX-License-Identifier: GPL-3.0-or-later
// Temporary files of one engine run, named "xlst%04d.tmp" in the embedded
// file system. Names are tried from a rolling counter so that files of an
// earlier run that were never deleted are stepped over, not reused.
#pragma once

#include <cstdint>

#include "engine/host/embedded_file_system.h"

namespace engine {

class Session;

struct TempFile {
  EmbeddedFileSystem* fs = nullptr;
  FileHandle handle;
  char16_t name[16] = {};
  bool isOpen() const { return handle.isOpen(); }
};

// Closes and deletes what the slot holds, then creates a fresh temporary
// file, presized to presize bytes when that is above 0, its name tried from
// the session's counter (Session::seedTempNames). Returns 0, the open's
// result, kErrNoTempName or kErrTempSize; a failure is also stored in the
// session's error cell.
int createTempFile(Session& session, TempFile& slot, EmbeddedFileSystem& fs, std::uint32_t presize = 0);

// Closes and deletes the slot's file, if any.
void discardTempFile(TempFile& slot);

}  // namespace engine
