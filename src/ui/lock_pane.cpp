// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/lock_pane.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/password.h"
#include "jobs/message_box.h"
#include "ui/message_box.h"
#include "ui/theme.h"

namespace ui {

namespace {
constexpr std::uint32_t kWrongPassword = 170;
// The picture is drawn as a square of this many pixels.
constexpr int kPictureSize = 128;
}  // namespace

LockPane::LockPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LockPane"));
  // The stretches around the group keep it centred at any size.
  auto* outer = new QVBoxLayout(this);
  outer->addStretch(1);

  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("picture"));
  // An empty stretch above and below, and on both sides of the row, keeps the picture, prompt and
  // row centred together.
  picture->setPixmap(image(229, QSize(kPictureSize, kPictureSize)));
  picture->setAlignment(Qt::AlignCenter);
  outer->addWidget(picture);

  auto* label = new QLabel(tr2(u"Enter manager password:", u"请输入管理员密码:"), this);
  label->setObjectName(QStringLiteral("prompt"));
  // The label is translucent, so the rounded panel drawn in paintEvent shows behind it.
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->setAlignment(Qt::AlignCenter);
  QFont labelFont = uiFont();
  labelFont.setPixelSize(14);
  label->setFont(labelFont);
  outer->addSpacing(12);
  outer->addWidget(label);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("password"));
  edit_->setEchoMode(QLineEdit::Password);
  QFont editFont = uiFont();
  editFont.setPixelSize(18);
  edit_->setFont(editFont);
  edit_->setFixedWidth(260);
  row->addWidget(edit_);
  confirm_ = new QPushButton(buttonText(jobs::mb::kIdOk), this);
  confirm_->setObjectName(QStringLiteral("okButton"));
  // The button is at least as tall as the entry's size hint, so the two line up in the row.
  confirm_->setMinimumHeight(edit_->sizeHint().height());
  row->addWidget(confirm_);
  row->addStretch(1);
  outer->addLayout(row);
  outer->addStretch(1);

  // A click runs the same submit() as Enter.
  connect(confirm_, &QPushButton::clicked, this, [this] { submit(); });
}

void LockPane::focusEntry() { edit_->setFocus(Qt::OtherFocusReason); }

void LockPane::submit() {
  // The entry, as UTF-16, is checked against the password given to setPassword(); the main window
  // sets it on each lock.
  if (!config::verifyManagerPassword(password_, u16(edit_->text()))) {
    // A masked entry cannot be corrected by eye: it is emptied for a new try.
    edit_->clear();
    messageBox(this, text(kWrongPassword), jobs::mb::kIconWarning);
    edit_->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Cleared on success too, so the typed password is gone when the pane is shown again.
  edit_->clear();
  // The callback may be unset; the pane then only clears the entry.
  if (onUnlocked_) onUnlocked_();
}

void LockPane::keyPressEvent(QKeyEvent* event) {
  // Escape (and Enter outside the entry) must not close or unlock anything.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Cancel) {
    // Accepting the key stops Escape from reaching the main window.
    event->accept();
    return;
  }
  // Enter in the entry (which passes it on) or anywhere else in the pane.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    submit();
    return;
  }
  // All other keys get QWidget's default handling.
  QWidget::keyPressEvent(event);
}

void LockPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  // The panel is inset by kFrameMargin on the left, right and bottom but not the top, and its
  // corners are rounded by kPanelRadius.
  panel.addRoundedRect(QRectF(rect()).adjusted(kFrameMargin, 0, -kFrameMargin, -kFrameMargin), kPanelRadius,
                       kPanelRadius);
  painter.fillPath(panel, kPanelColor);
}

}  // namespace ui
