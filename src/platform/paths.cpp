#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/exceptions.h"

namespace platform {

std::filesystem::path executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

namespace {

bool isPrivateDirectory(const std::filesystem::path& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
}

}  // namespace

std::filesystem::path runtimeDirectory() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/') {
    if (isPrivateDirectory(xdg)) return xdg;
  }
  std::filesystem::path fallback = "/tmp/vodude2r-" + std::to_string(geteuid());
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    throw base::Win32Exception(static_cast<std::uint32_t>(errno), u"[PLATFORM] Cannot create the runtime folder");
  }
  // Someone else's folder (or a symbolic link planted there) is never used.
  if (!isPrivateDirectory(fallback)) throw base::Win32Exception(EACCES, u"[PLATFORM] Runtime folder is not private");
  return fallback;
}

}  // namespace platform
