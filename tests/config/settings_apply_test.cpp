// SPDX-License-Identifier: GPL-3.0-or-later
// The one settings-apply sequence: its rules in order, what it installs and
// saves, and failures that leave the store as it was.
#include "config/settings_apply.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <vector>

#include "base/exceptions.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/store.h"
#include "platform/autostart.h"
#include "support.h"

namespace {

using config::SettingsField;
using config::SettingsOutcome;

// Each test starts from a store that holds defaults with port 4000, plus a small executable script
// at program for the install step.
class SettingsApply : public ::testing::Test {
 protected:
  // English is selected first so that refusal messages compare against the English texts. Saving
  // inUse gives stored() a known baseline.
  void SetUp() override {
    base::setUiLanguage(base::kLangEnglish);
    config::resetToDefaults(inUse);
    inUse.server_port = 4000;
    config::save(store, inUse);
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
  }
  // Restores the language from the environment, so later tests inherit neither English nor the
  // Chinese that some tests switch to.
  void TearDown() override { base::setUiLanguageFromEnvironment(); }

  // Reads back what the store holds now, independent of inUse. This shows whether an apply wrote
  // anything.
  config::Configuration stored() {
    config::Configuration cfg;
    config::load(store, cfg);
    return cfg;
  }
  // Hands applySettings three things: the store, a program provider that counts its calls, and a
  // busy callback. The call count shows whether installation was reached, and the callback records
  // its true/false arguments in order.
  SettingsOutcome apply(const config::SettingsForm& form) {
    return config::applySettings(inUse, form,
                                 {store,
                                  [this] {
                                    ++programAsked;
                                    return program;
                                  },
                                  [this](bool busy) { busyCalls.push_back(busy); }});
  }

  // env is declared before store and program because members initialize in declaration order and
  // both of them use env's paths.
  config_testing::IsolatedEnvironment env;
  platform::RegistryFile store{env.storePath()};
  config::Configuration inUse;
  const std::filesystem::path program = env.root() / "manager";
  int programAsked = 0;
  std::vector<bool> busyCalls;
};

TEST_F(SettingsApply, RefusesInTheDialogsOrderAndChangesNothing) {
  // A regular file at root/file makes root/file/sub impossible to create, which gives a work
  // folder that must be refused.
  std::ofstream(env.root() / "file") << "x";
  const std::u16string badFolder = base::fromUtf8((env.root() / "file" / "sub").string());
  struct Case {
    const char16_t* address;
    const char16_t* port;
    bool badFolder;
    bool autoStart, autoDownload;
    std::int32_t period;
    std::optional<std::int32_t> time;
    SettingsField field;
    const char16_t* message;  // empty: the folder's message
    config::Icon icon;
  };
  using config::Icon;
  // Rows with several wrong fields fix the order: address, then port, then work folder, then
  // period, then time. Period and time refusals use the Information icon and the rest use Warning.
  // The last rows use times just outside the lists: 7 for weekly, 24 for daily and 0 for monthly.
  const char16_t* kAddress = u"Please enter a valid IPv4 address.";
  const char16_t* kPort = u"Please enter an integer between 1 and 65535.";
  const char16_t* kPeriod = u"Please select automatic download period.";
  const char16_t* kTime = u"Please select when to automatically download reports.";
  const Case cases[] = {
      // Every field wrong: the address is named first, then the port, ...
      {u"10.0.0", u"0", true, true, true, 0, {}, SettingsField::ServerAddress, kAddress, Icon::Warning},
      {u"10.0.0.256", u"80", false, false, false, 0, {}, SettingsField::ServerAddress, kAddress, Icon::Warning},
      {u"10.0.0.1", u"0", true, true, true, 0, {}, SettingsField::ServerPort, kPort, Icon::Warning},
      {u"10.0.0.1", u"65536", false, false, false, 0, {}, SettingsField::ServerPort, kPort, Icon::Warning},
      {u"10.0.0.1", u"", false, false, false, 0, {}, SettingsField::ServerPort, kPort, Icon::Warning},
      {u"10.0.0.1", u"-80", false, false, false, 0, {}, SettingsField::ServerPort, kPort, Icon::Warning},
      {u"10.0.0.1", u"8 0", false, false, false, 0, {}, SettingsField::ServerPort, kPort, Icon::Warning},
      {u"10.0.0.1", u"65535", true, true, true, 0, {}, SettingsField::WorkDir, u"", Icon::Warning},
      {u"10.0.0.1", u"1", false, true, true, config::kPeriodNone, 3, SettingsField::Period, kPeriod,
       Icon::Information},
      {u"10.0.0.1", u"1", false, true, true, 7, 3, SettingsField::Period, kPeriod, Icon::Information},
      {u"10.0.0.1", u"1", false, true, true, config::kPeriodWeekly, {}, SettingsField::Time, kTime,
       Icon::Information},
      // Times the lists do not offer.
      {u"10.0.0.1", u"1", false, true, true, config::kPeriodWeekly, 7, SettingsField::Time, kTime, Icon::Information},
      {u"10.0.0.1", u"1", false, true, true, config::kPeriodDaily, 24, SettingsField::Time, kTime, Icon::Information},
      {u"10.0.0.1", u"1", false, true, true, config::kPeriodMonthly, 0, SettingsField::Time, kTime,
       Icon::Information},
  };
  // The snapshot is taken before the loop, so the final comparison shows that no refused apply
  // wrote to the store.
  const config::Configuration before = stored();
  for (const Case& c : cases) {
    SCOPED_TRACE(base::toUtf8(c.address) + " " + base::toUtf8(c.port) + " " + std::to_string(c.period));
    // Each case starts from the form of the unchanged inUse and overrides only the fields under
    // test.
    config::SettingsForm form = config::settingsForm(inUse);
    form.server_address = c.address;
    form.server_port = c.port;
    if (c.badFolder) form.settings.work_dir = badFolder;
    form.settings.auto_start = c.autoStart;
    form.auto_download = c.autoDownload;
    form.period = c.period;
    form.time = c.time;
    const SettingsOutcome outcome = apply(form);
    ASSERT_EQ(outcome.status, SettingsOutcome::Status::Refused);
    ASSERT_TRUE(outcome.refusal);
    EXPECT_EQ(outcome.refusal->field, c.field);
    EXPECT_EQ(outcome.refusal->icon, c.icon);
    // An empty expected message selects the folder refusal text, which quotes the exact path that
    // could not be created.
    const std::u16string message =
        *c.message != 0 ? std::u16string(c.message)
                        : u"Unable to create directory \"" + badFolder +
                              u"\". Please make sure the path is valid and you have enough permission.";
    EXPECT_EQ(outcome.refusal->message, message);
  }
  EXPECT_EQ(stored(), before);
  // Refusal comes before the program provider is consulted. The count therefore stays zero and no
  // autostart entry is created.
  EXPECT_EQ(programAsked, 0);  // refused before any installation
  EXPECT_FALSE(std::filesystem::exists(platform::autostartEntryPath(config::kAutoStartName)));

  // After the language switch, port 70000 (above 65535) is refused with the Simplified Chinese
  // form of the port message.
  base::setUiLanguage(base::kLangChineseSimplified);
  config::SettingsForm form = config::settingsForm(inUse);
  form.server_port = u"70000";
  EXPECT_EQ(apply(form).refusal->message, u"请输入一个介于 1 和 65535 之间的整数。");
}

TEST_F(SettingsApply, SavesTheFieldsCreatesTheFolderAndEndsTheScheduleWithoutAutoStart) {
  // A monthly schedule is left on inUse while auto-start is off. This shows that the form still
  // presents it and that applying clears the period but keeps the time.
  inUse.auto_download_period = config::kPeriodMonthly;  // left over, auto-start is off
  inUse.auto_download_time = 5;
  const auto folder = env.root() / "reports" / "new";
  config::SettingsForm form = config::settingsForm(inUse);
  EXPECT_TRUE(form.auto_download);
  EXPECT_EQ(form.period, config::kPeriodMonthly);
  EXPECT_EQ(form.time, 5);
  form.server_address = u"192.168.1.20";
  // The port parser trims the surrounding spaces, giving 4711.
  form.server_port = u" 4711 ";
  // The folder does not exist yet, so applying must create root/reports/new.
  form.settings.work_dir = base::fromUtf8(folder.string());
  form.settings.company_name = u"Carried along";
  const SettingsOutcome outcome = apply(form);
  ASSERT_EQ(outcome.status, SettingsOutcome::Status::Applied);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(outcome.settings.server_address, 0xC0A80114u);
  EXPECT_EQ(outcome.settings.server_port, 4711u);
  EXPECT_EQ(outcome.settings.company_name, u"Carried along");
  // With auto-start off, the period becomes kPeriodNone even though the form asked for monthly.
  EXPECT_EQ(outcome.settings.auto_download_period, config::kPeriodNone);
  EXPECT_EQ(outcome.settings.auto_download_time, 5);
  // The outcome is exactly what was saved.
  EXPECT_EQ(stored(), outcome.settings);
  EXPECT_EQ(programAsked, 0);  // auto-start neither was nor is on
}

TEST_F(SettingsApply, AutoStartIsInstalledWithTheScheduleAndRemovedWithIt) {
  config::SettingsForm form = config::settingsForm(inUse);
  form.settings.auto_start = true;
  form.auto_download = true;
  form.period = config::kPeriodWeekly;
  form.time = 6;
  SettingsOutcome outcome = apply(form);
  ASSERT_EQ(outcome.status, SettingsOutcome::Status::Applied);
  EXPECT_EQ(outcome.settings.auto_download_period, config::kPeriodWeekly);
  EXPECT_EQ(outcome.settings.auto_download_time, 6);
  // Turning auto-start on installs a copy and points the autostart entry at installedCopyPath, not
  // at the program path.
  EXPECT_EQ(platform::readAutostartEntry(config::kAutoStartName), config::installedCopyPath());
  EXPECT_TRUE(std::filesystem::exists(config::installedCopyPath()));
  EXPECT_EQ(stored(), outcome.settings);
  // Installing under the test's own root succeeds directly, so the busy callback is never invoked.
  EXPECT_TRUE(busyCalls.empty());  // no elevated step was needed
  // The next apply compares against inUse. inUse must therefore record that auto-start is now on,
  // so the off transition removes the entry.
  inUse = outcome.settings;

  form = config::settingsForm(inUse);
  form.settings.auto_start = false;
  outcome = apply(form);
  ASSERT_EQ(outcome.status, SettingsOutcome::Status::Applied);
  // Turning auto-start off drops the schedule and the entry together.
  EXPECT_EQ(outcome.settings.auto_download_period, config::kPeriodNone);
  EXPECT_FALSE(std::filesystem::exists(platform::autostartEntryPath(config::kAutoStartName)));
  EXPECT_EQ(stored(), outcome.settings);
}

TEST_F(SettingsApply, FailedOrDeclinedElevationLeavesEverythingAsItWas) {
  std::ofstream(env.root() / "file") << "x";
  // A regular file given as the program-files folder makes the direct install fail. That sends
  // applySettings to the elevation command set just below.
  setenv("VODUDE2R_PROGRAM_FILES", (env.root() / "file").c_str(), 1);  // installing fails without rights
  const config::Configuration before = stored();
  config::SettingsForm form = config::settingsForm(inUse);
  form.server_port = u"4100";
  form.settings.auto_start = true;

  // An elevation command that fails before the step starts.
  setenv("VODUDE2R_ELEVATE", env.script("broken", "exit 1").c_str(), 1);
  // An elevation command that fails surfaces as an exception carrying the save-failure message.
  try {
    apply(form);
    FAIL() << "no error";
  } catch (const base::Exception& e) {
    EXPECT_EQ(e.message(), u"Could not save configuration.");
  }
  // The busy callback is raised and then lowered around the elevated step, even when that step
  // fails.
  EXPECT_EQ(busyCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(stored(), before);
  EXPECT_FALSE(std::filesystem::exists(platform::autostartEntryPath(config::kAutoStartName)));

  // A declined prompt: nothing saved, and the outcome holds what the store
  // has.
  busyCalls.clear();
  // Exit status 126 from the elevation command is reported as Declined, not as an error.
  setenv("VODUDE2R_ELEVATE", env.script("dismiss", "exit 126").c_str(), 1);
  const SettingsOutcome outcome = apply(form);
  EXPECT_EQ(outcome.status, SettingsOutcome::Status::Declined);
  // A declined apply returns the stored settings rather than the form's values, and writes
  // nothing.
  EXPECT_EQ(outcome.settings, before);
  EXPECT_EQ(busyCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(stored(), before);
  EXPECT_FALSE(std::filesystem::exists(platform::autostartEntryPath(config::kAutoStartName)));
}

TEST_F(SettingsApply, FieldForms) {
  struct Port {
    const char16_t* text;
    std::optional<std::uint32_t> value;
  };
  // Surrounding whitespace is trimmed and the value must lie between 1 and 65535. "\t080 " reads
  // as 80, while "000080", "+80" and blank text are refused.
  for (const Port& p : {Port{u"1", 1}, Port{u"65535", 65535}, Port{u"\t080 ", 80}, Port{u"0", {}},
                        Port{u"65536", {}}, Port{u"000080", {}}, Port{u"+80", {}}, Port{u" ", {}}})
    EXPECT_EQ(config::parseServerPort(p.text), p.value) << base::toUtf8(p.text);

  // Each period name parses and formats back to itself. Matching is exact, so "Daily" fails, and
  // unknown names such as "yearly" fail too.
  for (const char* name : {"off", "daily", "weekly", "monthly"})
    EXPECT_EQ(config::periodName(*config::parsePeriodName(name)), std::string(name));
  EXPECT_FALSE(config::parsePeriodName("Daily"));
  EXPECT_FALSE(config::parsePeriodName("yearly"));

  // Every time a list offers reads back from its written form; nothing else
  // is accepted.
  EXPECT_EQ(config::downloadTimes(config::kPeriodDaily).size(), 24u);
  // Weekly offers seven days, monthly runs from 1 to 31, and no period offers nothing.
  EXPECT_EQ(config::downloadTimes(config::kPeriodWeekly).size(), 7u);
  EXPECT_EQ(config::downloadTimes(config::kPeriodMonthly).front(), 1);
  EXPECT_EQ(config::downloadTimes(config::kPeriodMonthly).back(), 31);
  EXPECT_TRUE(config::downloadTimes(config::kPeriodNone).empty());
  // Formatting and then parsing returns every offered time, so the written forms in the dialog's
  // lists always read back.
  for (const std::int32_t period : {config::kPeriodDaily, config::kPeriodWeekly, config::kPeriodMonthly})
    for (const std::int32_t time : config::downloadTimes(period))
      EXPECT_EQ(config::parseDownloadTime(period, base::fromUtf8(config::formatDownloadTime(period, time))), time)
          << period << " " << time;
  struct Time {
    std::int32_t period;
    const char16_t* text;
    std::optional<std::int32_t> value;
  };
  // Daily accepts an hour with or without a leading zero, but only with ":00". Weekly accepts full
  // or three-letter day names in any case, with Sunday as 0 and Saturday as 6, but not digits or
  // two letters. Monthly accepts plain numbers from 1 to 31, and no period accepts nothing.
  const Time times[] = {
      {config::kPeriodDaily, u"07:00", 7},    {config::kPeriodDaily, u"7:00", 7},
      {config::kPeriodDaily, u"23:00", 23},   {config::kPeriodDaily, u"07:30", {}},
      {config::kPeriodDaily, u"24:00", {}},   {config::kPeriodDaily, u"7", {}},
      {config::kPeriodDaily, u"07:0", {}},    {config::kPeriodDaily, u"monday", {}},
      {config::kPeriodWeekly, u"Sunday", 0},  {config::kPeriodWeekly, u"SAT", 6},
      {config::kPeriodWeekly, u"wed", 3},     {config::kPeriodWeekly, u"3", {}},
      {config::kPeriodWeekly, u"mo", {}},     {config::kPeriodMonthly, u"31", 31},
      {config::kPeriodMonthly, u"1", 1},      {config::kPeriodMonthly, u"0", {}},
      {config::kPeriodMonthly, u"32", {}},    {config::kPeriodMonthly, u"07:00", {}},
      {config::kPeriodNone, u"07:00", {}},
  };
  for (const Time& t : times)
    EXPECT_EQ(config::parseDownloadTime(t.period, t.text), t.value) << t.period << " " << base::toUtf8(t.text);
  // Daily hours are written with two digits followed by ":00".
  EXPECT_EQ(config::formatDownloadTime(config::kPeriodDaily, 7), "07:00");
  // The day names of the dialog's list in the user-interface language.
  base::setUiLanguage(base::kLangChineseSimplified);
  // Day names also match the text table of the UI language: the entry two after kSunday parses as
  // day 2.
  EXPECT_EQ(config::parseDownloadTime(config::kPeriodWeekly, base::loadText(config::text::kSunday + 2)), 2);
}

}  // namespace
