// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user registry stand-in: a hierarchical store of typed values kept
// in one human-readable text file.
//
// Keys hold named values and named subkeys; names compare without regard to
// ASCII letter case (as the Windows registry does) and keep the case they
// were created with; subkeys enumerate in that case-folded order. A key name
// is never empty and contains neither a backslash (the path separator) nor
// a control character.
//
// File form (UTF-8, one item per line):
//
//   ; vodude2r registry 1
//   [Software\DravoTek\VodudE2R]
//   "version"=dword:0135d3ae
//   "work_dir"="/home/ann/Documents/TABROX"
//   "auto_download_last_time"=hex:00,00,...
//   "odd"=hex(1):41,00,42
//
// A REG_SZ value of an even byte length is written as a quoted string of its
// UTF-16 code units (\" \\ and \uXXXX escapes; control characters and lone
// surrogates are always escaped), a 4-byte REG_DWORD as dword:, REG_BINARY
// as hex:, anything else as hex(TYPE):. Every key has its own section, so
// empty keys persist.
//
// RegistryFile serialises processes with an flock on "<file>.lock", replaces
// the file atomically (temporary file, fsync, rename) with mode 0600 (the
// next write removes the temporary file of a writer that was killed), and
// never loses a damaged or foreign file: one that does not parse is renamed
// to "<file>.damaged-<time>" and the store starts empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum RegType : std::uint32_t { kRegSz = 1, kRegBinary = 3, kRegDword = 4 };

struct RegValue {
  std::uint32_t type = kRegBinary;
  std::vector<std::uint8_t> data;

  static RegValue string(std::u16string_view text);  // code units, no terminator
  static RegValue dword(std::uint32_t value);
  static RegValue binary(const void* bytes, std::size_t size);
  bool operator==(const RegValue&) const = default;
};

struct RegNameLess {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const;
};

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey& other);
  RegistryKey& operator=(const RegistryKey& other);
  RegistryKey(RegistryKey&&) = default;
  RegistryKey& operator=(RegistryKey&&) = default;

  const RegValue* queryValue(std::u16string_view name) const;
  void setValue(std::u16string_view name, RegValue value);
  bool deleteValue(std::u16string_view name);  // false when there was none
  std::vector<std::u16string> valueNames() const;

  RegistryKey* openSubkey(std::u16string_view name);
  const RegistryKey* openSubkey(std::u16string_view name) const;
  // Creates the subkey when missing; an invalid name raises
  // base::Win32Exception(EINVAL).
  RegistryKey& createSubkey(std::u16string_view name);
  bool deleteSubkey(std::u16string_view name);  // with everything below it
  std::vector<std::u16string> subkeyNames() const;

  // Backslash-separated paths below this key.
  RegistryKey* openPath(std::u16string_view path);
  const RegistryKey* openPath(std::u16string_view path) const;
  RegistryKey& createPath(std::u16string_view path);

  bool empty() const { return values_.empty() && subkeys_.empty(); }
  bool operator==(const RegistryKey& other) const;

 private:
  friend class RegistryCodec;
  std::map<std::u16string, RegValue, RegNameLess> values_;
  std::map<std::u16string, std::unique_ptr<RegistryKey>, RegNameLess> subkeys_;
};

bool isValidKeyName(std::u16string_view name);

// The text form. parse returns nothing for a file that is not a well-formed
// store.
std::string formatRegistry(const RegistryKey& root);
std::optional<RegistryKey> parseRegistry(std::string_view text);

class RegistryFile {
 public:
  explicit RegistryFile(std::filesystem::path path);

  // VODUDE2R_STORE when set, else $XDG_CONFIG_HOME/vodude2r/registry.reg
  // (XDG_CONFIG_HOME defaulting to $HOME/.config).
  static std::filesystem::path defaultPath();

  const std::filesystem::path& path() const { return path_; }

  // The whole store as it is now (empty when there is no file yet).
  // Raises base::Win32Exception when the file exists but cannot be read.
  RegistryKey read();

  // Reads, applies change and writes the result back, all under the lock.
  // Nothing is written when change raises. Raises base::Win32Exception
  // when the file cannot be written.
  void update(const std::function<void(RegistryKey& root)>& change);

  // Where a damaged file was put aside by the last read or update, once.
  std::optional<std::filesystem::path> takeSetAsideNotice();

 private:
  RegistryKey readLocked();
  std::filesystem::path path_;
  std::optional<std::filesystem::path> setAside_;
};

}  // namespace platform
