// SPDX-License-Identifier: GPL-3.0-or-later
// The store file as anyone with access to the user's folder may have left
// it. Text that parses must format to text that parses to the same tree and
// formats the same again; a store that parses must load into the
// configuration without raising, whatever its values hold.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/store.h"
#include "fuzz_check.h"
#include "platform/registry.h"

using fuzzing::check;

namespace {

// A private folder for the store file and the documents folder that the
// configuration's defaults name, removed when the process ends.
struct Scratch {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vodude2r-fuzz-store-" + std::to_string(::getpid()));
  Scratch() {
    std::filesystem::create_directories(path / "docs");
    ::setenv("VODUDE2R_DOCUMENTS_DIR", (path / "docs").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& scratchFolder() {
  static const Scratch scratch;
  return scratch.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto root = platform::parseRegistry(text);
  if (!root) return 0;
  const std::string formatted = platform::formatRegistry(*root);
  const auto again = platform::parseRegistry(formatted);
  check(again.has_value() && *again == *root);
  check(platform::formatRegistry(*again) == formatted);

  const std::filesystem::path file = scratchFolder() / "registry.reg";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  check(f != nullptr);
  check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  platform::RegistryFile store(file);
  config::Configuration cfg;
  config::load(store, cfg);
  check(!store.takeSetAsideNotice().has_value());  // it parsed: nothing is put aside
  std::filesystem::remove(file);
  return 0;
}
