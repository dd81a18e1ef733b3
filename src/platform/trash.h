// SPDX-License-Identifier: GPL-3.0-or-later
// The freedesktop.org trash: moving a file or folder where the desktop's
// file manager lists it and can put it back, instead of deleting it.
#pragma once

#include <filesystem>
#include <functional>

namespace platform {

// $XDG_DATA_HOME/Trash ($XDG_DATA_HOME when absolute, else
// $HOME/.local/share); empty when neither is known.
std::filesystem::path homeTrash();

// How the trash tells file systems apart. Tests replace it to make a
// folder look as if it lay on another device.
struct FileSystems {
  // Whether two existing paths lie on one file system.
  std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> same;
  // The top directory (mount point) of the file system that holds an
  // existing folder.
  std::function<std::filesystem::path(const std::filesystem::path&)> top;
};
FileSystems systemFileSystems();

enum class TrashStatus {
  Moved,    // the item is in the trash
  NoTrash,  // no trash can be used for it; the item is untouched
  Failed,   // a trash was there but the move failed; the item is untouched
};

struct TrashResult {
  TrashStatus status = TrashStatus::Failed;
  std::filesystem::path location;  // Moved: the item's new path (files/NAME)
  std::filesystem::path trash;     // the trash folder used, or the last one tried
  int error = 0;                   // NoTrash, Failed: the system error
};

// Moves the item to the home trash when it lies on the home trash's file
// system, else to the trash at the top of its own file system
// ($topdir/.Trash/$uid when .Trash is a sticky directory and no link, else
// $topdir/.Trash-$uid). Trash folders are created with mode 0700 when
// missing. The item is renamed, never copied, so it is either wholly in the
// trash or untouched; a link is moved as a link. `home` empty means there is
// no home trash.
TrashResult moveToTrash(const std::filesystem::path& item, const std::filesystem::path& home = homeTrash(),
                        const FileSystems& fileSystems = systemFileSystems());

// Whether moveToTrash would find a trash for the item, without creating
// anything.
bool canTrash(const std::filesystem::path& item, const std::filesystem::path& home = homeTrash(),
              const FileSystems& fileSystems = systemFileSystems());

}  // namespace platform
