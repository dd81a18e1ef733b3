// SPDX-License-Identifier: GPL-3.0-or-later
// File operations the configuration needs beyond std::filesystem: private
// and atomic writes, installing a program file, and deleting chosen files of
// a folder without ever following a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Makes sure the file exists and only its owner may read or write it, so
// that data written to it afterwards is never visible to others. Raises
// base::Win32Exception (a symbolic link is refused).
void createPrivateFile(const std::filesystem::path& path);

// Replaces the file with the given content (temporary file in the same
// folder, fsync, rename) with the given mode. Raises base::Win32Exception.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode);

// The same with content that `write` streams out, so that a large file is
// never held in memory whole. When `write` throws, the file stays as it was
// and the exception passes on.
void writeFileAtomically(const std::filesystem::path& path, unsigned mode,
                         const std::function<void(std::ostream& out)>& write);

// Creates the folder with mode 0700 (its missing parents as usual) so that
// private files can live in it; an existing folder is left as it is. Raises
// base::Win32Exception.
void createPrivateDirectory(const std::filesystem::path& path);

// Whether both files open, have the same size and the same bytes.
bool sameFileContent(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies source over target (mode 0755) by replacing target atomically, so
// a running copy of target is never overwritten in place. Raises
// base::Win32Exception with the system error and an empty message.
void installFile(const std::filesystem::path& source, const std::filesystem::path& target);

// What deleteSelectedFiles did.
struct FolderCleanup {
  std::vector<std::string> deleted;  // names of the files deleted
  bool othersLeft = false;           // other entries stay, and so does the folder
  bool folderRemoved = false;
  int error = 0;        // the first failure (errno); 0 when none
  std::string failed;   // the entry that could not be deleted; empty for the folder
};

// Deletes the regular files of the folder whose names `select` picks (never
// a link, a sub-folder or anything else), then the folder itself when
// nothing else is left in it. A folder that is a symbolic link is never
// opened (error ELOOP).
FolderCleanup deleteSelectedFiles(const std::filesystem::path& folder,
                                  const std::function<bool(std::string_view name)>& select);

// A file read and written at given offsets, held open by one process alone
// (an exclusive advisory lock, taken without waiting). Created with mode 0600
// when missing; a symbolic link is refused.
class RandomAccessFile {
 public:
  // Nothing when the file cannot be opened or another process holds it.
  static std::unique_ptr<RandomAccessFile> open(const std::filesystem::path& path);
  ~RandomAccessFile();
  RandomAccessFile(const RandomAccessFile&) = delete;
  RandomAccessFile& operator=(const RandomAccessFile&) = delete;

  // The number of bytes read: fewer than `size` at the end of the file or on
  // an error.
  std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t size);
  // Whether every byte was written; the file grows as needed.
  bool writeAt(std::uint64_t offset, const void* bytes, std::size_t size);
  std::uint64_t size() const;

 private:
  explicit RandomAccessFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
