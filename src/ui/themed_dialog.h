// SPDX-License-Identifier: GPL-3.0-or-later
// The base of every dialog: the panel colour, a rounded panel inside a
// 10-pixel frame, the dialog's picture on the left, labels drawn straight
// on the panel, and OK/Cancel buttons in the user-interface language. The
// window manager keeps its own frame and title bar; the caption is the
// window title.
#pragma once

#include <QDialog>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ui {

class ThemedDialog : public QDialog {
 public:
  // picture: the image number shown on the left (0 for none).
  ThemedDialog(QWidget* parent, const QString& caption, int picture = 0);

 protected:
  // Where a dialog puts its controls (right of the picture).
  QVBoxLayout* body() const { return body_; }
  // A label drawn without a background, in the user-interface font.
  QLabel* addLabel(const QString& text, QLayout* layout = nullptr);
  // Adds the button row; Cancel is null when cancel is false. Their object
  // names are "okButton" and "cancelButton". OK runs onOk, Cancel rejects.
  void addButtons(bool ok, bool cancel);
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  // The row of OK and Cancel (after addButtons), for a dialog's own buttons.
  QHBoxLayout* buttonRow() const { return buttonRow_; }
  // What OK does; the default accepts.
  virtual void onOk() { accept(); }

  // A message box owned by this dialog, then the focus on field (when
  // given). Returns the button code.
  int tell(const QString& text, unsigned flags, QWidget* field = nullptr);

  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* body_ = nullptr;
  QHBoxLayout* buttonRow_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace ui
