// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace ui {

namespace {
// The window's moves settle before the dialog follows them.
constexpr int kFollowDelayMs = 150;
}  // namespace

// The screen is chosen in order: the one under the visible window's frame centre, then the
// window's own screen, then the one under the pointer, then the primary screen. A fixed 1024×600
// rectangle is used only when no screen exists at all.
QRect availableAreaFor(const QWidget* widget) {
  const QScreen* screen = nullptr;
  if (widget != nullptr) {
    const QWidget* window = widget->window();
    if (window->isVisible()) screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (screen == nullptr) screen = window->screen();
  }
  if (screen == nullptr) screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 600);
}

// The size is first cut down to the area, so the clamps below always fit. For example, in an area
// 0..1023 wide, a 400-wide window centred at x=1000 spans 800..1199, and moveRight(1023) shifts it
// to 624..1023.
QRect centredWithin(QSize size, const QRect& over, const QRect& area) {
  QRect placed(QPoint(), size.boundedTo(area.size()));
  placed.moveCenter(over.center());
  if (placed.right() > area.right()) placed.moveRight(area.right());
  if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
  if (placed.left() < area.left()) placed.moveLeft(area.left());
  if (placed.top() < area.top()) placed.moveTop(area.top());
  return placed;
}

// The placer is a child of the dialog, so it is deleted with it. The owner is the top-level window
// of the dialog's parent; soon_ collects bursts of owner events into one placement.
CentredOverOwner::CentredOverOwner(QWidget* dialog)
    : QObject(dialog),
      dialog_(dialog),
      owner_(dialog->parentWidget() != nullptr ? dialog->parentWidget()->window() : nullptr),
      soon_(new QTimer(this)) {
  soon_->setSingleShot(true);
  soon_->setInterval(kFollowDelayMs);
  connect(soon_, &QTimer::timeout, this, [this] { place(); });
  dialog_->installEventFilter(this);
  if (owner_ != nullptr) owner_->installEventFilter(this);
}

// The owner can outlive the dialog, so the filter on it is removed here.
CentredOverOwner::~CentredOverOwner() {
  if (owner_ != nullptr) owner_->removeEventFilter(this);
}

// A hidden dialog is left where it is; the Show event places it again.
void CentredOverOwner::place() {
  if (!dialog_->isVisible()) return;
  const QRect area = availableAreaFor(owner_ != nullptr ? owner_ : dialog_);
  const bool ownerShown = owner_ != nullptr && owner_->isVisible() && !owner_->isMinimized();
  // Client area over client area: both frames are the window manager's and
  // alike, so the framed dialog sits centred over the framed window. Within
  // the screen, the dialog's own frame counts (once it has one).
  const QRect over = ownerShown ? owner_->geometry() : area;
  // The frame margins are the difference between the framed and client rectangles; they are zero
  // until the window manager has framed the dialog.
  const QRect client = dialog_->geometry(), framed = dialog_->frameGeometry();
  const QMargins frame(client.left() - framed.left(), client.top() - framed.top(), framed.right() - client.right(),
                       framed.bottom() - client.bottom());
  const QRect inner = area.marginsRemoved(frame);
  // When the frame is larger than the area, the margin-reduced rectangle is invalid and the whole
  // area is used instead.
  const QRect placed = centredWithin(client.size(), over, inner.isValid() ? inner : area);
  // Only the position changes, and setGeometry is called only when the dialog actually has to
  // move.
  if (placed.topLeft() != client.topLeft()) dialog_->setGeometry(QRect(placed.topLeft(), client.size()));
}

bool CentredOverOwner::eventFilter(QObject* watched, QEvent* event) {
  // A show places the dialog three times: at once, once the event loop has run, and after the
  // follow delay, to catch the window manager framing or moving it late.
  if (watched == dialog_ && event->type() == QEvent::Show) {
    place();
    // Once more after the window manager has seen the dialog.
    QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection);
    soon_->start();
  } else if (watched == owner_) {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
      case QEvent::Expose:
        // Each owner event restarts the single-shot timer, so a drag that moves the window many
        // times is followed by one placement, 150 ms after the last move.
        if (dialog_->isVisible()) soon_->start();
        break;
      default: break;
    }
  }
  // Events are never consumed: the dialog and the owner still receive all of them.
  return QObject::eventFilter(watched, event);
}

}  // namespace ui
