// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/archive_setting.h"
#include "config/organization.h"
#include "config/password.h"
#include "config/text_forms.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace config {

using platform::RegistryKey;
using platform::RegValue;

namespace {

// "health_offline_hours" for the threshold "offline-hours".
std::u16string thresholdValueName(const ThresholdRange& range) {
  std::u16string name = u"health_" + base::fromUtf8(range.name);
  std::replace(name.begin(), name.end(), u'-', u'_');
  return name;
}

std::optional<std::uint32_t> readDword(const RegistryKey& key, std::u16string_view name) {
  const RegValue* v = key.queryValue(name);
  // The value is little-endian: bytes 01 02 00 00 give 0x201, which is 513. The top byte is
  // widened to uint32 before the shift by 24, so a byte of 0x80 or more cannot reach the sign bit
  // of an int.
  if (v == nullptr || v->type != platform::kRegDword || v->data.size() != 4) return std::nullopt;
  return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (std::uint32_t{v->data[3]} << 24);
}

std::optional<std::u16string> readString(const RegistryKey& key, std::u16string_view name) {
  const RegValue* v = key.queryValue(name);
  if (v == nullptr || v->type != platform::kRegSz) return std::nullopt;
  // Each UTF-16 code unit is two little-endian bytes, and an odd trailing byte is dropped by the
  // division. Only one trailing zero is removed, so data "ab\0\0" keeps one zero.
  std::u16string s(v->data.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(v->data[2 * i] | (v->data[2 * i + 1] << 8));
  if (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

// A missing or wrongly typed value leaves the field untouched, so it keeps the default from
// resetToDefaults. The DWORD is cast to the field's type, so 0xFFFFFFFF becomes -1 in an int32
// field.
template <class T>
void readInto(const RegistryKey& key, std::u16string_view name, T& field) {
  if (auto v = readDword(key, name)) field = static_cast<T>(*v);
}

void readInto(const RegistryKey& key, std::u16string_view name, bool& field) {
  // Any non-zero DWORD reads as true.
  if (auto v = readDword(key, name)) field = *v != 0;
}

void readInto(const RegistryKey& key, std::u16string_view name, std::u16string& field) {
  if (auto v = readString(key, name)) field = std::move(*v);
}

// A group subkey name read the way a formatted stream extraction reads an
// int: leading white space, an optional sign, digits up to the first
// non-digit. Nothing when that fails, overflows or is negative.
std::optional<std::int32_t> groupIdOf(std::u16string_view name) {
  std::size_t i = 0;
  while (i < name.size() && (name[i] == u' ' || (name[i] >= u'\t' && name[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < name.size() && (name[i] == u'+' || name[i] == u'-')) negative = name[i++] == u'-';
  std::int64_t value = 0;
  std::size_t digits = 0;
  while (i < name.size() && name[i] >= u'0' && name[i] <= u'9') {
    value = value * 10 + (name[i++] - u'0');
    // The check runs after each digit, so the int64 never overflows however many digits follow.
    // Values of 2^31 and up are all rejected by the checks below.
    if (value > 0x80000000LL) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  // A negative id is rejected, except "-0", which reads as 0.
  if (negative) return value == 0 ? std::optional<std::int32_t>(0) : std::nullopt;
  if (value > 0x7FFFFFFF) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::u16string decimal(std::int32_t v) { return base::fromUtf8(std::to_string(v)); }

}  // namespace

void resetToDefaults(Configuration& cfg) {
  cfg = Configuration{};
  std::string docs = platform::knownFolder(platform::KnownFolder::Documents).string();
  // A trailing '/' is added only when missing, so "/home/u" and "/home/u/" both give
  // "/home/u/TABROX". An empty folder path gives "/TABROX".
  if (docs.empty() || docs.back() != '/') docs += '/';
  cfg.work_dir = base::fromUtf8(docs + "TABROX");
  cfg.server_address = kDefaultServerAddress;
  cfg.server_port = kDefaultServerPort;
  cfg.company_name = base::loadText(text::kDefaultCompanyName);
}

// A failed read of the store file returns its Win32 error code, and a missing key returns ENOENT.
// Both leave only the defaults.
std::int32_t load(platform::RegistryFile& store, Configuration& cfg) {
  resetToDefaults(cfg);
  RegistryKey root;
  try {
    root = store.read();
  } catch (const base::Win32Exception& e) {
    return static_cast<std::int32_t>(e.error());
  }
  const RegistryKey* key = root.openPath(kStoreKey);
  if (key == nullptr) return ENOENT;
  const auto version = readDword(*key, u"version");
  // A missing or older version still returns 0, but only the defaults are kept, because values
  // laid out another way are not read.
  if (!version || *version < kStoreVersion) return 0;

  readInto(*key, u"work_dir", cfg.work_dir);
  readInto(*key, u"server_address", cfg.server_address);
  readInto(*key, u"server_port", cfg.server_port);
  readInto(*key, u"company_name", cfg.company_name);
  readInto(*key, u"company_desc", cfg.company_desc);
  readInto(*key, u"auto_start", cfg.auto_start);
  // Only periods 0 to 3 are taken; any other value keeps the default.
  if (auto period = readDword(*key, u"auto_download_period"); period && *period < 4)
    cfg.auto_download_period = static_cast<std::int32_t>(*period);
  readInto(*key, u"auto_download_time", cfg.auto_download_time);
  readInto(*key, u"auto_download_ever", cfg.auto_download_ever);
  readInto(*key, u"password", cfg.password);
  // A URL edited into the store by hand with a password in it is not used.
  if (auto where = readString(*key, u"archive"); where && !archiveSettingError(base::toUtf8(*where)))
    cfg.archive = std::move(*where);
  // A history length above kMaxHistoryKeep keeps the default.
  if (auto keep = readDword(*key, u"history_keep"); keep && *keep <= kMaxHistoryKeep) cfg.history_keep = *keep;
  // Each threshold is checked against its own min and max and is written through the member
  // pointer range.field. A value out of range keeps that threshold's default.
  for (const ThresholdRange& range : kThresholdRanges)
    if (auto value = readDword(*key, thresholdValueName(range));
        value && *value >= range.min && *value <= range.max)
      cfg.health.*range.field = *value;
  // There are eight little-endian 16-bit fields, in the order save writes them: year, month,
  // day_of_week, day, hour, minute, second, milliseconds. A value shorter than 16 bytes is
  // ignored, and bytes past 16 are not read.
  if (const RegValue* t = key->queryValue(u"auto_download_last_time");
      t != nullptr && t->type == platform::kRegBinary && t->data.size() >= 16) {
    std::uint16_t f[8];
    for (int i = 0; i < 8; ++i) f[i] = static_cast<std::uint16_t>(t->data[2 * i] | (t->data[2 * i + 1] << 8));
    cfg.auto_download_last_time = SystemTime{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
  }

  if (const RegistryKey* groups = key->openSubkey(u"groups")) {
    for (const auto& name : groups->subkeyNames()) {
      const auto id = groupIdOf(name);
      // A subkey whose name is not a group id, or that has no "name" string, is skipped. "desc"
      // defaults to empty.
      if (!id) continue;
      const RegistryKey* sub = groups->openSubkey(name);
      auto groupName = readString(*sub, u"name");
      if (!groupName) continue;
      cfg.groups.push_back(GroupRecord{std::move(*groupName), readString(*sub, u"desc").value_or(u""), *id});
    }
  }
  if (const RegistryKey* devices = key->openSubkey(u"devices")) {
    for (const auto& name : devices->subkeyNames()) {
      const auto uid = parseUniqueId(name);
      if (!uid) continue;
      const RegistryKey* sub = devices->openSubkey(name);
      auto clockName = readString(*sub, u"name");
      if (!clockName) continue;
      // A clock starts in no group, with device id 1 and password 0; each value found below
      // overrides its default.
      ClockRecord clock{std::move(*clockName), *uid, kNoGroup, 1, 0};
      readInto(*sub, u"group", clock.group);
      const auto deviceId = readDword(*sub, u"device_id");
      const auto signedId = deviceId ? static_cast<std::int32_t>(*deviceId) : 0;
      // device_id is read as signed, so 0, negatives (0xFFFFFFFF is -1) and 256 and up all fall
      // back to 1. For example, 300 gives 1 and 42 gives 42.
      clock.device_id = (signedId <= 0 || signedId >= 256) ? 1 : signedId;
      readInto(*sub, u"password", clock.password);
      cfg.devices.push_back(std::move(clock));
    }
  }
  // A store edited by hand may hold the manager password in clear text.
  try {
    // If the password cannot be protected, it is dropped and the load still succeeds.
    protectManagerPassword(cfg);
  } catch (const base::Exception&) {
    cfg.password.clear();
  }
  // The working folder is created on every successful load; the result is not checked.
  makeDirectories(base::toUtf8(cfg.work_dir));
  return 0;
}

void save(platform::RegistryFile& store, const Configuration& cfg) {
  // Every write happens inside the one callback that store.update passes the root key to.
  store.update([&cfg](RegistryKey& root) {
    RegistryKey& key = root.createPath(kStoreKey);
    // Writing kStoreVersion marks the key with this layout; load ignores keys that lack it.
    key.setValue(u"version", RegValue::dword(kStoreVersion));
    key.setValue(u"work_dir", RegValue::string(cfg.work_dir));
    key.setValue(u"server_address", RegValue::dword(cfg.server_address));
    key.setValue(u"server_port", RegValue::dword(cfg.server_port));
    key.setValue(u"company_name", RegValue::string(cfg.company_name));
    key.setValue(u"company_desc", RegValue::string(cfg.company_desc));
    key.setValue(u"auto_start", RegValue::dword(cfg.auto_start ? 1 : 0));
    // Signed fields are stored as their two's-complement bit pattern, and load casts them back.
    key.setValue(u"auto_download_period", RegValue::dword(static_cast<std::uint32_t>(cfg.auto_download_period)));
    key.setValue(u"auto_download_time", RegValue::dword(static_cast<std::uint32_t>(cfg.auto_download_time)));
    key.setValue(u"auto_download_ever", RegValue::dword(cfg.auto_download_ever ? 1 : 0));
    key.setValue(u"history_keep", RegValue::dword(cfg.history_keep));
    key.setValue(u"archive", RegValue::string(cfg.archive));
    for (const ThresholdRange& range : kThresholdRanges)
      key.setValue(thresholdValueName(range), RegValue::dword(cfg.health.*range.field));
    const SystemTime& t = cfg.auto_download_last_time;
    std::uint8_t time[16];
    // This is the field order load reads. Each field is stored low byte first, so 0x0123 becomes
    // bytes 23 01.
    const std::uint16_t fields[8] = {t.year, t.month, t.day_of_week, t.day, t.hour, t.minute, t.second, t.milliseconds};
    for (int i = 0; i < 8; ++i) {
      time[2 * i] = static_cast<std::uint8_t>(fields[i]);
      time[2 * i + 1] = static_cast<std::uint8_t>(fields[i] >> 8);
    }
    key.setValue(u"auto_download_last_time", RegValue::binary(time, sizeof time));
    key.setValue(u"password", RegValue::string(cfg.password));

    // Subkeys: rewrite the configured ones, delete every other one. The
    // names are collected first, so deleting never disturbs the walk.
    RegistryKey& groups = key.createSubkey(u"groups");
    // The map is keyed by id. If two groups share an id, emplace keeps the first, and only that
    // one is written.
    std::map<std::int32_t, const GroupRecord*> wantedGroups;
    for (const auto& g : cfg.groups) wantedGroups.emplace(g.id, &g);
    auto writeGroup = [](RegistryKey& sub, const GroupRecord& g) {
      sub.setValue(u"name", RegValue::string(g.name));
      sub.setValue(u"desc", RegValue::string(g.desc));
    };
    // An existing subkey whose name parses to a wanted id is rewritten in place and taken out of
    // the map. Any other subkey, including one with an unparsable name, is deleted. The groups
    // left in the map get new subkeys.
    for (const auto& name : groups.subkeyNames()) {
      const auto id = groupIdOf(name);
      auto it = id ? wantedGroups.find(*id) : wantedGroups.end();
      if (it == wantedGroups.end()) {
        groups.deleteSubkey(name);
        continue;
      }
      // groupIdOf accepts names such as "05" or " 5", so an existing subkey may keep such a name
      // while it holds group 5.
      writeGroup(*groups.openSubkey(name), *it->second);
      wantedGroups.erase(it);
    }
    // A new subkey is named by the plain decimal id, so id 5 gives "5".
    for (const auto& [id, g] : wantedGroups) writeGroup(groups.createSubkey(decimal(id)), *g);

    RegistryKey& devices = key.createSubkey(u"devices");
    // Clocks are keyed by unique ID, and for duplicates emplace keeps the first.
    std::map<std::uint64_t, const ClockRecord*> wantedClocks;
    for (const auto& c : cfg.devices) wantedClocks.emplace(c.unique_id, &c);
    auto writeClock = [](RegistryKey& sub, const ClockRecord& c) {
      sub.setValue(u"name", RegValue::string(c.name));
      sub.setValue(u"group", RegValue::dword(static_cast<std::uint32_t>(c.group)));
      sub.setValue(u"device_id", RegValue::dword(static_cast<std::uint32_t>(c.device_id)));
      // The clock's communication password is stored as a DWORD, whereas the manager password is
      // stored as a string.
      sub.setValue(u"password", RegValue::dword(c.password));
    };
    for (const auto& name : devices.subkeyNames()) {
      const auto uid = parseUniqueId(name);
      auto it = uid ? wantedClocks.find(*uid) : wantedClocks.end();
      if (it == wantedClocks.end()) {
        devices.deleteSubkey(name);
        continue;
      }
      writeClock(*devices.openSubkey(name), *it->second);
      wantedClocks.erase(it);
    }
    // formatUniqueId produces the 17-character form that parseUniqueId reads back on the next load
    // or save.
    for (const auto& [uid, c] : wantedClocks) writeClock(devices.createSubkey(formatUniqueId(uid)), *c);
  });
  // The working folder is created after saving, as it is after loading; the result is not checked.
  makeDirectories(base::toUtf8(cfg.work_dir));
}

// The function recurses on the text before the last '/', so "/a/b/c" creates /a, then /a/b, then
// /a/b/c. Errors go into ec instead of being thrown, and a failure anywhere shows as false at the
// end.
bool makeDirectories(const std::filesystem::path& input) {
  std::string text = input.string();
  // Only one trailing '/' is removed, and "/" becomes empty, which returns false.
  if (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return false;
  const std::filesystem::path path(text);
  std::error_code ec;
  // An existing path returns true only when it is a directory. A file in the way gives false
  // without creating anything.
  if (std::filesystem::exists(path, ec)) return std::filesystem::is_directory(path, ec);
  const std::size_t slash = text.rfind('/');
  // slash != 0 stops the recursion at the root, so "/a" does not recurse on an empty string.
  if (slash != std::string::npos && slash != 0) makeDirectories(text.substr(0, slash));
  std::filesystem::create_directory(path, ec);
  return std::filesystem::is_directory(path, ec);
}

std::filesystem::path installedCopyPath() {
  return platform::knownFolder(platform::KnownFolder::ProgramFiles) / "Dravotek" / "Tabro P2P" / "vodude2r";
}

bool isSystemInstall(const std::filesystem::path& program) {
  // A relative path never counts as a system install.
  if (!program.is_absolute()) return false;
  // lexically_normal turns "/usr/bin/../bin/x" into "/usr/bin/x", so its parent compares equal to
  // "/usr/bin".
  const std::filesystem::path folder = program.lexically_normal().parent_path();
  return folder == "/usr/bin" || folder == "/usr/local/bin";
}

std::filesystem::path autoStartProgram(const std::filesystem::path& program) {
  const std::filesystem::path self = program.empty() ? platform::executablePath() : program;
  return isSystemInstall(self) ? self : installedCopyPath();
}

namespace {

void createFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // create_directory returns false with no error when the folder already exists, which counts as
  // success. Any other error is raised with its errno value.
  if (std::filesystem::create_directory(folder, ec) || !ec) return;
  throw base::Win32Exception(static_cast<std::uint32_t>(ec.value()));
}

}  // namespace

void applyAutoStart(const Configuration& oldCfg, const Configuration& newCfg, const AutoStartOptions& options) {
  const std::filesystem::path program = options.program.empty() ? platform::executablePath() : options.program;
  // The copy is installed only while auto-start is on and the program is not a system install.
  // Turning auto-start off leaves an existing copy in place.
  if (newCfg.auto_start && !isSystemInstall(program)) {
    const std::filesystem::path target = installedCopyPath();
    // create_directory makes only the last path component, so the grandparent of the target is
    // created first, then its parent.
    createFolder(target.parent_path().parent_path());
    createFolder(target.parent_path());
    if (program.empty()) throw base::Win32Exception(ENOENT);
    // The copy is made only when the contents differ, so an unchanged program is not rewritten.
    if (!platform::sameFileContent(program, target)) platform::installFile(program, target);
  }
  if (options.entry) applyAutoStartEntry(oldCfg, newCfg, program);
}

void applyAutoStartEntry(const Configuration& oldCfg, const Configuration& newCfg,
                         const std::filesystem::path& program) {
  // Nothing happens unless the setting changed, so an entry missing while the setting stays on is
  // not rewritten here.
  if (oldCfg.auto_start == newCfg.auto_start) return;
  // The entry points at autoStartProgram: either the system-installed program itself or the
  // installed copy.
  if (newCfg.auto_start)
    platform::writeAutostartEntry(kAutoStartName, autoStartProgram(program));
  else
    platform::removeAutostartEntry(kAutoStartName);
}

}  // namespace config
