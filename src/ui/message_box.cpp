// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/message_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "jobs/message_box.h"
#include "ui/placement.h"
#include "ui/theme.h"

namespace ui {

namespace {

// The width the text is laid out in, as a message box of the desktop does.
constexpr int kTextWidth = 520;
constexpr int kIconSize = 32;
// What the window manager adds around a dialog before it is framed (title
// bar and borders), and what the box needs besides its text (margins,
// spacing, the button row).
const QSize kFrameAllowance{16, 48};
constexpr int kChrome = 120;
// The scrollable area shows at least this many lines.
constexpr int kLeastDetailLines = 4;
// A first paragraph longer than this share of the room is no summary.
constexpr int kSummaryShare = 3;

QMessageBox::Icon iconOf(unsigned flags) {
  switch (flags & jobs::mb::kIconMask) {
    case jobs::mb::kIconError: return QMessageBox::Critical;
    case jobs::mb::kIconQuestion: return QMessageBox::Question;
    case jobs::mb::kIconWarning: return QMessageBox::Warning;
    case jobs::mb::kIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

QStyle::StandardPixmap pixmapOf(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::Critical: return QStyle::SP_MessageBoxCritical;
    case QMessageBox::Question: return QStyle::SP_MessageBoxQuestion;
    case QMessageBox::Warning: return QStyle::SP_MessageBoxWarning;
    default: return QStyle::SP_MessageBoxInformation;
  }
}

int textHeight(const QFontMetrics& metrics, const QString& text) {
  return metrics.boundingRect(QRect(0, 0, kTextWidth, 1 << 20), Qt::TextWordWrap, text).height();
}

// Splits what does not fit into a summary and the rest: the first
// paragraph when it is short, else the first line.
std::pair<QString, QString> split(const QString& text, const QFontMetrics& metrics, int room) {
  if (textHeight(metrics, text) <= room) return {text, QString()};
  const QStringList lines = text.split(QLatin1Char('\n'));
  qsizetype cut = 1;
  const qsizetype blank = lines.indexOf(QString());
  if (blank > 1 && textHeight(metrics, lines.mid(0, blank).join(QLatin1Char('\n'))) <= room / kSummaryShare)
    cut = blank;
  QStringList rest = lines.mid(cut);
  while (!rest.isEmpty() && rest.front().trimmed().isEmpty()) rest.pop_front();
  return {lines.mid(0, cut).join(QLatin1Char('\n')), rest.join(QLatin1Char('\n'))};
}

}  // namespace

QString buttonText(int id) {
  switch (id) {
    case jobs::mb::kIdOk: return tr2(u"OK", u"确定");
    case jobs::mb::kIdCancel: return tr2(u"Cancel", u"取消");
    case jobs::mb::kIdAbort: return tr2(u"&Abort", u"中止(&A)");
    case jobs::mb::kIdRetry: return tr2(u"&Retry", u"重试(&R)");
    case jobs::mb::kIdIgnore: return tr2(u"&Ignore", u"忽略(&I)");
    case jobs::mb::kIdYes: return tr2(u"&Yes", u"是(&Y)");
    case jobs::mb::kIdNo: return tr2(u"&No", u"否(&N)");
    case jobs::mb::kIdTryAgain: return tr2(u"&Try Again", u"重试(&T)");
    case jobs::mb::kIdContinue: return tr2(u"&Continue", u"继续(&C)");
    default: return {};
  }
}

MessageBox::MessageBox(QWidget* parent, const QString& text, unsigned flags, const QString& caption)
    : QDialog(parent), text_(text), icon_(iconOf(flags)) {
  setObjectName(QStringLiteral("messageBox"));
  setWindowTitle(caption.isEmpty() ? appTitle() : caption);
  // Only its own window waits for the answer: the tray's Show and Exit
  // work while a question is open.
  if (parent != nullptr) setWindowModality(Qt::WindowModal);

  const QRect area = availableAreaFor(parent);
  const int room = std::max(area.height() - kFrameAllowance.height() - kChrome, 160);
  const QFontMetrics metrics(font());
  const auto [summary, rest] = split(text, metrics, room);

  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  if (icon_ != QMessageBox::NoIcon) {
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("icon"));
    picture->setPixmap(style()->standardIcon(pixmapOf(icon_), nullptr, this).pixmap(kIconSize, kIconSize));
    picture->setAlignment(Qt::AlignTop);
    top->addWidget(picture, 0, Qt::AlignTop);
  }
  auto* label = new QLabel(summary, this);
  label->setObjectName(QStringLiteral("messageText"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setFixedWidth(std::min(kTextWidth, area.width() - kFrameAllowance.width() - 2 * kIconSize - 40));
  top->addWidget(label, 1);
  layout->addLayout(top);

  if (!rest.isEmpty()) {
    details_ = new QPlainTextEdit(this);
    details_->setObjectName(QStringLiteral("messageDetails"));
    details_->setReadOnly(true);
    details_->setPlainText(rest);
    details_->setAccessibleName(tr2(u"Details", u"详细信息"));
    // Keyboard users reach the list to scroll it; the buttons keep the focus.
    details_->setFocusPolicy(Qt::StrongFocus);
    const int line = QFontMetrics(details_->font()).lineSpacing();
    const int wanted = textHeight(QFontMetrics(details_->font()), rest) + 2 * details_->frameWidth() + line;
    const int left = room - textHeight(metrics, summary);
    details_->setFixedHeight(std::clamp(wanted, kLeastDetailLines * line, std::max(left, kLeastDetailLines * line)));
    layout->addWidget(details_);
  }

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  const jobs::mb::Buttons buttons = jobs::mb::buttonsOf(flags);
  int defaultIndex = static_cast<int>((flags & jobs::mb::kDefButtonMask) >> 8);
  if (defaultIndex >= buttons.count) defaultIndex = 0;
  bool hasCancel = false, hasNo = false;
  for (int i = 0; i < buttons.count; ++i) {
    const int id = buttons.ids[i];
    auto* button = new QPushButton(buttonText(id), this);
    button->setObjectName(QStringLiteral("button%1").arg(id));
    button->setMinimumWidth(88);
    connect(button, &QPushButton::clicked, this, [this, id] { finish(id); });
    row->addWidget(button);
    if (i == defaultIndex) {
      button->setDefault(true);
      default_ = button;
    }
    hasCancel = hasCancel || id == jobs::mb::kIdCancel;
    hasNo = hasNo || id == jobs::mb::kIdNo;
  }
  layout->addLayout(row);
  // Escape answers Cancel where the box has it, No in a Yes/No question,
  // OK where OK is the only button; otherwise only a button ends the box.
  escapable_ = hasCancel || hasNo || buttons.count == 1;
  for (int cautious : {jobs::mb::kIdCancel, jobs::mb::kIdAbort, jobs::mb::kIdNo}) {
    for (int i = 0; i < buttons.count && cautious_ == 0; ++i)
      if (buttons.ids[i] == cautious) cautious_ = cautious;
  }
  if (cautious_ == 0) cautious_ = jobs::mb::kIdOk;
  setMaximumSize(area.size() - kFrameAllowance);
  adjustSize();
  new CentredOverOwner(this);
}

void MessageBox::finish(int code) {
  answer_ = code;
  done(code == cautious_ ? QDialog::Rejected : QDialog::Accepted);
}

void MessageBox::reject() { finish(cautious_); }

void MessageBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (escapable_) reject();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MessageBox::closeEvent(QCloseEvent* event) {
  if (escapable_) {
    event->accept();
    reject();
  } else {
    event->ignore();
  }
}

void MessageBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Enter answers the default button (No in a question that writes or
  // removes), whatever had the focus before.
  if (default_ != nullptr) default_->setFocus(Qt::OtherFocusReason);
}

int messageBox(QWidget* parent, const QString& text, unsigned flags, const QString& caption) {
  MessageBox box(parent, text, flags, caption);
  box.exec();
  // Ended from outside (its job is gone): the cautious answer.
  return box.answer() != 0 ? box.answer() : box.cautiousAnswer();
}

}  // namespace ui
