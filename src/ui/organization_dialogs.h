// SPDX-License-Identifier: GPL-3.0-or-later
// The company/group dialog and the clock dialog, and the organization
// operations that open them. The dialogs apply their values through the
// organization operations of config/organization.h, which check them in
// the dialogs' order; a refusal is shown with its icon and text, the focus
// goes to its field, and the dialog stays open. The caller saves the
// configuration after a change and updates the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/configuration.h"
#include "config/organization.h"
#include "ui/themed_dialog.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace ui {

// The group dialog (also the company's): a name and a description.
class GroupDialog : public ThemedDialog {
 public:
  using Apply = std::function<std::optional<config::Refusal>(const std::u16string& name, const std::u16string& desc)>;
  GroupDialog(QWidget* parent, std::uint32_t captionText, const std::u16string& name, const std::u16string& desc,
              Apply apply);

 protected:
  void onOk() override;

 private:
  Apply apply_;
  QLineEdit* name_;
  QLineEdit* desc_;
};

// The clock dialog: name, unique ID (fixed once the clock exists), group,
// device ID and the communication password, which is never shown: the
// field reads "********" when one is set and is changed only through its
// "..." button.
class ClockDialog : public ThemedDialog {
 public:
  using Apply = std::function<std::optional<config::Refusal>(const config::ClockInput& input)>;
  // adding: the unique ID can be typed; otherwise it is shown and disabled.
  ClockDialog(QWidget* parent, std::uint32_t captionText, const config::Configuration& cfg,
              const config::ClockRecord& clock, bool adding, Apply apply);
  std::uint32_t password() const { return password_; }

 protected:
  void onOk() override;

 private:
  void showPassword();
  QWidget* fieldWidget(config::Field field) const;

  Apply apply_;
  std::uint32_t password_;
  QLineEdit* name_;
  QLineEdit* uniqueId_;
  QComboBox* group_;
  QLineEdit* deviceId_;
  QLineEdit* passwordField_;
};

// The operations: true (or the new id) when the configuration changed.
bool editCompany(QWidget* parent, config::Configuration& cfg);
std::optional<std::int32_t> addGroup(QWidget* parent, config::Configuration& cfg, const config::IdSource& draw);
bool editGroup(QWidget* parent, config::Configuration& cfg, std::int32_t id);
// group: the group the tree selection suggests (config::kNoGroup for none).
std::optional<std::uint64_t> addClock(QWidget* parent, config::Configuration& cfg, std::int32_t group);
bool editClock(QWidget* parent, config::Configuration& cfg, std::uint64_t uniqueId);

}  // namespace ui
