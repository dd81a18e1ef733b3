#include "ui/controls.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

#include "ui/theme.h"

namespace ui {

namespace {

constexpr int kImageSize = 64;
constexpr int kReportImageSize = 48;

void fillRounded(QPainter& painter, const QRectF& rect, const QColor& color) {
  QPainterPath path;
  path.addRoundedRect(rect, kPanelRadius, kPanelRadius);
  painter.fillPath(path, color);
}

// Two lines of text beside an image: name above, the second line below.
void drawTwoLines(QPainter& painter, const QRect& area, const QString& first, const QFont& firstFont,
                  const QColor& firstColor, const QString& second, const QFont& secondFont, const QColor& secondColor) {
  const QFontMetrics fm1(firstFont);
  const QFontMetrics fm2(secondFont);
  const int total = fm1.height() + (second.isEmpty() ? 0 : 2 + fm2.height());
  int y = area.top() + (area.height() - total) / 2;
  painter.setFont(firstFont);
  painter.setPen(firstColor);
  painter.drawText(QRect(area.left(), y, area.width(), fm1.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fm1.elidedText(first, Qt::ElideRight, area.width()));
  if (second.isEmpty()) return;
  y += fm1.height() + 2;
  painter.setFont(secondFont);
  painter.setPen(secondColor);
  painter.drawText(QRect(area.left(), y, area.width(), fm2.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fm2.elidedText(second, Qt::ElideRight, area.width()));
}

}  // namespace

// ---------------------------------------------------------------- tree

OrgTreeDelegate::OrgTreeDelegate(QTreeView* tree) : QStyledItemDelegate(tree), tree_(tree) {}

QSize OrgTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  return QSize(std::max(size.width(), 240), kRowHeight);
}

void OrgTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const bool hovered = !selected && (option.state & QStyle::State_MouseOver) != 0;
  const QRect rect = option.rect.adjusted(0, 1, -2, -1);
  if (selected) fillRounded(*painter, rect, tree_->hasFocus() ? kSelectedFocusColor : kSelectedColor);

  const int role = selected ? kSelectedImageRole : hovered ? kHoverImageRole : kImageRole;
  // Drawn for the screen the tree is on, so that neither image is blurred.
  const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 0;
  const QSize pictureSize(kImageSize - 8, kImageSize - 8);
  const QPixmap picture = image(index.data(role).toInt(), pictureSize, ratio);
  const QPoint at(rect.left() + 4, rect.top() + (rect.height() - pictureSize.height()) / 2);
  painter->drawPixmap(at, picture);
  if (index.data(kAttentionRole).toBool()) {
    // The top right corner: the clocks' online dot is at the bottom right.
    const QSize badge(kImageSize * 3 / 8, kImageSize * 3 / 8);
    painter->drawPixmap(at + QPoint(pictureSize.width() - badge.width() + 3, -3), image(kAttentionImage, badge, ratio));
  }

  const QColor nameColor = selected ? Qt::white : hovered ? kHoverColor : Qt::black;
  const QColor lineColor = selected ? Qt::white : hovered ? kHoverColor : kSecondLineColor;
  drawTwoLines(*painter, rect.adjusted(kImageSize + 4, 0, -6, 0), index.data(Qt::DisplayRole).toString(), uiFont(16),
               nameColor, index.data(kSecondLineRole).toString(), uiFont(12), lineColor);
  painter->restore();
}

namespace {
// Repaints the tree when it gains or loses the focus, so that the
// selection's colour follows the focus.
class FocusRepaint : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
      static_cast<QTreeView*>(watched)->viewport()->update();
    return false;
  }
};
}  // namespace

void themeTree(QTreeView* tree) {
  tree->installEventFilter(new FocusRepaint(tree));
  tree->setItemDelegate(new OrgTreeDelegate(tree));
  tree->setHeaderHidden(true);
  tree->setMouseTracking(true);
  tree->viewport()->setAttribute(Qt::WA_Hover);
  tree->setIndentation(24);
  tree->setUniformRowHeights(true);
  tree->setFrameShape(QFrame::NoFrame);
  tree->setIconSize(QSize(24, 24));
  // The delegate draws the selection; the view only draws the branches.
  tree->setStyleSheet(QStringLiteral(
      "QTreeView { background: #F6F6F6; outline: 0; }"
      "QTreeView::item:selected, QTreeView::item:hover { background: transparent; }"
      "QTreeView::branch:selected, QTreeView::branch:hover { background: transparent; }"
      "QTreeView::branch:has-children:closed { image: url(:/icons/tree-closed.svg); }"
      "QTreeView::branch:has-children:open { image: url(:/icons/tree-open.svg); }"));
}

// ---------------------------------------------------------------- file list

FileList::FileList(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(kCellHeight / 2);
}

void FileList::setEntries(std::vector<Entry> entries) {
  entries_ = std::move(entries);
  if (current_ >= static_cast<int>(entries_.size())) current_ = entries_.empty() ? -1 : 0;
  updateScrollBar();
  viewport()->update();
}

int FileList::columns() const { return std::max(1, viewport()->width() / kCellWidth); }

QRect FileList::cellRect(int index) const {
  const int cols = columns();
  return QRect((index % cols) * kCellWidth, (index / cols) * kCellHeight, kCellWidth, kCellHeight);
}

int FileList::entryAt(QPoint point) const {
  const int y = point.y() + verticalScrollBar()->value();
  const int col = point.x() / kCellWidth;
  if (point.x() < 0 || col >= columns() || y < 0) return -1;
  const int index = (y / kCellHeight) * columns() + col;
  return index < static_cast<int>(entries_.size()) ? index : -1;
}

void FileList::updateScrollBar() {
  const int rows = (static_cast<int>(entries_.size()) + columns() - 1) / columns();
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, rows * kCellHeight - viewport()->height()));
}

void FileList::ensureVisible(int index) {
  const QRect cell = cellRect(index);
  QScrollBar* bar = verticalScrollBar();
  if (cell.top() < bar->value()) bar->setValue(cell.top());
  else if (cell.bottom() > bar->value() + viewport()->height()) bar->setValue(cell.bottom() - viewport()->height() + 1);
}

void FileList::setCurrent(int index) {
  if (index < -1 || index >= static_cast<int>(entries_.size()) || index == current_) return;
  current_ = index;
  if (index >= 0) ensureVisible(index);
  viewport()->update();
  if (onSelectionChanged) onSelectionChanged(index);
}

void FileList::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(viewport()->rect(), kPanelColor);
  const int offset = verticalScrollBar()->value();
  for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
    const QRect cell = cellRect(i).translated(0, -offset);
    if (!cell.intersects(viewport()->rect())) continue;
    const Entry& entry = entries_[i];
    const bool selected = i == current_;
    const QRect inner = cell.adjusted(3, 3, -3, -3);
    if (selected) fillRounded(painter, inner, hasFocus() ? kSelectedFocusColor : kSelectedColor);
    const QPixmap picture = image(entry.image, QSize(kReportImageSize, kReportImageSize));
    painter.drawPixmap(inner.left() + 6, inner.top() + (inner.height() - kReportImageSize) / 2, picture);
    QFont title = uiFont();
    title.setBold(true);
    drawTwoLines(painter, inner.adjusted(kReportImageSize + 14, 0, -6, 0), entry.title, title,
                 selected ? Qt::white : Qt::black, entry.status, uiFont(), selected ? Qt::white : kSecondLineColor);
  }
}

void FileList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBar();
}

void FileList::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const int index = entryAt(event->position().toPoint());
  if (index >= 0) setCurrent(index);
  if (event->button() == Qt::LeftButton && index >= 0 && onClicked) onClicked(index);
  if (event->button() == Qt::RightButton && index >= 0 && onRightClicked)
    onRightClicked(index, event->globalPosition().toPoint());
}

void FileList::mouseDoubleClickEvent(QMouseEvent* event) {
  const int index = entryAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && index >= 0 && onDoubleClicked) onDoubleClicked(index);
}

void FileList::keyPressEvent(QKeyEvent* event) {
  const int count = static_cast<int>(entries_.size());
  if (count == 0) return QAbstractScrollArea::keyPressEvent(event);
  const int cols = columns();
  int next = current_;
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && current_ >= 0) {
    if (onDoubleClicked) onDoubleClicked(current_);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
      // With nothing selected the first key selects the first entry.
      if (current_ < 0) return setCurrent(0);
      break;
    default:
      return QAbstractScrollArea::keyPressEvent(event);
  }
  switch (event->key()) {
    case Qt::Key_Left: next = std::max(0, next - 1); break;
    case Qt::Key_Right: next = std::min(count - 1, next + 1); break;
    case Qt::Key_Up: next = next - cols >= 0 ? next - cols : next; break;
    case Qt::Key_Down: next = next + cols < count ? next + cols : next; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = count - 1; break;
    default: return QAbstractScrollArea::keyPressEvent(event);
  }
  setCurrent(next);
}

void FileList::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
  if (onFocusIn) onFocusIn();
}

void FileList::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

// ---------------------------------------------------------------- command bar

CommandBar::CommandBar(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(64);
}

int CommandBar::buttonCount() const { return static_cast<int>(buttons_.size()); }

void CommandBar::setActions(const std::vector<Action>& actions) {
  // An action may replace the bar from inside its own button's click: the
  // old buttons go once the event has been handled.
  for (QToolButton* button : buttons_) {
    button->hide();
    button->setParent(nullptr);
    button->deleteLater();
  }
  buttons_.clear();
  int x = 0;
  QFont font = uiFont(14);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("command%1").arg(i));
    button->setText(actions[i].text);
    button->setIcon(icon(actions[i].image));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    // 164 pixels a button, wider where a label would otherwise be cut
    // ("Download All Reports" in English).
    const int width = std::max(kButtonWidth, button->sizeHint().width());
    button->setGeometry(x, 0, width, height());
    button->setToolTip(actions[i].text);
    button->setAccessibleName(actions[i].text);
    const auto run = actions[i].run;
    connect(button, &QToolButton::clicked, this, [run] {
      if (run) run();
    });
    button->show();
    buttons_.push_back(button);
    x += width;
  }
  setMinimumWidth(x);
}

void CommandBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (QToolButton* button : buttons_) button->resize(button->width(), height());
}

// ---------------------------------------------------------------- split bar

namespace {
class SplitHandle : public QSplitterHandle {
 public:
  using QSplitterHandle::QSplitterHandle;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kPanelColor); }
};
}  // namespace

SplitBar::SplitBar(QWidget* left, QWidget* right, QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
  setHandleWidth(kWidth);
  setChildrenCollapsible(false);
  addWidget(left);
  addWidget(right);
  left->setMinimumWidth(kLeftMinimum);
  right->setMinimumWidth(kRightMinimum);
  setStretchFactor(0, 0);
  setStretchFactor(1, 1);
}

QSplitterHandle* SplitBar::createHandle() {
  auto* handle = new SplitHandle(orientation(), this);
  handle->setCursor(Qt::SplitHCursor);
  return handle;
}

// ---------------------------------------------------------------- menu

ThemedMenu::ThemedMenu(QWidget* parent) : menu_(new QMenu(parent)) {
  menu_->setObjectName(QStringLiteral("themedMenu"));
  menu_->setStyleSheet(QStringLiteral("QMenu::icon { width: 16px; height: 16px; }"));
}

ThemedMenu::~ThemedMenu() { delete menu_; }

void ThemedMenu::addActions(const std::vector<Action>& actions) {
  for (const Action& action : actions) {
    QAction* item = menu_->addAction(icon(action.image), action.text);
    item->setData(kFirstCommand + static_cast<int>(actions_.size()));
    actions_.push_back(action);
  }
}

int ThemedMenu::exec(QPoint globalPos) {
  QAction* chosen = menu_->exec(globalPos);
  if (chosen == nullptr) return 0;
  const int command = chosen->data().toInt();
  const Action& action = actions_.at(static_cast<std::size_t>(command - kFirstCommand));
  if (action.run) action.run();
  return command;
}

// ---------------------------------------------------------------- elided line

namespace {
constexpr int kLineImageSize = 20;
}  // namespace

ElidedLine::ElidedLine(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);  // a clock's name is never markup
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLine::setLine(const QString& line, const QString& tip, int imageNumber) {
  const QString tipText = tip.isEmpty() ? line : tip;
  if (line == text() && imageNumber == image_ && plainTip(tipText) == toolTip()) return;
  setText(line);
  image_ = imageNumber;
  setToolTip(line.isEmpty() ? QString() : plainTip(tipText));
  update();
}

QSize ElidedLine::sizeHint() const {
  return QSize(200, std::max(fontMetrics().height(), kLineImageSize) + 8);
}

QSize ElidedLine::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void ElidedLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect area = contentsRect().adjusted(6, 0, -6, 0);
  if (image_ != 0) {
    const QPixmap picture = image(image_, QSize(kLineImageSize, kLineImageSize), devicePixelRatioF());
    painter.drawPixmap(area.left(), area.top() + (area.height() - kLineImageSize) / 2, picture);
    area.setLeft(area.left() + kLineImageSize + 6);
  }
  painter.setPen(kSecondLineColor);
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

// ---------------------------------------------------------------- header strip

class HeaderStrip::ImageButton : public QToolButton {
 public:
  ImageButton(QWidget* parent, int normal, int hover, int pressed)
      : QToolButton(parent), normal_(normal), hover_(hover), pressed_(pressed) {
    setAttribute(Qt::WA_Hover);
    setFixedSize(36, 36);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    int number = normal_;
    if (isEnabled() && isDown()) number = pressed_;
    else if (isEnabled() && underMouse()) number = hover_;
    if (!isEnabled()) painter.setOpacity(0.35);
    painter.drawPixmap(4, 4, image(number, QSize(28, 28)));
  }

 private:
  int normal_, hover_, pressed_;
};

HeaderStrip::HeaderStrip(QWidget* parent) : QWidget(parent) { setFixedHeight(kHeight); }

QToolButton* HeaderStrip::addButton(int normal, int hover, int pressed, const QString& tip,
                                    std::function<void()> action) {
  auto* button = new ImageButton(this, normal, hover, pressed);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  connect(button, &QToolButton::clicked, this, [action] {
    if (action) action();
  });
  buttons_.push_back(button);
  placeButtons();
  return button;
}

void HeaderStrip::placeButtons() {
  // Right to left: the first button nearest the right edge.
  int x = width() - kFrameMargin;
  for (QToolButton* b : buttons_) {
    x -= b->width();
    b->move(x, (kHeight - b->height()) / 2);
    x -= 4;
  }
}

void HeaderStrip::resizeEvent(QResizeEvent*) { placeButtons(); }

void HeaderStrip::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kPanelColor); }

}  // namespace ui
