// SPDX-License-Identifier: GPL-3.0-or-later
// The lock pane: what the main window shows instead of its content while
// the manager password is required. It only accepts or refuses a password;
// the main window decides when it is shown.
//
// Submit (the confirm button or Enter in the entry) compares the entry with
// the stored password (its hash; case matters). Wrong: warning box with
// text 170 and the focus back in the entry, which is emptied first. Right:
// the entry is cleared and the unlock callback runs. Escape is swallowed.
// The group of controls stays centred when the pane is resized.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace ui {

class LockPane : public QWidget {
 public:
  explicit LockPane(QWidget* parent = nullptr);

  // The stored manager password (hash; empty: none, and an empty entry
  // unlocks).
  void setPassword(std::u16string password) { password_ = std::move(password); }
  void setOnUnlocked(std::function<void()> callback) { onUnlocked_ = std::move(callback); }
  // Puts the focus in the entry (when the pane is shown).
  void focusEntry();
  void submit();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::u16string password_;
  std::function<void()> onUnlocked_;
  QLineEdit* edit_;
  QPushButton* confirm_;
};

}  // namespace ui
