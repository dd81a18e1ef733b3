// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QPointer>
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
#include <map>

#include "ui/theme.h"

namespace ui {

namespace {

// The box of a tree row's image. The picture drawn in it is 8 pixels smaller (56), and the
// attention badge is three eighths of it (24).
constexpr int kImageSize = 64;
constexpr int kReportImageSize = 48;
// Dark enough to be seen on the panel, the hover blue and both selections.
const QColor kFocusMarkColor{0x1A, 0x3C, 0x78};

// Fills with the panel radius, so that selections in the tree and in the report grid have the same
// rounded shape.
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
  // The block is the first line plus, only when there is a second line, a 2-pixel gap and its
  // height. It is centred in the area; for example, heights 20 and 15 in a 64-pixel area give a
  // total of 37 and a top at 13.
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

// The 2-pixel pen is inset by 1 so that the stroke stays inside the rect. save/restore leaves the
// caller's pen, brush and hints as they were.
void drawFocusMark(QPainter& painter, const QRectF& rect) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(kFocusMarkColor, 2));
  painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), kPanelRadius, kPanelRadius);
  painter.restore();
}

// Returns the text unchanged when there is no key or the text already carries an '&'. A text whose
// every character is below U+2E80 gets the '&' inside it; any other text, or a Latin text without
// the key, gets "(&K)" appended. For example, "Download All Reports" with key 'a' becomes
// "Download &All Reports", and with key 'l', which starts no word, it becomes "Down&load All
// Reports".
QString withMnemonic(const QString& text, QChar key) {
  if (key.isNull() || text.contains(QLatin1Char('&'))) return text;
  const bool latin = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x2E80; });
  if (latin) {
    // The letter where a word starts, else wherever it is.
    int at = -1;
    // Stops at the first match, so the earliest word start wins.
    for (int i = 0; i < text.size() && at < 0; ++i)
      if (text[i].toUpper() == key.toUpper() && (i == 0 || !text[i - 1].isLetter())) at = i;
    if (at < 0) at = text.indexOf(key, 0, Qt::CaseInsensitive);
    if (at >= 0) return text.left(at) + QLatin1Char('&') + text.mid(at);
  }
  return text + QStringLiteral("(&") + key.toUpper() + QLatin1Char(')');
}

// ---------------------------------------------------------------- tree

OrgTreeDelegate::OrgTreeDelegate(QTreeView* tree) : QStyledItemDelegate(tree), tree_(tree) {}

QSize OrgTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // Every row has the same height, which matches setUniformRowHeights in themeTree. The width is
  // at least 240.
  return QSize(std::max(size.width(), 240), kRowHeight);
}

void OrgTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const bool hovered = !selected && (option.state & QStyle::State_MouseOver) != 0;
  // One pixel off top and bottom keeps neighbouring selections apart; two off the right keep the
  // rounded edge clear of the view's border.
  const QRect rect = option.rect.adjusted(0, 1, -2, -1);
  if (selected) fillRounded(*painter, rect, tree_->hasFocus() ? kSelectedFocusColor : kSelectedColor);

  // Each state has its own image role, so the picture stays readable on the selection's colour and
  // on the hover colour.
  const int role = selected ? kSelectedImageRole : hovered ? kHoverImageRole : kImageRole;
  // Drawn for the screen the tree is on, so that neither image is blurred.
  const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : tree_->devicePixelRatioF();
  const QSize pictureSize(kImageSize - 8, kImageSize - 8);
  const QPixmap picture = image(index.data(role).toInt(), pictureSize, ratio);
  // The picture sits 4 pixels in and is centred vertically in the row.
  const QPoint at(rect.left() + 4, rect.top() + (rect.height() - pictureSize.height()) / 2);
  painter->drawPixmap(at, picture);
  if (index.data(kAttentionRole).toBool()) {
    // The top right corner: the clocks' online dot is at the bottom right.
    const QSize badge(kImageSize * 3 / 8, kImageSize * 3 / 8);
    // With a 56-pixel picture and a 24-pixel badge, the offset is (35, -3), so the badge reaches 3
    // pixels past the picture's top right.
    painter->drawPixmap(at + QPoint(pictureSize.width() - badge.width() + 3, -3), image(kAttentionImage, badge, ratio));
  }

  const QColor nameColor = selected ? Qt::white : hovered ? kHoverColor : Qt::black;
  const QColor lineColor = selected ? Qt::white : hovered ? kHoverColor : kSecondLineColor;
  // The text starts after the 64-pixel image box plus 4 pixels. The name is in size 16 and the
  // second line in size 12.
  drawTwoLines(*painter, rect.adjusted(kImageSize + 4, 0, -6, 0), index.data(Qt::DisplayRole).toString(), uiFont(16),
               nameColor, index.data(kSecondLineRole).toString(), uiFont(12), lineColor);
  // Only the current item of a focused tree is marked; a selected row in an unfocused tree shows
  // only its colour.
  if (tree_->hasFocus() && (option.state & QStyle::State_HasFocus) != 0) drawFocusMark(*painter, rect);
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
    // Returning false lets the focus event still reach the tree.
    return false;
  }
};
}  // namespace

// The filter and the delegate are parented to the tree and go with it. Mouse tracking and WA_Hover
// are what give the delegate State_MouseOver.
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

// ---------------------------------------------------------------- file list's accessibility

// A report entry as a screen reader reads it: its file and whether and when
// it was downloaded.
class FileEntryAccessible : public QAccessibleInterface {
 public:
  FileEntryAccessible(FileList* list, int index) : list_(list), index_(index) {}
  // list_ is a QPointer and becomes null once the list is gone. The index must also still be
  // within the entries, which setEntries can replace with fewer.
  bool isValid() const override { return list_ && index_ < static_cast<int>(list_->entries().size()); }
  // An entry is no QObject of its own; only the list is.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return list_ ? QAccessible::queryAccessibleInterface(list_) : nullptr; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  int index() const { return index_; }

  // Description is the status alone. Name is the title followed by the status with a lower-case
  // first letter, e.g. a title then ", downloaded on ...". Every other text is empty.
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    const FileList::Entry& entry = list_->entries()[static_cast<std::size_t>(index_)];
    if (t == QAccessible::Description) return entry.status;
    if (t != QAccessible::Name) return {};
    QString status = entry.status;
    if (!status.isEmpty()) status[0] = status[0].toLower();  // "Downloaded on ..." within the line
    return status.isEmpty() ? entry.title : entry.title + tr2(u", ", u"，") + status;
  }

  QRect rect() const override {
    if (!isValid()) return {};
    const QRect cell = list_->viewportCell(index_);
    // The cell, already shifted by the scroll, mapped to screen coordinates, as screen readers
    // expect.
    return QRect(list_->viewport()->mapToGlobal(cell.topLeft()), cell.size());
  }

  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    state.focusable = true;
    state.selectable = true;
    const bool current = list_->current() == index_;
    state.selected = current;
    state.focused = current && list_->hasFocus();
    state.active = state.focused;
    // A cell scrolled out of the viewport is offscreen only; a hidden list makes every entry both
    // offscreen and invisible.
    if (!list_->isVisible() || !list_->viewportCell(index_).intersects(list_->viewport()->rect())) {
      state.invisible = !list_->isVisible();
      state.offscreen = true;
    }
    return state;
  }

 private:
  QPointer<FileList> list_;
  int index_;
};

// The report grid as a list of its entries.
class FileListAccessible : public QAccessibleWidget {
 public:
  explicit FileListAccessible(FileList* list) : QAccessibleWidget(list, QAccessible::List) {}
  ~FileListAccessible() override {
    // Releases every entry interface this list registered.
    for (const auto& [index, id] : ids_) QAccessible::deleteAccessibleInterface(id);
  }
  FileList* list() const { return static_cast<FileList*>(widget()); }

  int childCount() const override { return static_cast<int>(list()->entries().size()); }
  // Reuses the interface registered for the index while the registry still knows its id, and
  // otherwise creates and registers a new one. ids_ is mutable because child() is const.
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    if (const auto it = ids_.find(index); it != ids_.end())
      if (QAccessibleInterface* known = QAccessible::accessibleInterface(it->second)) return known;
    auto* entry = new FileEntryAccessible(list(), index);
    ids_[index] = QAccessible::registerAccessibleInterface(entry);
    return entry;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* entry = dynamic_cast<const FileEntryAccessible*>(child);
    // Only entries whose parent is this interface are counted as its children.
    return entry != nullptr && entry->parent() == this ? entry->index() : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // A point over no entry gives -1, which child() turns into nullptr.
    return child(list()->entryAt(list()->viewport()->mapFromGlobal(QPoint(x, y))));
  }
  QAccessibleInterface* focusChild() const override {
    return list()->hasFocus() && list()->current() >= 0 ? child(list()->current()) : nullptr;
  }

 private:
  mutable std::map<int, QAccessible::Id> ids_;
};

namespace {
// Answers only for FileList objects; nullptr leaves every other widget to Qt's own interfaces.
QAccessibleInterface* fileListFactory(const QString&, QObject* object) {
  if (auto* list = dynamic_cast<FileList*>(object)) return new FileListAccessible(list);
  return nullptr;
}

// Tells a screen reader about an entry of the list.
void announce(FileList* list, int index, QAccessible::Event what) {
  // Nothing is sent while no assistive tool listens, or for index -1 (no entry).
  if (!QAccessible::isActive() || index < 0) return;
  QAccessibleEvent event(list, what);
  event.setChild(index);
  QAccessible::updateAccessibility(&event);
}
}  // namespace

// ---------------------------------------------------------------- file list

FileList::FileList(QWidget* parent) : QAbstractScrollArea(parent) {
  // The static local installs the factory once per process, at the first FileList built.
  static const bool accessible = (QAccessible::installFactory(fileListFactory), true);
  (void)accessible;
  setAccessibleName(tr2(u"Reports", u"报表"));
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  // The mouse wheel and arrows scroll half a cell at a time.
  verticalScrollBar()->setSingleStep(kCellHeight / 2);
}

void FileList::setEntries(std::vector<Entry> entries) {
  entries_ = std::move(entries);
  // The current index is kept when it is still in range, even though the entry there may differ.
  // Otherwise it becomes 0, or -1 when the list is empty; for example, current 5 with three new
  // entries gives 0.
  if (current_ >= static_cast<int>(entries_.size())) current_ = entries_.empty() ? -1 : 0;
  updateScrollBar();
  viewport()->update();
  for (int i = 0; i < static_cast<int>(entries_.size()); ++i) announce(this, i, QAccessible::NameChanged);
}

// At least one column, even when the viewport is narrower than a cell.
int FileList::columns() const { return std::max(1, viewport()->width() / kCellWidth); }

QRect FileList::cellRect(int index) const {
  const int cols = columns();
  // Row-major: with 3 columns, index 4 is column 1 of row 1, at (kCellWidth, kCellHeight) in
  // content coordinates.
  return QRect((index % cols) * kCellWidth, (index / cols) * kCellHeight, kCellWidth, kCellHeight);
}

// From content to viewport coordinates, by the scroll offset.
QRect FileList::viewportCell(int index) const { return cellRect(index).translated(0, -verticalScrollBar()->value()); }

int FileList::entryAt(QPoint point) const {
  const int y = point.y() + verticalScrollBar()->value();
  const int col = point.x() / kCellWidth;
  // -1 for a point left of the grid, in the strip to the right of the last whole column, or above
  // the content.
  if (point.x() < 0 || col >= columns() || y < 0) return -1;
  const int index = (y / kCellHeight) * columns() + col;
  // A cell position past the last entry, in the last row, also gives -1.
  return index < static_cast<int>(entries_.size()) ? index : -1;
}

void FileList::updateScrollBar() {
  // Rows are rounded up, e.g. 7 entries in 3 columns give 3 rows. The range is never negative when
  // everything fits.
  const int rows = (static_cast<int>(entries_.size()) + columns() - 1) / columns();
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setRange(0, std::max(0, rows * kCellHeight - viewport()->height()));
}

void FileList::ensureVisible(int index) {
  const QRect cell = cellRect(index);
  QScrollBar* bar = verticalScrollBar();
  // Scrolls as little as possible: to the cell's top when it lies above, or so that its last pixel
  // row is the viewport's last when it lies below.
  if (cell.top() < bar->value()) bar->setValue(cell.top());
  else if (cell.bottom() > bar->value() + viewport()->height()) bar->setValue(cell.bottom() - viewport()->height() + 1);
}

void FileList::setCurrent(int index) {
  // -1 is allowed and clears the selection. Out-of-range indexes and the current index change
  // nothing and fire no callback.
  if (index < -1 || index >= static_cast<int>(entries_.size()) || index == current_) return;
  current_ = index;
  if (index >= 0) ensureVisible(index);
  viewport()->update();
  announce(this, index, QAccessible::Selection);
  if (hasFocus()) announce(this, index, QAccessible::Focus);
  if (onSelectionChanged) onSelectionChanged(index);
}

// Cells outside the viewport are skipped; each drawn cell is inset 3 pixels so that neighbouring
// selections do not touch.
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
    // Drawn for the screen the list is on.
    const QPixmap picture = image(entry.image, QSize(kReportImageSize, kReportImageSize), devicePixelRatioF());
    // The image sits 6 pixels in, centred vertically; the two lines start 14 pixels after it.
    painter.drawPixmap(inner.left() + 6, inner.top() + (inner.height() - kReportImageSize) / 2, picture);
    QFont title = uiFont();
    title.setBold(true);
    drawTwoLines(painter, inner.adjusted(kReportImageSize + 14, 0, -6, 0), entry.title, title,
                 selected ? Qt::white : Qt::black, entry.status, uiFont(), selected ? Qt::white : kSecondLineColor);
    if (selected && hasFocus()) drawFocusMark(painter, inner);
  }
  // Focused with no entry chosen yet: the whole grid carries the mark.
  if (hasFocus() && (current_ < 0 || current_ >= static_cast<int>(entries_.size())))
    drawFocusMark(painter, viewport()->rect());
}

void FileList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new width can change the number of columns, and so the rows and the scroll range.
  updateScrollBar();
}

void FileList::mousePressEvent(QMouseEvent* event) {
  // The focus is taken first, so focusInEvent runs before the selection changes. A click on empty
  // space focuses the list but keeps its selection.
  setFocus(Qt::MouseFocusReason);
  const int index = entryAt(event->position().toPoint());
  if (index >= 0) setCurrent(index);
  if (event->button() == Qt::LeftButton && index >= 0 && onClicked) onClicked(index);
  if (event->button() == Qt::RightButton && index >= 0 && onRightClicked)
    onRightClicked(index, event->globalPosition().toPoint());
}

void FileList::mouseDoubleClickEvent(QMouseEvent* event) {
  const int index = entryAt(event->position().toPoint());
  // Only a left double click on an entry activates it.
  if (event->button() == Qt::LeftButton && index >= 0 && onDoubleClicked) onDoubleClicked(index);
}

void FileList::keyPressEvent(QKeyEvent* event) {
  const int count = static_cast<int>(entries_.size());
  // An empty list leaves every key to the base class.
  if (count == 0) return QAbstractScrollArea::keyPressEvent(event);
  const int cols = columns();
  int next = current_;
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && current_ >= 0) {
    // Enter activates the current entry just as a double click does.
    if (onDoubleClicked) onDoubleClicked(current_);
    return;
  }
  if (event->key() == Qt::Key_Menu ||
      (event->key() == Qt::Key_F10 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier)) {
    showCurrentMenu();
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
    // Up and Down move a whole row and stay put at the grid's edge. With 3 columns and 7 entries,
    // Down from 5 stays at 5 because 8 is past the end; Left and Right move through the entries in
    // order, across row ends.
    case Qt::Key_Up: next = next - cols >= 0 ? next - cols : next; break;
    case Qt::Key_Down: next = next + cols < count ? next + cols : next; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = count - 1; break;
    default: return QAbstractScrollArea::keyPressEvent(event);
  }
  setCurrent(next);
}

// Does nothing without entries or a menu handler. Otherwise it selects the first entry when none
// is chosen and opens the menu under the cell, a quarter of its width in.
void FileList::showCurrentMenu() {
  if (entries_.empty() || !onRightClicked) return;
  if (current_ < 0) setCurrent(0);
  ensureVisible(current_);
  const QRect cell = viewportCell(current_);
  onRightClicked(current_, viewport()->mapToGlobal(QPoint(cell.left() + kCellWidth / 4, cell.bottom())));
}

void FileList::contextMenuEvent(QContextMenuEvent* event) {
  // The mouse's menu comes with the right button's press.
  if (event->reason() == QContextMenuEvent::Keyboard) showCurrentMenu();
  event->accept();
}

void FileList::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // Repaints so the selection takes its focused colour, then tells screen readers and the owner.
  viewport()->update();
  announce(this, current_, QAccessible::Focus);
  if (onFocusIn) onFocusIn();
}

void FileList::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  // Repaints so the selection drops its focused colour and focus mark.
  viewport()->update();
}

// ---------------------------------------------------------------- command bar

namespace {
class CommandButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QToolButton::paintEvent(event);
    // Adds the focus mark, inset 2 pixels at the sides and 4 at top and bottom, over the normal
    // button painting.
    if (!hasFocus()) return;
    QPainter painter(this);
    drawFocusMark(painter, QRectF(rect()).adjusted(2, 4, -2, -4));
  }
};
}  // namespace

CommandBar::CommandBar(QWidget* parent) : QWidget(parent) {
  // The bar is at least 64 pixels tall; its buttons take its full height.
  setMinimumHeight(64);
}

int CommandBar::buttonCount() const { return static_cast<int>(buttons_.size()); }

void CommandBar::setActions(const std::vector<Action>& actions) {
  // The focus stays at its place in the bar when the bar is replaced.
  int focused = -1;
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i]->hasFocus()) focused = static_cast<int>(i);
  // Held by the bar meanwhile, so that hiding the button does not hand it
  // to a widget that would fill the bar again.
  if (focused >= 0) setFocus(Qt::OtherFocusReason);
  // An action may replace the bar from inside its own button's click: the
  // old buttons go once the event has been handled.
  for (QToolButton* button : buttons_) {
    button->hide();
    button->setParent(nullptr);
    button->deleteLater();
  }
  buttons_.clear();
  int x = 0;
  // Buttons are laid left to right, each at the sum of the widths before it; the sum becomes the
  // bar's minimum width.
  QFont font = uiFont(14);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    auto* button = new CommandButton(this);
    button->setObjectName(QStringLiteral("command%1").arg(i));
    button->setText(withMnemonic(actions[i].text, actions[i].key));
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
    // The callback is copied into the slot, so the button does not depend on the actions vector
    // after this call.
    const auto run = actions[i].run;
    connect(button, &QToolButton::clicked, this, [run] {
      if (run) run();
    });
    button->show();
    buttons_.push_back(button);
    x += width;
  }
  setMinimumWidth(x);
  // The focus returns to the same place, clamped to the new count: a focus on the 4th of 5 buttons
  // lands on the 2nd when only 2 remain.
  if (focused >= 0 && !buttons_.empty())
    buttons_[static_cast<std::size_t>(std::min(focused, static_cast<int>(buttons_.size()) - 1))]->setFocus(Qt::OtherFocusReason);
}

void CommandBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps each button's width and gives it the bar's new height.
  for (QToolButton* button : buttons_) button->resize(button->width(), height());
}

// ---------------------------------------------------------------- split bar

namespace {
class SplitHandle : public QSplitterHandle {
 public:
  using QSplitterHandle::QSplitterHandle;

 protected:
  // The handle is painted flat in the panel colour, with no grip.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kPanelColor); }
};
}  // namespace

SplitBar::SplitBar(QWidget* left, QWidget* right, QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
  setHandleWidth(kWidth);
  // Neither side can collapse below its minimum width. Only the right side takes the extra width
  // when the window grows.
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
  // Keeps menu icons at 16 pixels whatever size the action images have.
  menu_->setStyleSheet(QStringLiteral("QMenu::icon { width: 16px; height: 16px; }"));
}

ThemedMenu::~ThemedMenu() { delete menu_; }

void ThemedMenu::addActions(const std::vector<Action>& actions) {
  for (const Action& action : actions) {
    QAction* item = menu_->addAction(icon(action.image), action.text);
    // The number is kFirstCommand plus the action's position in actions_, continuing across calls.
    // For example, the third action added is kFirstCommand + 2.
    item->setData(kFirstCommand + static_cast<int>(actions_.size()));
    actions_.push_back(action);
  }
}

int ThemedMenu::exec(QPoint globalPos) {
  QAction* chosen = menu_->exec(globalPos);
  // 0 means the menu was dismissed; otherwise the chosen action runs and its number is returned.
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
  // Horizontally Ignored, so a long line never widens the layout; paintEvent cuts it with an
  // ellipsis instead.
  setTextFormat(Qt::PlainText);  // a clock's name is never markup
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLine::setLine(const QString& line, const QString& tip, int imageNumber) {
  const QString tipText = tip.isEmpty() ? line : tip;
  // Nothing is repainted when line, image and tip are unchanged. An empty tip uses the line
  // itself; an empty line clears the tooltip.
  if (line == text() && imageNumber == image_ && plainTip(tipText) == toolTip()) return;
  setText(line);
  image_ = imageNumber;
  setToolTip(line.isEmpty() ? QString() : plainTip(tipText));
  update();
}

QSize ElidedLine::sizeHint() const {
  // Room for the taller of the text and the 20-pixel image, plus 8 pixels.
  return QSize(200, std::max(fontMetrics().height(), kLineImageSize) + 8);
}

QSize ElidedLine::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void ElidedLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QRect area = contentsRect().adjusted(6, 0, -6, 0);
  // Image number 0 means no image; otherwise the text starts 26 pixels further right.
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
    // A pressed image takes precedence over a hover image. A disabled button shows its normal
    // image at 35% opacity.
    if (isEnabled() && isDown()) number = pressed_;
    else if (isEnabled() && underMouse()) number = hover_;
    if (!isEnabled()) painter.setOpacity(0.35);
    painter.drawPixmap(4, 4, image(number, QSize(28, 28), devicePixelRatioF()));
    painter.setOpacity(1);
    if (hasFocus()) drawFocusMark(painter, QRectF(rect()));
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
  // Each new button is placed at once, at the right end of the row.
  placeButtons();
  return button;
}

void HeaderStrip::placeButtons() {
  // Right to left from the last added: the row ends at the right edge, and
  // Tab (the order of creation) goes through it left to right as it is seen.
  int x = width() - kFrameMargin;
  // For example, with 36-pixel buttons the last one added starts at width - kFrameMargin - 36, and
  // each earlier one starts 40 pixels further left.
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
    QToolButton* b = *it;
    x -= b->width();
    b->move(x, (kHeight - b->height()) / 2);
    x -= 4;
  }
}

// Placement depends on the strip's width, so it is redone on every resize.
void HeaderStrip::resizeEvent(QResizeEvent*) { placeButtons(); }

void HeaderStrip::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kPanelColor); }

}  // namespace ui
