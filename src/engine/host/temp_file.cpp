// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/host/temp_file.h"

#include "engine/errors.h"
#include "engine/session.h"

namespace engine {

namespace {

// Writes "xlst", the four lowest decimal digits of number and ".tmp", then a terminator: 13
// characters in all, so out needs room for at least 13. For example, 42 gives "xlst0042.tmp" and
// 123456 gives "xlst3456.tmp".
void formatName(char16_t* out, std::uint32_t number) {
  const char16_t prefix[] = u"xlst";
  int i = 0;
  for (; prefix[i] != 0; ++i) out[i] = prefix[i];
  // Digits are filled from the rightmost position leftward, so leading places come out as '0'.
  for (int d = 3; d >= 0; --d) {
    out[i + d] = static_cast<char16_t>(u'0' + number % 10);
    number /= 10;
  }
  i += 4;
  const char16_t suffix[] = u".tmp";
  for (int j = 0; suffix[j] != 0; ++j) out[i++] = suffix[j];
  out[i] = 0;
}

}  // namespace

void discardTempFile(TempFile& slot) {
  if (!slot.isOpen()) return;
  slot.fs->close(slot.handle);
  slot.fs->remove(slot.name);
  slot.name[0] = 0;
}

int createTempFile(Session& session, TempFile& slot, EmbeddedFileSystem& fs, std::uint32_t presize) {
  discardTempFile(slot);
  char16_t name[16];
  bool found = false;
  // A name counts as free only when opening it for reading fails; an existing file is closed and
  // the next counter value is tried. 10000 tries match the count of distinct four-digit names.
  for (int tries = 0; tries < 10000; ++tries) {
    formatName(name, session.nextTempNumber());
    FileHandle probe;
    if (fs.open(probe, name, kModeRead) != 0) {
      found = true;
      break;
    }
    fs.close(probe);
  }
  if (!found) {
    session.setError(kErrNoTempName);
    return kErrNoTempName;
  }
  const int opened = fs.open(slot.handle, name, kModeWrite);
  if (opened != 0) {
    session.setError(opened);
    return opened;
  }
  slot.fs = &fs;
  for (int i = 0; i < 16; ++i) slot.name[i] = name[i];
  // A resize that reaches less than presize fails the call, but the slot still holds the open
  // file, so discardTempFile removes it later.
  if (presize > 0 && fs.resize(*slot.handle.file, presize) < presize) {
    session.setError(kErrTempSize);
    return kErrTempSize;
  }
  return 0;
}

}  // namespace engine
