// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/password_dialogs.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "base/format.h"
#include "config/organization.h"
#include "config/password.h"
#include "config/text_forms.h"
#include "jobs/message_box.h"
#include "ui/theme.h"

namespace ui {

namespace {

// Text numbers looked up through text(); the mismatch message is shared by the change and set
// dialogs, and the wrong-password message is used only by the change dialog.
constexpr std::uint32_t kPasswordsDiffer = 167;
constexpr std::uint32_t kWrongPassword = 170;

// Every password entry is built here: it is parented to the dialog, so the dialog deletes it, and
// its echo is masked. The object name lets the entry be found by name.
QLineEdit* maskedEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QLatin1String(name));
  edit->setEchoMode(QLineEdit::Password);
  edit->setMinimumWidth(220);
  return edit;
}

// Appends a new form to the dialog body, which takes ownership of it; rows that do not wrap keep
// each label on the same line as its entry.
QFormLayout* form(QVBoxLayout* body) {
  auto* layout = new QFormLayout;
  layout->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  layout->setRowWrapPolicy(QFormLayout::DontWrapRows);
  body->addLayout(layout);
  return layout;
}

}  // namespace

// current is the stored hash, not clear text; when it is empty the current entry is created but
// hidden, so onOk never reads it.
ChangePasswordDialog::ChangePasswordDialog(QWidget* parent, std::u16string current)
    : ThemedDialog(parent, tr2(u"Change Password", u"修改密码"), 194), current_(std::move(current)) {
  setObjectName(QStringLiteral("ChangePasswordDialog"));
  addLabel(tr2(u"Change manager password.", u"修改管理员密码。"));
  auto* layout = form(body());
  currentEdit_ = maskedEdit(this, "currentPassword");
  newEdit_ = maskedEdit(this, "newPassword");
  confirmEdit_ = maskedEdit(this, "confirmPassword");
  // Without a password there is nothing to prove: no current entry.
  if (!current_.empty()) layout->addRow(tr2(u"Enter current password", u"输入当前密码"), currentEdit_);
  else currentEdit_->hide();
  layout->addRow(tr2(u"Enter new password", u"输入新密码"), newEdit_);
  layout->addRow(tr2(u"Confirm new password", u"确认新密码"), confirmEdit_);
  // Focus goes to the first visible entry: the current entry when a password is set, otherwise the
  // new one.
  addButtons(true, true);
  (current_.empty() ? newEdit_ : currentEdit_)->setFocus();
}

// The checks run in a fixed order: the current password is proven before the new entries are
// compared, so a wrong current password is reported even when the new ones also differ.
void ChangePasswordDialog::onOk() {
  if (!current_.empty() && !config::verifyManagerPassword(current_, u16(currentEdit_->text()))) {
    // A masked entry cannot be corrected by eye: it is emptied for a new try.
    currentEdit_->clear();
    tell(text(kWrongPassword), jobs::mb::kIconWarning, currentEdit_);
    return;
  }
  // Two empty entries are equal and pass, which leaves newPassword_ empty and means no password.
  if (newEdit_->text() != confirmEdit_->text()) {
    tell(text(kPasswordsDiffer), jobs::mb::kIconInformation, newEdit_);
    return;
  }
  // The clear text is kept only until changeManagerPassword hashes it after the dialog closes.
  newPassword_ = u16(newEdit_->text());
  accept();
}

SetPasswordDialog::SetPasswordDialog(QWidget* parent)
    : ThemedDialog(parent, tr2(u"Set Communication Password", u"设置通讯密码"), 192) {
  setObjectName(QStringLiteral("SetPasswordDialog"));
  auto* layout = form(body());
  firstEdit_ = maskedEdit(this, "password");
  secondEdit_ = maskedEdit(this, "confirmPassword");
  layout->addRow(tr2(u"Enter password", u"输入密码"), firstEdit_);
  layout->addRow(tr2(u"Enter password again to confirm", u"再次输入密码以确认"), secondEdit_);
  addButtons(true, true);
  firstEdit_->setFocus();
}

// Equality is checked before validity, so two different entries report the mismatch even when both
// are also invalid.
void SetPasswordDialog::onOk() {
  if (firstEdit_->text() != secondEdit_->text()) {
    tell(text(kPasswordsDiffer), jobs::mb::kIconInformation, firstEdit_);
    return;
  }
  // An empty optional means the text is not a valid communication password; the dialog stays open
  // with focus on the first entry.
  const auto number = config::parseCommPassword(u16(firstEdit_->text()));
  if (!number) {
    tell(text(config::text::kInvalidPassword), jobs::mb::kIconInformation, firstEdit_);
    return;
  }
  password_ = *number;
  accept();
}

PasswordDialog::PasswordDialog(QWidget* parent, const std::u16string& clockName)
    : ThemedDialog(parent, tr2(u"Communication Password", u"通讯密码"), 192) {
  setObjectName(QStringLiteral("PasswordDialog"));
  // The clock's name replaces {0} in the prompt.
  QLabel* line = addLabel(qs(base::Format(
      u16(tr2(u"Please enter communication password for \"{0}\".", u"请输入考勤机“{0}”的通讯密码。")), clockName)));
  line->setObjectName(QStringLiteral("promptText"));
  line->setMinimumWidth(360);  // one line for a clock name of usual length
  edit_ = maskedEdit(this, "password");
  body()->addWidget(edit_);
  addButtons(true, true);
  edit_->setFocus();
}

void PasswordDialog::onOk() {
  const auto number = config::parseCommPassword(u16(edit_->text()));
  if (!number) {
    tell(text(config::text::kInvalidPassword), jobs::mb::kIconInformation, edit_);
    return;
  }
  password_ = *number;
  accept();
}

// The dialog runs modally on the stack, and its password is read after exec returns, before the
// dialog is destroyed.
std::optional<std::uint32_t> askCommPassword(QWidget* parent, const std::u16string& clockName) {
  PasswordDialog dialog(parent, clockName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.password();
}

bool changeManagerPassword(QWidget* parent, std::u16string& password) {
  ChangePasswordDialog dialog(parent, password);
  if (dialog.exec() != QDialog::Accepted) return false;
  // An empty new password is stored as an empty string rather than as a hash of nothing. For
  // example, a user who leaves both new entries blank ends with password empty, and the settings
  // then show "not set".
  password = dialog.newPassword().empty() ? std::u16string() : config::hashManagerPassword(dialog.newPassword());
  return true;
}

// On cancel, password keeps its old value.
bool setCommPassword(QWidget* parent, std::uint32_t& password) {
  SetPasswordDialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  password = dialog.password();
  return true;
}

}  // namespace ui
