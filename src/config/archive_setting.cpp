// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/archive_setting.h"

#include "base/texts.h"
#include "base/utf.h"

namespace config {

namespace {

// Any language other than English gets the Chinese text.
std::u16string tr(const char16_t* english, const char16_t* chinese) {
  return base::uiLanguage() == base::kLangEnglish ? english : chinese;
}

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

// Returns 0 when neither scheme starts the setting, so 0 doubles as "not a database URL"; a bare
// scheme returns its full length.
std::size_t schemeLength(std::string_view setting) {
  for (std::string_view scheme : kSchemes)
    if (setting.substr(0, scheme.size()) == scheme) return scheme.size();
  return 0;
}

struct UrlParts {
  std::size_t authorityBegin = 0, authorityEnd = 0;  // user@host:port
  std::size_t queryBegin = std::string_view::npos;   // after '?'
};

UrlParts partsOf(std::string_view url) {
  UrlParts p;
  p.authorityBegin = schemeLength(url);
  // The authority ends at the first '/' or '?' after the scheme, or at the end of the URL when
  // there is neither.
  p.authorityEnd = url.find_first_of("/?", p.authorityBegin);
  if (p.authorityEnd == std::string_view::npos) p.authorityEnd = url.size();
  const std::size_t q = url.find('?', p.authorityBegin);
  if (q != std::string_view::npos) p.queryBegin = q + 1;
  return p;
}

// The user part's ":password", as [begin, end) of the URL; empty when none.
std::pair<std::size_t, std::size_t> userPassword(std::string_view url, const UrlParts& p) {
  const std::string_view authority = url.substr(p.authorityBegin, p.authorityEnd - p.authorityBegin);
  // The last '@' splits the user part from the host, so an '@' inside the password stays in the
  // user part.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {0, 0};
  // The first ':' of the user part starts the password. In "a:b@h" this yields ":b"; in "a@h" it
  // yields {0, 0}.
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {0, 0};
  return {p.authorityBegin + colon, p.authorityBegin + at};
}

bool isPasswordParameter(std::string_view parameter) {
  // A parameter without '=' is compared whole, so a bare "password" also counts.
  const std::string_view name = parameter.substr(0, parameter.find('='));
  return name == "password";
}

}  // namespace

bool isDatabaseUrl(std::string_view setting) { return schemeLength(setting) != 0; }

std::string withoutPassword(std::string_view setting) {
  if (!isDatabaseUrl(setting)) return std::string(setting);
  const UrlParts p = partsOf(setting);
  const auto [begin, end] = userPassword(setting, p);
  std::string out;
  out.append(setting.substr(0, begin == end ? p.authorityEnd : begin));
  if (begin != end) out.append(setting.substr(end, p.authorityEnd - end));
  if (p.queryBegin == std::string_view::npos) {
    out.append(setting.substr(p.authorityEnd));
    return out;
  }
  out.append(setting.substr(p.authorityEnd, p.queryBegin - p.authorityEnd));
  std::string_view query = setting.substr(p.queryBegin);
  bool first = true;
  // Empty parameters from "&&" are kept, and the kept ones are rejoined with single '&'.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view parameter = query.substr(0, amp);
    if (!isPasswordParameter(parameter)) {
      if (!first) out += '&';
      out.append(parameter);
      first = false;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  // When no parameter is kept, including when the query was empty, the dangling '?' goes too.
  // "…/d?password=s" becomes "…/d".
  if (first && !out.empty() && out.back() == '?') out.pop_back();
  return out;
}

std::optional<std::u16string> archiveSettingError(std::string_view setting) {
  // Only the exact text "sqlite" is taken; other spellings fall through to the URL checks.
  if (setting == kSqliteArchive) return std::nullopt;
  if (!isDatabaseUrl(setting) || setting.size() == schemeLength(setting))
    return tr(u"The punch archive is either \"sqlite\" (the file on this computer) or the URL of a PostgreSQL "
              u"database, for example postgresql://manager@db.example.com:5432/attendance?sslmode=verify-full.",
              u"打卡记录档案应为 \"sqlite\"（本机文件）或 PostgreSQL 数据库的 URL，例如 "
              u"postgresql://manager@db.example.com:5432/attendance?sslmode=verify-full。");
  if (setting.find_first_of(" \t\r\n") != std::string_view::npos)
    return tr(u"The URL of the punch archive must not contain white space.", u"打卡记录档案的 URL 不能包含空白字符。");
  // Any difference between the setting and its stripped form is refused, whether the password is
  // in the user part or in a parameter.
  if (withoutPassword(setting) != setting)
    return tr(u"The URL of the punch archive must not contain a password: the settings are no safe place for it. "
              u"Put it in ~/.pgpass (or the file PGPASSFILE names) instead.",
              u"打卡记录档案的 URL 不能包含密码：设置中保存密码并不安全。请将密码写入 ~/.pgpass（或 PGPASSFILE "
              u"指定的文件）。");
  return std::nullopt;
}

}  // namespace config
