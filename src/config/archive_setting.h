// SPDX-License-Identifier: GPL-3.0-or-later
// The setting `archive`: where the punch archive lives. "sqlite" keeps it in
// the embedded file on this computer; a connection URL
// (postgresql://user@host:port/db?sslmode=...) puts it on a PostgreSQL server
// shared by every administrator's manager. A password never belongs in the
// URL: the store is no place for it, and libpq reads it from ~/.pgpass,
// PGPASSFILE or a service file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace config {

inline constexpr char kSqliteArchive[] = "sqlite";

// True for a postgresql:// or postgres:// URL.
bool isDatabaseUrl(std::string_view setting);

// The setting as it may be shown or logged: a URL without its password
// (in the user part or a password= parameter).
std::string withoutPassword(std::string_view setting);

// Why the setting cannot be taken (in the user-interface language), or
// nothing: "sqlite", or a postgresql:// URL without a password.
std::optional<std::u16string> archiveSettingError(std::string_view setting);

}  // namespace config
