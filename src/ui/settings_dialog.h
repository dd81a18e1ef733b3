// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: documents folder, start with the session, the
// automatic-download schedule, the manager password, the P2P server, the
// thresholds above which a clock needs attention, and export/import of the
// configuration (the earlier copies kept and the thresholds are the
// store's only: an import keeps them). It works on a copy; only OK
// changes the stored configuration, through config::applySettings (the
// command line's "settings set" and "import" apply the same rules): a
// refusal is shown with the focus on its field, the wait cursor shows
// during the elevated step, and a declined prompt keeps the dialog open.
// Any error on the way is shown in an error box and the dialog stays open.
// Cancel drops everything, an import or a password change included.
#pragma once

#include <array>
#include <filesystem>
#include <iterator>
#include <functional>
#include <optional>

#include "config/configuration.h"
#include "config/settings_apply.h"
#include "platform/registry.h"
#include "ui/themed_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace ui {

class SettingDialog : public ThemedDialog {
 public:
  // Asks for a file to import or export to; nothing when canceled. Tests
  // replace the platform's file dialogs with their own.
  using FileChooser = std::function<std::optional<std::filesystem::path>(QWidget* parent, bool save)>;

  // global: the configuration in use, replaced on OK (and reloaded from the
  // store when the elevation prompt is declined). program: the executable
  // the auto-start installs and runs elevated (empty: the running one).
  SettingDialog(QWidget* parent, platform::RegistryFile& store, config::Configuration& global,
                std::filesystem::path program = {});

  void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
  const config::Configuration& workingCopy() const { return working_; }

  void importSettings();
  void exportSettings();

 protected:
  void onOk() override;

 private:
  void fillControls();
  void applyEnabling();
  void fillTimes(std::int32_t period);
  // "Manager password: set" or "not set", after the working copy.
  void showPasswordState();
  void browseFolder();
  // The control that holds a field applySettings refused.
  QWidget* fieldWidget(config::SettingsField field) const;

  platform::RegistryFile& store_;
  config::Configuration& global_;
  std::filesystem::path program_;
  config::Configuration working_;
  FileChooser chooseFile_;

  QLineEdit* folder_;
  QCheckBox* autoStart_;
  QCheckBox* autoDownload_;
  QComboBox* period_;
  QComboBox* time_;
  QLabel* passwordState_;
  QLineEdit* address_;
  QLineEdit* port_;
  QSpinBox* historyKeep_;
  QLineEdit* archive_;
  // In the order of config::kThresholdRanges.
  std::array<QSpinBox*, std::size(config::kThresholdRanges)> thresholds_{};
};

}  // namespace ui
