// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every test binary: before any test runs, HOME and the XDG
// folders point at a fresh private folder; at exit the folder is removed
// and the environment is as it was before. The
// programs keep caches, the punch archive, the store and the trash under
// the user's home; a test binary run by hand must not write into the real
// one, whatever environment it was started with.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

class PrivateHome {
 public:
  PrivateHome() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern = ((ec ? std::filesystem::path("/tmp") : base) / "vodude2r-test-home-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      // Running on would write into the real home.
      std::perror("cannot make a private home for the tests");
      std::exit(1);
    }
    root_ = pattern;
    set("HOME", root_.string());
    set("XDG_CONFIG_HOME", (root_ / ".config").string());
    set("XDG_CACHE_HOME", (root_ / ".cache").string());
    set("XDG_DATA_HOME", (root_ / ".local" / "share").string());
    set("XDG_STATE_HOME", (root_ / ".local" / "state").string());
    set("VODUDE2R_STORE", std::nullopt);
    set("VODUDE2R_DOCUMENTS_DIR", std::nullopt);
  }
  ~PrivateHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    for (const auto& [name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

 private:
  // Sets (or, without a value, removes) a variable, keeping what it was.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* before = getenv(name);
    saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

const PrivateHome privateHome;

}  // namespace
