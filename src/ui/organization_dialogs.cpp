// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/organization_dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/text_forms.h"
#include "jobs/message_box.h"
#include "ui/password_dialogs.h"
#include "ui/theme.h"

namespace ui {

namespace {

constexpr std::uint32_t kNameLabel = 119;
constexpr std::uint32_t kUniqueIdLabel = 120;
constexpr std::uint32_t kCaptionNewGroup = 127;
constexpr std::uint32_t kCaptionEdit = 135;
constexpr std::uint32_t kCaptionNewClock = 138;
constexpr std::uint32_t kCaptionEditClock = 139;

// Any icon other than Information becomes the warning flag, so a refusal is always shown with one
// of these two icons.
unsigned iconFlag(config::Icon icon) {
  return icon == config::Icon::Information ? jobs::mb::kIconInformation : jobs::mb::kIconWarning;
}

// The form's rows never wrap their label above the field, and its fields stretch with the dialog.
// The layout is added to the dialog's body, which owns it from then on.
QFormLayout* form(QVBoxLayout* body) {
  auto* layout = new QFormLayout;
  layout->setRowWrapPolicy(QFormLayout::DontWrapRows);
  layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  body->addLayout(layout);
  return layout;
}

// The object name lets tests and styles find a field without relying on its label. The minimum
// width keeps short values from giving a cramped field.
QLineEdit* lineEdit(QWidget* parent, const char* name, const std::u16string& value) {
  auto* edit = new QLineEdit(qs(value), parent);
  edit->setObjectName(QLatin1String(name));
  edit->setMinimumWidth(260);
  return edit;
}

}  // namespace

GroupDialog::GroupDialog(QWidget* parent, std::uint32_t captionText, const std::u16string& name,
                         const std::u16string& desc, Apply apply)
    : ThemedDialog(parent, text(captionText)), apply_(std::move(apply)) {
  setObjectName(QStringLiteral("GroupDialog"));
  auto* layout = form(body());
  name_ = lineEdit(this, "name", name);
  desc_ = lineEdit(this, "description", desc);
  layout->addRow(text(kNameLabel), name_);
  layout->addRow(tr2(u"Description", u"描述"), desc_);
  addButtons(true, true);
  name_->setFocus();
}

// apply_ runs the organization operation on the caller's copy of the configuration. A refusal is
// passed to tell with the name field, and the dialog stays open for another try. The dialog is
// accepted only when apply_ returns no refusal.
void GroupDialog::onOk() {
  if (const auto refusal = apply_(u16(name_->text()), u16(desc_->text()))) {
    tell(qs(refusal->message()), iconFlag(refusal->icon), name_);
    return;
  }
  accept();
}

ClockDialog::ClockDialog(QWidget* parent, std::uint32_t captionText, const config::Configuration& cfg,
                         const config::ClockRecord& clock, bool adding, Apply apply)
    : ThemedDialog(parent, text(captionText)), apply_(std::move(apply)), password_(clock.password) {
  setObjectName(QStringLiteral("ClockDialog"));
  auto* layout = form(body());
  name_ = lineEdit(this, "name", clock.name);
  // When adding, the field starts empty so that the placeholder shows the expected form. The limit
  // of 17 matches that form: 8 characters, a dash and 8 more. When editing, the field is disabled,
  // so the unique ID cannot be changed.
  uniqueId_ = lineEdit(this, "uniqueId", adding ? std::u16string() : config::formatUniqueId(clock.unique_id));
  uniqueId_->setMaxLength(17);
  uniqueId_->setPlaceholderText(QStringLiteral("0123ABCD-89ABCDEF"));
  uniqueId_->setEnabled(adding);
  group_ = new QComboBox(this);
  group_->setObjectName(QStringLiteral("group"));
  for (const auto& [id, name] : config::groupChoices(cfg)) group_->addItem(qs(name), id);
  // findData returns -1 when the clock's group is not among the choices, for example a group that
  // no longer exists. The combo then falls back to its first entry.
  const int current = group_->findData(clock.group);
  group_->setCurrentIndex(current >= 0 ? current : 0);
  // The device ID is edited as decimal text of at most 3 characters. onOk trims it and passes it
  // on as text for the operation to check.
  deviceId_ = lineEdit(this, "deviceId", u16(QString::number(clock.device_id)));
  deviceId_->setMaxLength(3);
  deviceId_->setMinimumWidth(80);

  auto* passwordRow = new QHBoxLayout;
  passwordField_ = new QLineEdit(this);
  passwordField_->setObjectName(QStringLiteral("password"));
  passwordField_->setReadOnly(true);
  auto* change = new QPushButton(QStringLiteral("..."), this);
  change->setObjectName(QStringLiteral("setPassword"));
  // Without this, pressing Enter in a field could press "..." instead of the dialog's OK button.
  change->setAutoDefault(false);
  change->setFixedWidth(40);
  connect(change, &QPushButton::clicked, this, [this] {
    // The field is redrawn only when setCommPassword reports a change, so a cancelled password
    // dialog leaves the display as it was.
    if (setCommPassword(this, password_)) showPassword();
  });
  passwordRow->addWidget(passwordField_, 1);
  passwordRow->addWidget(change);
  showPassword();

  layout->addRow(text(kNameLabel), name_);
  layout->addRow(text(kUniqueIdLabel), uniqueId_);
  layout->addRow(tr2(u"Group", u"分组"), group_);
  layout->addRow(tr2(u"Device ID", u"机号"), deviceId_);
  layout->addRow(tr2(u"Password", u"通讯密码"), passwordRow);
  addButtons(true, true);
  name_->setFocus();
}

void ClockDialog::showPassword() { passwordField_->setText(qs(config::displayCommPassword(password_))); }

// Maps a refusal's field to the widget that takes the focus. Any field not listed, such as the
// group, sends the focus to the name.
QWidget* ClockDialog::fieldWidget(config::Field field) const {
  switch (field) {
    case config::Field::ClockName: return name_;
    case config::Field::UniqueId: return uniqueId_;
    case config::Field::DeviceId: return deviceId_;
    case config::Field::Password: return passwordField_;
    default: return name_;
  }
}

void ClockDialog::onOk() {
  config::ClockInput input;
  input.name = u16(name_->text());
  input.unique_id = u16(uniqueId_->text());
  input.group = group_->currentData().toInt();
  input.device_id = u16(deviceId_->text().trimmed());
  // A password of 0 is sent as an empty string; any other value is sent as its decimal digits, so
  // 1234 becomes "1234".
  input.password = password_ == 0 ? std::u16string() : u16(QString::number(password_));
  if (const auto refusal = apply_(input)) {
    tell(qs(refusal->message()), iconFlag(refusal->icon), fieldWidget(refusal->field));
    return;
  }
  accept();
}

// Each operation below follows the same pattern. Changes are made on the copy next, and cfg is
// replaced only after the dialog is accepted. Cancelling leaves cfg untouched.
bool editCompany(QWidget* parent, config::Configuration& cfg) {
  config::Configuration next = cfg;
  GroupDialog dialog(parent, kCaptionEdit, cfg.company_name, cfg.company_desc,
                     [&](const std::u16string& name, const std::u16string& desc) {
                       // next is reset from cfg before every attempt, so the changes of a refused
                       // attempt do not carry into the next one.
                       next = cfg;
                       return config::editCompany(next, name, desc);
                     });
  if (dialog.exec() != QDialog::Accepted) return false;
  cfg = std::move(next);
  return true;
}

std::optional<std::int32_t> addGroup(QWidget* parent, config::Configuration& cfg, const config::IdSource& draw) {
  config::Configuration next = cfg;
  std::int32_t id = 0;
  GroupDialog dialog(parent, kCaptionNewGroup, {}, {}, [&](const std::u16string& name, const std::u16string& desc) {
    next = cfg;
    // config::addGroup writes the new group's id through the pointer. The id is returned only if
    // that attempt was the accepted one.
    return config::addGroup(next, name, desc, draw, &id);
  });
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  cfg = std::move(next);
  return id;
}

bool editGroup(QWidget* parent, config::Configuration& cfg, std::int32_t id) {
  const config::GroupRecord* group = cfg.findGroup(id);
  // An id that is not in the configuration returns false without opening the dialog.
  if (group == nullptr) return false;
  config::Configuration next = cfg;
  GroupDialog dialog(parent, kCaptionEdit, group->name, group->desc,
                     [&](const std::u16string& name, const std::u16string& desc) {
                       next = cfg;
                       return config::editGroup(next, id, name, desc);
                     });
  if (dialog.exec() != QDialog::Accepted) return false;
  cfg = std::move(next);
  return true;
}

std::optional<std::uint64_t> addClock(QWidget* parent, config::Configuration& cfg, std::int32_t group) {
  config::ClockRecord clock;
  clock.group = group;
  // The new clock starts in the group the caller suggests, with the configuration's default device
  // ID. Its unique ID field starts empty because adding is true.
  clock.device_id = config::defaultDeviceId(cfg);
  config::Configuration next = cfg;
  ClockDialog dialog(parent, kCaptionNewClock, cfg, clock, true, [&](const config::ClockInput& input) {
    next = cfg;
    return config::addClock(next, input);
  });
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  cfg = std::move(next);
  // The new clock's unique ID is read from the last entry of devices in the replaced
  // configuration.
  return cfg.devices.back().unique_id;
}

bool editClock(QWidget* parent, config::Configuration& cfg, std::uint64_t uniqueId) {
  const config::ClockRecord* clock = cfg.findClock(uniqueId);
  if (clock == nullptr) return false;
  config::Configuration next = cfg;
  ClockDialog dialog(parent, kCaptionEditClock, cfg, *clock, false, [&](const config::ClockInput& input) {
    next = cfg;
    return config::editClock(next, uniqueId, input);
  });
  if (dialog.exec() != QDialog::Accepted) return false;
  cfg = std::move(next);
  return true;
}

}  // namespace ui
