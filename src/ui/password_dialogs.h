// SPDX-License-Identifier: GPL-3.0-or-later
// The three password dialogs and the operations that open them.
//
// The manager password is held as its salted hash (config/password.h): the
// dialogs compare what is typed against the hash and hand the new clear
// text only to hashManagerPassword. Communication passwords are numbers of
// up to 8 digits (config::parseCommPassword); an empty entry is 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/themed_dialog.h"

class QLineEdit;

namespace ui {

// "Change Password": current, new and confirmation entries, all masked;
// the current entry only when a password is set. OK checks, in order: the
// current entry matches the given password (else it is emptied, text 170,
// warning, focus on it); new and confirmation are equal (else text 167,
// information, focus on the new entry). The new password may be empty (no
// lock).
class ChangePasswordDialog : public ThemedDialog {
 public:
  // current: the stored hash (empty: no password).
  ChangePasswordDialog(QWidget* parent, std::u16string current);
  const std::u16string& newPassword() const { return newPassword_; }

 protected:
  void onOk() override;

 private:
  std::u16string current_;
  std::u16string newPassword_;
  QLineEdit* currentEdit_;
  QLineEdit* newEdit_;
  QLineEdit* confirmEdit_;
};

// "Set Communication Password": two masked entries. OK checks, in order:
// equal (else text 167, information, focus on the first); a valid password
// (else text 168, information, focus on the first).
class SetPasswordDialog : public ThemedDialog {
 public:
  explicit SetPasswordDialog(QWidget* parent);
  std::uint32_t password() const { return password_; }

 protected:
  void onOk() override;

 private:
  std::uint32_t password_ = 0;
  QLineEdit* firstEdit_;
  QLineEdit* secondEdit_;
};

// "Communication Password": asks for one clock's password; OK checks it is
// valid (else text 168, information, focus on the entry).
class PasswordDialog : public ThemedDialog {
 public:
  PasswordDialog(QWidget* parent, const std::u16string& clockName);
  std::uint32_t password() const { return password_; }

 protected:
  void onOk() override;

 private:
  std::uint32_t password_ = 0;
  QLineEdit* edit_;
};

// The prompt of a clock that refused its stored password; nothing when the
// user cancels.
std::optional<std::uint32_t> askCommPassword(QWidget* parent, const std::u16string& clockName);

// Opens ChangePasswordDialog for the working copy's password (a hash); on
// OK replaces it by the new password's hash (empty stays empty). True when
// it changed. Raises what hashing raises.
bool changeManagerPassword(QWidget* parent, std::u16string& password);

// Opens SetPasswordDialog; on OK stores the number in password. True on OK.
bool setCommPassword(QWidget* parent, std::uint32_t& password);

}  // namespace ui
