// SPDX-License-Identifier: GPL-3.0-or-later
// The message box every window and job question uses. It answers with the
// Windows button codes the core reasons in (jobs::mb), and it always fits
// the screen it is shown on: a message too long for it (the conflicts of a
// whole group, the outcome of many clocks) shows its first line as the
// summary and the rest in a scrollable area, with the buttons always in
// view, centred over its window within the screen. It is modal to its
// window only, so the tray's menu stays usable.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ui {

class MessageBox : public QDialog {
 public:
  MessageBox(QWidget* parent, const QString& text, unsigned flags, const QString& caption = {});

  // What the box says in full, and its icon (for tests and screen readers).
  const QString& text() const { return text_; }
  QMessageBox::Icon icon() const { return icon_; }
  // The Windows code of the answer once the box has ended.
  int answer() const { return answer_; }
  // What closing it without a button answers.
  int cautiousAnswer() const { return cautious_; }
  // The part shown in the scrollable area; null when the whole text fits.
  QPlainTextEdit* details() const { return details_; }

  // Closing the box without a button gives its most cautious answer:
  // Cancel, else Abort, else No, else OK.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void finish(int code);

  QString text_;
  QMessageBox::Icon icon_ = QMessageBox::NoIcon;
  int answer_ = 0;
  int cautious_ = 0;
  bool escapable_ = false;  // Escape and the window's close button answer
  QPlainTextEdit* details_ = nullptr;
  QPushButton* default_ = nullptr;
};

// Shows a modal message box owned by parent with the application title (or
// caption when not empty); flags are the Windows style bits (jobs::mb),
// the result the Windows code of the button pressed.
int messageBox(QWidget* parent, const QString& text, unsigned flags, const QString& caption = {});

// The label of a standard button in the user-interface language.
QString buttonText(int id);

}  // namespace ui
