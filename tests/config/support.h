// SPDX-License-Identifier: GPL-3.0-or-later
// Shared fixtures of the configuration tests: a private environment (store,
// documents, program files, config and runtime folders) and a sample
// configuration that exercises every field.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/configuration.h"
#include "support/temp_dir.h"

namespace config_testing {

// Points every per-user folder of this process (and its children) into a
// temporary folder for the life of the object.
class IsolatedEnvironment {
 public:
  IsolatedEnvironment() {
    const auto& root = dir_.path();
    for (const char* sub : {"docs", "opt", "config", "runtime", "data"}) std::filesystem::create_directory(root / sub);
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    set("VODUDE2R_DOCUMENTS_DIR", root / "docs");
    set("VODUDE2R_PROGRAM_FILES", root / "opt");
    set("XDG_CONFIG_HOME", root / "config");
    set("XDG_RUNTIME_DIR", root / "runtime");
    // Removals move report folders to the trash under here, never the real one.
    set("XDG_DATA_HOME", root / "data");
    set("VODUDE2R_STORE", root / "config" / "store.reg");
    setenv("VODUDE2R_ELEVATE", "", 1);
  }
  ~IsolatedEnvironment() {
    for (const char* name : {"VODUDE2R_DOCUMENTS_DIR", "VODUDE2R_PROGRAM_FILES", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                             "XDG_DATA_HOME", "VODUDE2R_STORE", "VODUDE2R_ELEVATE"})
      unsetenv(name);
  }
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path storePath() const { return dir_.path() / "config" / "store.reg"; }
  // A shell script in the environment's folder that its owner may run.
  std::filesystem::path script(const std::string& name, const std::string& body) const {
    const auto path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

 private:
  static void set(const char* name, const std::filesystem::path& value) { setenv(name, value.c_str(), 1); }
  testing_support::TempDir dir_;
};

inline config::Configuration sampleConfiguration() {
  config::Configuration cfg;
  cfg.work_dir = u"/srv/reports/\U0001F600 \u4E2D";
  cfg.server_address = 0xC0A80A01;
  cfg.server_port = 4711;
  cfg.company_name = u"Acme \"Clocks\"";
  cfg.company_desc = u"line1\nline2\t\\";
  cfg.groups = {{u"Sales", u"", 7}, {u"\U00020000 wide", u"desc", 32767}, {u"Zero", u"z", 0}};
  cfg.devices = {{u"Door", 0x0123456789ABCDEFull, 7, 3, 12345678},
                 {u"Gate", 0xFFFFFFFFFFFFFFFFull, -1, 255, 0},
                 {u"Hall", 0x1ull, 32767, 1, 99999999}};
  cfg.auto_start = true;
  cfg.auto_download_period = config::kPeriodMonthly;
  cfg.auto_download_time = 31;
  cfg.auto_download_ever = true;
  cfg.auto_download_last_time = {2024, 2, 4, 29, 23, 59, 58, 999};
  cfg.password = u"$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNo";
  return cfg;
}

}  // namespace config_testing
