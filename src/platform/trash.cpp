// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "platform/local_time.h"
#include "platform/paths.h"

namespace platform {

namespace fs = std::filesystem;

fs::path homeTrash() {
  const fs::path data = dataHome();
  return data.empty() ? fs::path() : data / "Trash";
}

FileSystems systemFileSystems() {
  FileSystems f;
  f.same = [](const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
  };
  // The highest folder above that still lies on the same device.
  f.top = [](const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return folder;
    fs::path top = folder;
    while (top.has_relative_path()) {
      const fs::path up = top.parent_path();
      struct stat su {};
      if (::stat(up.c_str(), &su) != 0 || su.st_dev != st.st_dev) break;
      top = up;
    }
    return top;
  };
  return f;
}

namespace {

// A trash folder and how its entries name the original place.
struct Place {
  fs::path dir;
  fs::path base;  // Path= is relative to it; empty: absolute
  bool shared;    // on a shared top directory: only a real folder of ours will do
};

// The nearest folder at or above path that exists.
fs::path existingAncestor(fs::path path) {
  struct stat st {};
  while (::stat(path.c_str(), &st) != 0 && path.has_relative_path()) path = path.parent_path();
  return path;
}

int writableFolder(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// 0 when dir is a folder the trash can use, or (create) has been made one
// with mode 0700, or (!create) could be made one; else the system error.
// `strict` refuses links and folders of other users; without it missing
// parents are made as well (the user's own data folder).
int ready(const fs::path& dir, bool create, bool strict) {
  struct stat st {};
  if ((strict ? ::lstat(dir.c_str(), &st) : ::stat(dir.c_str(), &st)) == 0) {
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (strict && st.st_uid != ::geteuid()) return EACCES;
    return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
  }
  if (errno != ENOENT) return errno;
  if (!create) return writableFolder(existingAncestor(dir.parent_path()));
  if (!strict && dir.has_relative_path())
    if (const int e = ready(dir.parent_path(), true, false)) return e;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return ready(dir, false, strict);
}

int prepare(const Place& place, bool create) {
  if (const int e = ready(place.dir, create, place.shared)) return e;
  for (const char* sub : {"files", "info"})
    if (const int e = ready(place.dir / sub, create, true)) return e;
  return 0;
}

// The item's absolute path with its folder resolved; the item itself is not
// followed when it is a link.
int locate(const fs::path& item, fs::path& original) {
  fs::path p = item.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  const fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return EINVAL;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return errno;
  std::error_code ec;
  const fs::path folder = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), ec);
  if (ec) return ec.value();
  original = folder / name;
  return 0;
}

// The trash of the home file system for items on it, else those at the top
// of the item's own file system in the order they are tried.
std::vector<Place> places(const fs::path& folder, const fs::path& home, const FileSystems& fileSystems) {
  if (home.empty()) return {};
  if (fileSystems.same(existingAncestor(home), folder)) return {Place{home, {}, false}};
  const fs::path top = fileSystems.top(folder);
  const std::string uid = std::to_string(::geteuid());
  std::vector<Place> list;
  struct stat st {};
  const fs::path shared = top / ".Trash";
  // Anyone may create a .Trash, so only a sticky folder (no link) is trusted.
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0)
    list.push_back(Place{shared / uid, top, true});
  list.push_back(Place{top / (".Trash-" + uid), top, true});
  return list;
}

// Percent-encodes the bytes of a path as a URL path: only unreserved
// characters and "/" stay as they are.
std::string encodePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string deletionDate() {
  const std::tm local = localTime(std::time(nullptr));
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A rename that never replaces what is at `to` (an orphan in files/ must not
// be overwritten).
int renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: the info file taken with O_EXCL
  // already keeps other trashing programs off this name.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void moveInto(const fs::path& original, const Place& place, TrashResult& result) {
  fs::path recorded = original;
  if (!place.base.empty()) {
    const fs::path relative = original.lexically_relative(place.base);
    if (!relative.empty() && *relative.begin() != "..") recorded = relative;
  }
  const std::string info =
      "[Trash Info]\nPath=" + encodePath(recorded.string()) + "\nDeletionDate=" + deletionDate() + "\n";
  const std::string name = original.filename().string();
  for (unsigned n = 1; n < 100000; ++n) {
    const std::string trashName = n == 1 ? name : name + "." + std::to_string(n);
    const fs::path infoPath = place.dir / "info" / (trashName + ".trashinfo");
    // The info file claims the name: two programs never take the same one.
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      result.error = errno;
      return;
    }
    bool ok = writeAll(fd, info) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) {
      ::unlink(infoPath.c_str());
      result.error = error;
      return;
    }
    const fs::path target = place.dir / "files" / trashName;
    const int moved = renameNoReplace(original, target);
    if (moved == 0) {
      result.status = TrashStatus::Moved;
      result.location = target;
      result.error = 0;
      return;
    }
    ::unlink(infoPath.c_str());
    if (moved == EEXIST || moved == ENOTEMPTY) continue;
    result.status = moved == EXDEV ? TrashStatus::NoTrash : TrashStatus::Failed;
    result.error = moved;
    return;
  }
  result.error = EEXIST;
}

}  // namespace

TrashResult moveToTrash(const fs::path& item, const fs::path& home, const FileSystems& fileSystems) {
  TrashResult result;
  fs::path original;
  if ((result.error = locate(item, original)) != 0) return result;
  result.status = TrashStatus::NoTrash;
  result.error = ENOENT;
  for (const Place& place : places(original.parent_path(), home, fileSystems)) {
    result.trash = place.dir;
    if ((result.error = prepare(place, true)) != 0) continue;
    result.status = TrashStatus::Failed;
    moveInto(original, place, result);
    return result;
  }
  return result;
}

bool canTrash(const fs::path& item, const fs::path& home, const FileSystems& fileSystems) {
  fs::path original;
  if (locate(item, original) != 0) return false;
  for (const Place& place : places(original.parent_path(), home, fileSystems))
    if (prepare(place, false) == 0) return true;
  return false;
}

}  // namespace platform
