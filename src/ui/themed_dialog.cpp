// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/themed_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "jobs/message_box.h"
#include "ui/message_box.h"
#include "ui/theme.h"

namespace ui {

namespace {
// The frame around the rounded panel, a shade darker than the panel.
const QColor kFrameColor{228, 228, 228};
// The picture is placed at this size in logical pixels; image() renders it at the device pixel
// ratio, so it stays sharp on scaled screens.
constexpr int kPictureSize = 64;
}  // namespace

ThemedDialog::ThemedDialog(QWidget* parent, const QString& caption, int picture) : QDialog(parent) {
  setWindowTitle(caption);
  setAutoFillBackground(false);
  auto* outer = new QHBoxLayout(this);
  // The margins are kFrameMargin plus 12 because paintEvent insets the rounded panel by
  // kFrameMargin; the extra 12 keeps the controls off the panel's edge and rounded corners.
  outer->setContentsMargins(kFrameMargin + 12, kFrameMargin + 12, kFrameMargin + 12, kFrameMargin + 12);
  outer->setSpacing(16);
  // With picture 0 no column is added, so the body takes the whole width.
  if (picture != 0) {
    auto* column = new QVBoxLayout;
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("picture"));
    // A missing image leaves the place empty; the dialog works without it.
    label->setPixmap(image(picture, QSize(kPictureSize, kPictureSize)));
    label->setFixedSize(kPictureSize, kPictureSize);
    column->addWidget(label);
    // The stretch under the picture keeps it at the top however tall the body grows.
    column->addStretch(1);
    outer->addLayout(column);
  }
  body_ = new QVBoxLayout;
  body_->setSpacing(8);
  // Stretch factor 1 gives all spare width to the body and none to the picture column.
  outer->addLayout(body_, 1);
}

QLabel* ThemedDialog::addLabel(const QString& text, QLayout* layout) {
  auto* label = new QLabel(text, this);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setWordWrap(true);
  (layout != nullptr ? layout : body_)->addWidget(label);
  return label;
}

void ThemedDialog::addButtons(bool ok, bool cancel) {
  // The stretch pushes the button row to the bottom. Anything added to body_ after this call lands
  // below the buttons, so addButtons comes last.
  body_->addStretch(1);
  buttonRow_ = new QHBoxLayout;
  buttonRow_->addStretch(1);
  if (ok) {
    ok_ = new QPushButton(buttonText(jobs::mb::kIdOk), this);
    ok_->setObjectName(QStringLiteral("okButton"));
    ok_->setDefault(true);
    ok_->setMinimumWidth(88);
    // OK calls the virtual onOk instead of accept, so a subclass can refuse and keep the dialog
    // open.
    connect(ok_, &QPushButton::clicked, this, [this] { onOk(); });
    buttonRow_->addWidget(ok_);
  }
  if (cancel) {
    cancel_ = new QPushButton(buttonText(jobs::mb::kIdCancel), this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    cancel_->setMinimumWidth(88);
    // Without this, Cancel could become the default button when focused, and Enter would reject
    // instead of running onOk.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    buttonRow_->addWidget(cancel_);
  }
  body_->addLayout(buttonRow_);
}

int ThemedDialog::tell(const QString& text, unsigned flags, QWidget* field) {
  const int code = messageBox(this, text, flags);
  // The focus moves only after messageBox returns, so it lands on the named field.
  if (field != nullptr) field->setFocus(Qt::OtherFocusReason);
  return code;
}

void ThemedDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The whole rectangle takes the frame colour first; the rounded panel drawn over it leaves that
  // colour in the margin and the corners.
  painter.fillRect(rect(), kFrameColor);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  panel.addRoundedRect(QRectF(rect()).adjusted(kFrameMargin, kFrameMargin, -kFrameMargin, -kFrameMargin), kPanelRadius,
                       kPanelRadius);
  painter.fillPath(panel, kPanelColor);
}

}  // namespace ui
