// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/exceptions.h"
#include "base/utf.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace platform {

namespace {

// Only ASCII A to Z are folded; every other code unit compares by its raw value, so names are
// case-insensitive for ASCII only.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// "A\B" gives A and B; a leading or doubled backslash yields an empty part, a trailing one yields
// none, and an empty path yields no parts, so openPath and createPath then return the key itself.
std::vector<std::u16string_view> splitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  while (!path.empty()) {
    const std::size_t cut = path.find(u'\\');
    parts.push_back(path.substr(0, cut));
    if (cut == std::u16string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

}  // namespace

// Case-folded lexicographic order, shorter first when one name is a prefix of the other; "abc" and
// "ABC" compare equal, so a map holds at most one of them.
bool RegNameLess::operator()(std::u16string_view a, std::u16string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Rejects the backslash path separator, control units below 0x20 and DEL; everything else,
// unpaired surrogates included, is accepted.
bool isValidKeyName(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t c : name)
    if (c == u'\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

RegValue RegValue::string(std::u16string_view text) {
  RegValue v{kRegSz, {}};
  // UTF-16LE without a terminator: u"Hi" becomes 48 00 69 00.
  v.data.reserve(text.size() * 2);
  for (char16_t c : text) {
    v.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
    v.data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return v;
}

RegValue RegValue::dword(std::uint32_t value) {
  // Little-endian: 0x12345678 is stored as 78 56 34 12.
  return {kRegDword,
          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}

RegValue RegValue::binary(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  return {kRegBinary, std::vector<std::uint8_t>(p, p + size)};
}

RegistryKey::RegistryKey(const RegistryKey& other) : values_(other.values_) {
  // Deep copy: subkeys_ holds unique_ptrs, so each subkey gets its own freshly allocated copy of
  // the whole subtree.
  for (const auto& [name, key] : other.subkeys_) subkeys_.emplace(name, std::make_unique<RegistryKey>(*key));
}

RegistryKey& RegistryKey::operator=(const RegistryKey& other) {
  if (this != &other) {
    // Copy first, then move-assign, so an allocation failure during the copy leaves this key
    // unchanged.
    RegistryKey copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool RegistryKey::operator==(const RegistryKey& other) const {
  // Both maps are sorted by the same comparator, so equal trees list subkeys in the same order and
  // can be walked in step; names are compared exactly here, so a case difference makes trees
  // unequal.
  if (values_ != other.values_ || subkeys_.size() != other.subkeys_.size()) return false;
  auto a = subkeys_.begin();
  for (auto b = other.subkeys_.begin(); b != other.subkeys_.end(); ++a, ++b)
    if (a->first != b->first || !(*a->second == *b->second)) return false;
  return true;
}

const RegValue* RegistryKey::queryValue(std::u16string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

void RegistryKey::setValue(std::u16string_view name, RegValue value) {
  // Looking up first keeps the stored spelling when a case variant is set: setting "Foo" over
  // "foo" replaces the data but the name stays "foo".
  auto it = values_.find(name);
  if (it != values_.end())
    it->second = std::move(value);
  else
    values_.emplace(std::u16string(name), std::move(value));
}

bool RegistryKey::deleteValue(std::u16string_view name) {
  auto it = values_.find(name);
  if (it == values_.end()) return false;
  values_.erase(it);
  return true;
}

std::vector<std::u16string> RegistryKey::valueNames() const {
  std::vector<std::u16string> names;
  for (const auto& entry : values_) names.push_back(entry.first);
  return names;
}

RegistryKey* RegistryKey::openSubkey(std::u16string_view name) {
  auto it = subkeys_.find(name);
  return it == subkeys_.end() ? nullptr : it->second.get();
}

const RegistryKey* RegistryKey::openSubkey(std::u16string_view name) const {
  auto it = subkeys_.find(name);
  return it == subkeys_.end() ? nullptr : it->second.get();
}

RegistryKey& RegistryKey::createSubkey(std::u16string_view name) {
  if (!isValidKeyName(name)) throw base::Win32Exception(EINVAL, u"[REG] Invalid key name");
  // An existing subkey, matched case-insensitively, is returned as is, so creating twice keeps its
  // values and subkeys.
  auto it = subkeys_.find(name);
  if (it != subkeys_.end()) return *it->second;
  return *subkeys_.emplace(std::u16string(name), std::make_unique<RegistryKey>()).first->second;
}

bool RegistryKey::deleteSubkey(std::u16string_view name) {
  auto it = subkeys_.find(name);
  if (it == subkeys_.end()) return false;
  // Erasing the unique_ptr frees the whole subtree; pointers into it obtained earlier from
  // openSubkey no longer point to live keys.
  subkeys_.erase(it);
  return true;
}

std::vector<std::u16string> RegistryKey::subkeyNames() const {
  std::vector<std::u16string> names;
  for (const auto& entry : subkeys_) names.push_back(entry.first);
  return names;
}

RegistryKey* RegistryKey::openPath(std::u16string_view path) {
  RegistryKey* key = this;
  // Returns nullptr as soon as one component is missing.
  for (auto part : splitPath(path))
    if (key == nullptr || (key = key->openSubkey(part)) == nullptr) return nullptr;
  return key;
}

const RegistryKey* RegistryKey::openPath(std::u16string_view path) const {
  // The non-const walk only looks keys up, so the const_cast modifies nothing.
  return const_cast<RegistryKey*>(this)->openPath(path);
}

RegistryKey& RegistryKey::createPath(std::u16string_view path) {
  RegistryKey* key = this;
  // Each missing component is created in turn; an invalid component throws from createSubkey after
  // the earlier components have already been created.
  for (auto part : splitPath(path)) key = &key->createSubkey(part);
  return *key;
}

// ---- text form ----

namespace {

// The first line of every stored file; parseRegistry rejects text whose first line is not exactly
// this.
constexpr std::string_view kHeader = "; vodude2r registry 1";

const char* kHex = "0123456789abcdef";

void appendEscaped(std::string& out, std::u16string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += base::toUtf8(text.substr(i, 2));
      ++i;
    } else if (c < 0x20 || c == 0x7F || high || low) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    } else if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += base::toUtf8(text.substr(i, 1));
    }
  }
  out += '"';
}

void appendHex(std::string& out, const std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out += ',';
    // Each byte becomes two lowercase hex digits, comma-separated: {0x0A, 0xFF} gives 0a,ff.
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
}

std::u16string unitsOf(const std::vector<std::uint8_t>& data) {
  // Pairs bytes little-endian into UTF-16 units; the writer passes only even-sized data here.
  std::u16string s(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return s;
}

void appendKey(std::string& out, const std::string& path, const RegistryKey& key, bool isRoot);

}  // namespace

class RegistryCodec {
 public:
  static void append(std::string& out, const std::string& path, const RegistryKey& key, bool isRoot) {
    // The root's header [] is written only when the root has values; every other key gets a header
    // even when empty, so empty subkeys survive a round trip.
    if (!isRoot || !key.values_.empty()) out += "\n[" + path + "]\n";
    for (const auto& [name, value] : key.values_) {
      appendEscaped(out, name);
      out += '=';
      // Data the typed forms cannot hold exactly, an odd-sized string or a DWORD not of 4 bytes,
      // falls through to hex(<type>): so no bytes are lost.
      if (value.type == kRegSz && value.data.size() % 2 == 0) {
        appendEscaped(out, unitsOf(value.data));
      } else if (value.type == kRegDword && value.data.size() == 4) {
        const std::uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                (static_cast<std::uint32_t>(value.data[3]) << 24);
        char buf[16];
        // Always eight digits, 255 becoming dword:000000ff, which is what parseValueData requires.
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        out += buf;
      } else if (value.type == kRegBinary) {
        out += "hex:";
        appendHex(out, value.data);
      } else {
        out += "hex(" + std::to_string(value.type) + "):";
        appendHex(out, value.data);
      }
      out += '\n';
    }
    for (const auto& [name, sub] : key.subkeys_) {
      // Headers carry the full path from the root: child B of key A is written as [A\B].
      const std::string childPath = isRoot ? base::toUtf8(name) : path + "\\" + base::toUtf8(name);
      append(out, childPath, *sub, false);
    }
  }
};

namespace {

void appendKey(std::string& out, const std::string& path, const RegistryKey& key, bool isRoot) {
  RegistryCodec::append(out, path, key, isRoot);
}

// Strict UTF-8: the text must survive a round trip unchanged.
std::optional<std::u16string> strictUtf8(std::string_view text) {
  std::u16string units = base::fromUtf8(text);
  // Text for which decoding and re-encoding does not give back the same bytes is rejected.
  if (base::toUtf8(units) != text) return std::nullopt;
  return units;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a quoted string at the start of `line`; advances past it.
std::optional<std::u16string> parseQuoted(std::string_view& line) {
  if (line.empty() || line[0] != '"') return std::nullopt;
  std::u16string out;
  std::size_t i = 1;
  std::size_t runStart = i;
  // Literal runs between escapes are decoded whole, so multi-byte UTF-8 sequences are checked
  // intact.
  auto flush = [&](std::size_t end) -> bool {
    auto run = strictUtf8(line.substr(runStart, end - runStart));
    if (!run) return false;
    out += *run;
    return true;
  };
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      if (!flush(i)) return std::nullopt;
      line.remove_prefix(i + 1);
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c == '\\') {
      if (!flush(i) || i + 1 >= line.size()) return std::nullopt;
      const char e = line[i + 1];
      if (e == '"' || e == '\\') {
        out += static_cast<char16_t>(e);
        i += 2;
      } else if (e == 'u' && i + 6 <= line.size()) {
        unsigned v = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          const int d = hexDigit(line[k]);
          if (d < 0) return std::nullopt;
          v = v * 16 + static_cast<unsigned>(d);
        }
        out += static_cast<char16_t>(v);
        i += 6;
      } else {
        return std::nullopt;
      }
      runStart = i;
      continue;
    }
    ++i;
  }
  // A line that ends without a closing quote fails.
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> parseHexList(std::string_view s) {
  std::vector<std::uint8_t> out;
  if (s.empty()) return out;
  for (;;) {
    // Each item is exactly two hex digits: "0a,ff" gives {0x0A, 0xFF}, while "a,ff", "0a," and "0a
    // ff" fail; an empty string gives no bytes.
    if (s.size() < 2) return std::nullopt;
    const int hi = hexDigit(s[0]), lo = hexDigit(s[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    s.remove_prefix(2);
    if (s.empty()) return out;
    if (s[0] != ',') return std::nullopt;
    s.remove_prefix(1);
  }
}

std::optional<RegValue> parseValueData(std::string_view s) {
  if (!s.empty() && s[0] == '"') {
    auto text = parseQuoted(s);
    // Any text after the closing quote fails.
    if (!text || !s.empty()) return std::nullopt;
    return RegValue::string(*text);
  }
  if (s.starts_with("dword:")) {
    s.remove_prefix(6);
    if (s.size() != 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
      const int d = hexDigit(c);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return RegValue::dword(v);
  }
  std::uint32_t type = kRegBinary;
  if (s.starts_with("hex:")) {
    s.remove_prefix(4);
  } else if (s.starts_with("hex(")) {
    s.remove_prefix(4);
    const std::size_t close = s.find("):");
    // At most ten decimal digits, so t cannot overflow 64 bits before the range check; hex(7):01
    // gives type 7 with data {0x01}.
    if (close == std::string_view::npos || close == 0 || close > 10) return std::nullopt;
    std::uint64_t t = 0;
    for (char c : s.substr(0, close)) {
      if (c < '0' || c > '9') return std::nullopt;
      t = t * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (t > 0xFFFFFFFFu) return std::nullopt;
    type = static_cast<std::uint32_t>(t);
    s.remove_prefix(close + 2);
  } else {
    return std::nullopt;
  }
  auto bytes = parseHexList(s);
  if (!bytes) return std::nullopt;
  return RegValue{type, std::move(*bytes)};
}

}  // namespace

std::string formatRegistry(const RegistryKey& root) {
  std::string out(kHeader);
  out += '\n';
  appendKey(out, "", root, true);
  return out;
}

std::optional<RegistryKey> parseRegistry(std::string_view text) {
  RegistryKey root;
  RegistryKey* current = nullptr;
  bool first = true;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // Tolerates CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kHeader) return std::nullopt;
      first = false;
      continue;
    }
    // Blank lines and ';' comment lines are skipped anywhere after the header.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // A lone "[" fails here, since its last character is the opening bracket; "[]" selects the
      // root.
      if (line.back() != ']') return std::nullopt;
      auto path = strictUtf8(line.substr(1, line.size() - 2));
      if (!path) return std::nullopt;
      current = &root;
      // Otherwise every component must be a valid key name, so a header with a doubled backslash,
      // giving an empty part, fails.
      if (!path->empty()) {
        for (auto part : splitPath(*path)) {
          if (!isValidKeyName(part)) return std::nullopt;
          // createSubkey returns an existing key, so a section header may repeat and add further
          // values to a key seen before.
          current = &current->createSubkey(part);
        }
      }
      continue;
    }
    // A value line before any section header makes the whole text invalid.
    if (current == nullptr) return std::nullopt;
    auto name = parseQuoted(line);
    if (!name || line.empty() || line[0] != '=') return std::nullopt;
    line.remove_prefix(1);
    auto value = parseValueData(line);
    // A duplicate value name in the same key, compared case-insensitively, rejects the file
    // instead of overwriting the first.
    if (!value || current->queryValue(*name) != nullptr) return std::nullopt;
    current->setValue(*name, std::move(*value));
  }
  // Empty text has no header line and is invalid.
  if (first) return std::nullopt;
  return root;
}

// ---- the file ----

namespace {

// 64 MiB, 64 shifted left by 20 bits; larger files are treated as damaged.
constexpr off_t kMaxStoreSize = 64 << 20;

[[noreturn]] void fail(const char16_t* what) {
  throw base::Win32Exception(static_cast<std::uint32_t>(errno), what);
}

class FileLock {
 public:
  // The flock is taken on a separate .lock file rather than the store itself, so the lock keeps
  // working when the store is replaced by rename.
  explicit FileLock(const std::filesystem::path& storePath) {
    const std::filesystem::path dir = storePath.parent_path();
    if (!dir.empty()) {
      std::error_code ec;
      if (!std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) {
          errno = ec.value();
          fail(u"[REG] Failed to open registry");
        }
        ::chmod(dir.c_str(), 0700);
      }
    }
    const std::string lockPath = storePath.string() + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) fail(u"[REG] Failed to open registry");
    // LOCK_EX blocks until other holders release it, EINTR retries, and the lock lasts until the
    // destructor closes the descriptor.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int saved = errno;
        ::close(fd_);
        // close may change errno, so the flock error is restored for fail to report.
        errno = saved;
        fail(u"[REG] Failed to open registry");
      }
    }
  }
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// Reads the whole file; nullopt when it does not exist, an empty optional
// string with tooLarge set when it is bigger than any store we write.
std::optional<std::string> slurp(const std::filesystem::path& path, bool& tooLarge) {
  tooLarge = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing store is not an error; readLocked turns it into an empty tree.
    if (errno == ENOENT) return std::nullopt;
    fail(u"[REG] Failed to open registry");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    fail(u"[REG] Failed to open registry");
  }
  // Checked before reading so an oversized file is never loaded; the size check inside the loop
  // also catches a file that grows while being read.
  if (st.st_size > kMaxStoreSize) {
    ::close(fd);
    tooLarge = true;
    return std::string();
  }
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      errno = saved;
      fail(u"[REG] Failed to open registry");
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > static_cast<std::size_t>(kMaxStoreSize)) {
      tooLarge = true;
      break;
    }
  }
  ::close(fd);
  return data;
}

void writeAtomically(const std::filesystem::path& path, const std::string& text) {
  try {
    writeFileAtomically(path, text, 0600);
  } catch (const base::Win32Exception& e) {
    errno = static_cast<int>(e.error());
    fail(u"[REG] Failed to set value");
  }
}

// The temporary files of writers that died before their rename: named as
// writeAtomically names them. Only called under the lock, when no writer can
// be between its mkstemp and its rename.
void removeStaleTemporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".";
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Matches <store name>.XXXXXX with six alphanumeric characters, such as registry.reg.a1B2c3;
    // the .lock file and .damaged- copies have other lengths and never match.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    std::error_code ignored;
    // Symbolic links and anything that is not a regular file are left alone.
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace

RegistryFile::RegistryFile(std::filesystem::path path) : path_(std::move(path)) {}

std::filesystem::path RegistryFile::defaultPath() {
  // VODUDE2R_STORE is used as given, relative or not; the XDG and HOME fallbacks must be absolute.
  if (const char* store = std::getenv("VODUDE2R_STORE"); store != nullptr && *store != '\0') return store;
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    config = std::filesystem::path(home) / ".config";
  } else {
    throw base::Win32Exception(ENOENT, u"[REG] Failed to open registry");
  }
  return config / "vodude2r" / "registry.reg";
}

RegistryKey RegistryFile::readLocked() {
  bool tooLarge = false;
  const auto text = slurp(path_, tooLarge);
  // No file gives an empty tree and sets nothing aside.
  if (!text) return {};
  if (!tooLarge) {
    if (auto root = parseRegistry(*text)) return std::move(*root);
  }
  // Keep the damaged file for the user to inspect; never write over it.
  char stamp[32];
  const std::tm local = localTime(std::time(nullptr));
  // The copy is named <store>.damaged-<YYYYmmdd-HHMMSS> in local time.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::filesystem::path aside = path_.string() + ".damaged-" + stamp;
  // symlink_status makes a dangling symbolic link count as taken; -1, -2 and so on are appended
  // until a free name is found.
  for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(aside)); ++n)
    aside = path_.string() + ".damaged-" + stamp + "-" + std::to_string(n);
  // After the rename the store is gone, so the next update writes a fresh one in its place, and
  // the caller learns the copy's name from takeSetAsideNotice.
  if (::rename(path_.c_str(), aside.c_str()) != 0) fail(u"[REG] Failed to open registry");
  setAside_ = aside;
  return {};
}

RegistryKey RegistryFile::read() {
  FileLock lock(path_);
  return readLocked();
}

void RegistryFile::update(const std::function<void(RegistryKey& root)>& change) {
  FileLock lock(path_);
  // Reading, changing and writing all happen under one lock, so updates from other processes in
  // between are not lost.
  RegistryKey root = readLocked();
  change(root);
  // Only here, under the lock, can no writer be between creating and renaming its temporary, so
  // only abandoned ones are removed.
  removeStaleTemporaries(path_);
  writeAtomically(path_, formatRegistry(root));
}

std::optional<std::filesystem::path> RegistryFile::takeSetAsideNotice() {
  auto notice = std::move(setAside_);
  // A moved-from optional still holds a value, so the reset is what makes the notice come back
  // only once.
  setAside_.reset();
  return notice;
}

}  // namespace platform
