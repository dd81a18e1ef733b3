// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/exceptions.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace platform {

namespace {

// Exec quoting of the desktop entry format: the path in double quotes with
// " ` $ and \ escaped, and every backslash doubled once more by the
// string-value escaping.
std::string quoteExec(const std::string& path) {
  // A path "/opt/a$b" is written as "/opt/a\\$b" inside the quotes, and a literal percent sign is
  // doubled.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      // One backslash of the path becomes four in the file: two for the Exec quoting, each doubled
      // again by the string-value escaping.
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string unquoteExec(const std::string& value) {
  // A value not wrapped in double quotes yields an empty string, so readAutostartEntry reports no
  // program for it.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // The four-backslash form must be tried first; the two-backslash branch would otherwise turn
    // those four characters into two backslashes instead of one.
    if (value.compare(i, 4, "\\\\\\\\") == 0) {
      out += '\\';
      i += 3;
    } else if (value.compare(i, 2, "\\\\") == 0 && i + 2 < value.size() - 1) {
      out += value[i + 2];
      i += 2;
    } else if (value.compare(i, 2, "%%") == 0) {
      out += '%';
      i += 1;
    } else {
      out += value[i];
    }
  }
  return out;
}

}  // namespace

std::filesystem::path autostartEntryPath(const std::string& name) {
  const std::filesystem::path config = configHome();
  // Without a configuration folder there is no place for the entry, which is reported as ENOENT.
  if (config.empty()) throw base::Win32Exception(ENOENT, u"[AUTOSTART] No configuration folder");
  return config / "autostart" / (name + ".desktop");
}

void writeAutostartEntry(const std::string& name, const std::filesystem::path& program) {
  const std::filesystem::path path = autostartEntryPath(name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw base::Win32Exception(static_cast<std::uint32_t>(ec.value()), u"[REG] Failed to set value");
  // A line break would end the Exec line and let the rest of the path act as further lines of the
  // file, so such a path is refused before anything is written.
  for (char c : program.string())
    if (c == '\n' || c == '\r') throw base::Win32Exception(EINVAL, u"[REG] Failed to set value");
  const std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tabro P2P\n"
      "Exec=" + quoteExec(program.string()) + "\n"
      "X-GNOME-Autostart-enabled=true\n";
  // Goes through a temporary file and rename, so a reader sees either the old entry or the whole
  // new one.
  writeFileAtomically(path, content, 0644);
}

void removeAutostartEntry(const std::string& name) {
  const std::filesystem::path path = autostartEntryPath(name);
  // Only ENOENT is tolerated; any other errno is raised.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw base::Win32Exception(static_cast<std::uint32_t>(errno), u"[AUTOSTART] Cannot remove the entry");
}

std::filesystem::path readAutostartEntry(const std::string& name) {
  // A missing file leaves the stream failed, so the loop never runs and the result is empty; only
  // the first Exec= line counts.
  std::ifstream in(autostartEntryPath(name));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("Exec=")) return unquoteExec(line.substr(5));
  return {};
}

}  // namespace platform
