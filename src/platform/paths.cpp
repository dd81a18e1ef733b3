// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "base/exceptions.h"

namespace platform {

std::filesystem::path executablePath() {
  std::error_code ec;
  // /proc/self/exe is a symbolic link to the running binary; any error, such as /proc not being
  // mounted, yields an empty path instead of an exception.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

namespace {

bool isPrivateDirectory(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat, not stat, so a symbolic link is judged by itself and fails S_ISDIR rather than passing
  // for the directory it points to; the folder must also belong to the effective user and grant no
  // group or other permission bits.
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
}

}  // namespace

std::filesystem::path runtimeDirectory() {
  // Only an absolute XDG_RUNTIME_DIR is considered; a relative, empty or non-private one falls
  // through to the /tmp fallback.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg == '/') {
    if (isPrivateDirectory(xdg)) return xdg;
  }
  std::filesystem::path fallback = "/tmp/vodude2r-" + std::to_string(geteuid());
  // EEXIST is tolerated because an earlier run may have created the folder; the privacy check
  // below then decides whether that existing entry is usable.
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    throw base::Win32Exception(static_cast<std::uint32_t>(errno), u"[PLATFORM] Cannot create the runtime folder");
  }
  // Someone else's folder (or a symbolic link planted there) is never used.
  if (!isPrivateDirectory(fallback)) throw base::Win32Exception(EACCES, u"[PLATFORM] Runtime folder is not private");
  return fallback;
}

namespace {

std::string envPath(const char* name) {
  const char* v = std::getenv(name);
  // Relative or empty values count as unset, so callers only ever see an absolute path or an empty
  // string.
  return (v != nullptr && *v == '/') ? std::string(v) : std::string();
}

// The documents entry of the user's xdg-user-dirs file, with $HOME expanded.
std::string userDirsDocuments(const std::string& home) {
  const std::filesystem::path config = configHome();
  if (config.empty()) return {};
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=\"";
    // Accepts only lines of the exact form XDG_DOCUMENTS_DIR="..."; the size check keeps the
    // opening quote from also counting as the closing one, and indented or commented lines are
    // skipped.
    if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value.starts_with("$HOME")) {
      if (home.empty()) return {};
      // substr(5) drops the five characters of "$HOME", so "$HOME/Docs" with home /home/u becomes
      // /home/u/Docs.
      value = home + value.substr(5);
    }
    // A relative result or one containing a stray quote ends the lookup with an empty string
    // instead of scanning later lines.
    if (value.empty() || value[0] != '/' || value.find('"') != std::string::npos) return {};
    return value;
  }
  return {};
}

}  // namespace

std::filesystem::path configHome() {
  if (std::string xdg = envPath("XDG_CONFIG_HOME"); !xdg.empty()) return xdg;
  if (std::string home = envPath("HOME"); !home.empty()) return std::filesystem::path(home) / ".config";
  return {};
}

std::filesystem::path cacheHome() {
  if (std::string xdg = envPath("XDG_CACHE_HOME"); !xdg.empty()) return xdg;
  if (std::string home = envPath("HOME"); !home.empty()) return std::filesystem::path(home) / ".cache";
  return {};
}

std::filesystem::path dataHome() {
  if (std::string xdg = envPath("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  if (std::string home = envPath("HOME"); !home.empty()) return std::filesystem::path(home) / ".local" / "share";
  return {};
}

std::filesystem::path knownFolder(KnownFolder which) {
  if (which == KnownFolder::ProgramFiles) {
    std::string dir = envPath("VODUDE2R_PROGRAM_FILES");
    return dir.empty() ? std::filesystem::path("/opt") : std::filesystem::path(dir);
  }
  const std::string home = envPath("HOME");
  std::string dir = envPath("VODUDE2R_DOCUMENTS_DIR");
  if (dir.empty()) dir = envPath("XDG_DOCUMENTS_DIR");
  if (dir.empty()) dir = userDirsDocuments(home);
  if (dir.empty() && !home.empty()) dir = home + "/Documents";
  if (dir.empty()) throw base::Exception(u"Cannot get path of the documents folder");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // "create if missing"; a failure shows later
  return dir;
}

}  // namespace platform
