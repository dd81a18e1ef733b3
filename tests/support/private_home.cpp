// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every test binary: before any test runs, HOME and the XDG
// folders point at a fresh private folder, removed again at exit. The
// programs keep caches, the punch archive, the store and the trash under
// the user's home; a test binary run by hand must not write into the real
// one, whatever environment it was started with.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateHome {
 public:
  PrivateHome() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern = ((ec ? std::filesystem::path("/tmp") : base) / "vodude2r-test-home-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / ".local" / "share").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ / ".local" / "state").c_str(), 1);
    unsetenv("VODUDE2R_STORE");
    unsetenv("VODUDE2R_DOCUMENTS_DIR");
  }
  ~PrivateHome() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

 private:
  std::filesystem::path root_;
};

const PrivateHome privateHome;

}  // namespace
