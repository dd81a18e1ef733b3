// SPDX-License-Identifier: GPL-3.0-or-later
// Where dialogs go: centred over the window they belong to and always
// within the available area of its screen (frame and panel included), and
// following that window when the window manager moves or frames it later.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

class QTimer;
class QWidget;

namespace ui {

// The available area of the screen a window of `widget`'s shows on (the
// screen under the pointer without one).
QRect availableAreaFor(const QWidget* widget);

// Where a window of size `size` (frame included) goes: centred on `over`,
// moved into `area` where it would stand out of it.
QRect centredWithin(QSize size, const QRect& over, const QRect& area);

// Keeps a dialog centred over its parent's window: when it is shown and
// whenever that window is shown, moved, resized or framed. While the
// window is hidden or minimized the dialog is centred on the screen.
class CentredOverOwner : public QObject {
 public:
  explicit CentredOverOwner(QWidget* dialog);
  ~CentredOverOwner() override;
  // Places the dialog now.
  void place();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* dialog_;
  QWidget* owner_;
  QTimer* soon_;
};

}  // namespace ui
