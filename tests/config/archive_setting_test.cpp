// SPDX-License-Identifier: GPL-3.0-or-later
// The setting that names the punch archive: which values it takes, and that
// a password never shows nor is kept.
#include "config/archive_setting.h"

#include <gtest/gtest.h>

#include "base/texts.h"
#include "base/utf.h"
#include "config/store.h"
#include "support.h"

namespace {

// withoutPassword removes a password given after the user name, even an empty one, and any
// password query parameter. It keeps the other parameters in their order. archiveSettingError
// refuses every URL that holds a password, pointing to ~/.pgpass. It also refuses "sqlite" in
// other letter case, plain file paths, a URL with nothing after the scheme, and white space.
TEST(ArchiveSetting, TakesSqliteOrAUrlWithoutAPassword) {
  base::setUiLanguage(base::kLangEnglish);
  struct Case {
    const char* setting;
    const char* shown;    // without the password
    const char* refusal;  // part of the message; null when taken
  } cases[] = {
      {"sqlite", "sqlite", nullptr},
      {"postgresql://manager@db:5432/attendance?sslmode=verify-full",
       "postgresql://manager@db:5432/attendance?sslmode=verify-full", nullptr},
      {"postgres://db/attendance", "postgres://db/attendance", nullptr},
      {"postgresql:///attendance?host=/run/postgresql", "postgresql:///attendance?host=/run/postgresql", nullptr},
      {"postgresql://manager:pw@db:5432/attendance", "postgresql://manager@db:5432/attendance", "~/.pgpass"},
      {"postgresql://manager:@db/attendance", "postgresql://manager@db/attendance", "~/.pgpass"},
      {"postgresql://db/attendance?sslmode=require&password=pw", "postgresql://db/attendance?sslmode=require",
       "~/.pgpass"},
      {"postgresql://db/attendance?password=pw", "postgresql://db/attendance", "~/.pgpass"},
      {"postgresql://m:p@db/a?password=x&sslmode=require", "postgresql://m@db/a?sslmode=require", "~/.pgpass"},
      {"SQLite", "SQLite", "either \"sqlite\""},
      {"/home/hr/archive.sqlite", "/home/hr/archive.sqlite", "either \"sqlite\""},
      {"postgresql://", "postgresql://", "either \"sqlite\""},
      {"postgresql://db/a b", "postgresql://db/a b", "white space"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config::withoutPassword(c.setting), c.shown) << c.setting;
    const auto error = config::archiveSettingError(c.setting);
    if (c.refusal == nullptr) {
      // The streamed message is only evaluated when the expectation fails, which is when error
      // holds a value, so *error is never read while empty.
      EXPECT_FALSE(error) << c.setting << ": " << base::toUtf8(*error);
    } else {
      ASSERT_TRUE(error) << c.setting;
      EXPECT_NE(base::toUtf8(*error).find(c.refusal), std::string::npos) << base::toUtf8(*error);
    }
  }
  base::setUiLanguageFromEnvironment();
}

// A password-free URL survives a save and load unchanged. When the stored archive holds a
// password, load falls back to the default "sqlite", so the password is never used.
TEST(ArchiveSetting, IsKeptInTheStoreAndAPasswordEditedInIsNotUsed) {
  config_testing::IsolatedEnvironment env;
  platform::RegistryFile store{env.storePath()};
  config::Configuration cfg;
  config::resetToDefaults(cfg);
  EXPECT_EQ(cfg.archive, u"sqlite");
  cfg.archive = u"postgresql://manager@db/attendance";
  config::save(store, cfg);
  config::Configuration loaded;
  config::load(store, loaded);
  EXPECT_EQ(loaded.archive, u"postgresql://manager@db/attendance");
  cfg.archive = u"postgresql://manager:pw@db/attendance";
  config::save(store, cfg);
  config::load(store, loaded);
  EXPECT_EQ(loaded.archive, u"sqlite");
}

}  // namespace
