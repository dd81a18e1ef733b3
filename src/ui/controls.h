// SPDX-License-Identifier: GPL-3.0-or-later
// The themed controls the main window and its content pane are built from:
//
//   OrgTreeDelegate  draws the organization tree's items: 64-pixel rows,
//                    the item's image (with a warning badge on its corner
//                    when the item needs attention), its name and a grey
//                    second line;
//                    hover in blue; the selection as a rounded rectangle,
//                    green while the tree has the focus, grey otherwise;
//                    a 24 x 24 expand glyph on items with children.
//   FileList         the report grid: entries in cells of 256 x 64, as many
//                    columns as fit, scrolled vertically; selection by
//                    mouse and keyboard; callbacks for selection, double
//                    click (and Enter), right click (and the Menu key,
//                    Shift+F10) and focus; each entry is an item of a list
//                    for screen readers.
//   CommandBar       a row of 164-pixel buttons (wider for a long label) with an image and a text,
//                    the hand cursor over a button; replaced as a whole.
//   SplitBar         the bar between tree and report area, with the least
//                    width each side keeps.
//   ThemedMenu       a popup menu of actions with 16 x 16 images and
//                    command numbers 20000, 20001, ... in order.
//   ElidedLine       one line of text cut with "..." to the width it has,
//                    the whole text in its tooltip and accessible name,
//                    with an optional image before it.
//   HeaderStrip      the strip at the top of the main window holding its
//                    own caption buttons (Lock, Settings), each with normal,
//                    hover and pressed images.
#pragma once

#include <QAbstractScrollArea>
#include <QLabel>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <vector>

class QContextMenuEvent;
class QMenu;
class QPainter;
class QToolButton;
class QTreeView;

namespace ui {

// Roles of the tree model's items that the delegate draws.
enum TreeRole {
  kSecondLineRole = Qt::UserRole + 1,  // QString
  kImageRole,                          // int: normal image number
  kHoverImageRole,                     // int
  kSelectedImageRole,                  // int
  kAttentionRole,                      // bool: the badge over the image
};

class OrgTreeDelegate : public QStyledItemDelegate {
 public:
  explicit OrgTreeDelegate(QTreeView* tree);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  static constexpr int kRowHeight = 64;

 private:
  QTreeView* tree_;
};

// Makes a tree view draw like the organization tree (delegate, hover
// tracking, repaint on focus changes, the expand glyph).
void themeTree(QTreeView* tree);

// One entry of an action list: image number, text, what it does and the
// letter of its command bar button's mnemonic (none when null).
struct Action {
  int image = 0;
  QString text;
  std::function<void()> run;
  QChar key = {};
};

// A button label with its mnemonic: the letter underlined where a Latin
// label holds it, otherwise "(&K)" after the label, as Chinese programs do.
QString withMnemonic(const QString& text, QChar key);

// The keyboard focus's mark around an item drawn by hand.
void drawFocusMark(QPainter& painter, const QRectF& rect);

class FileList : public QAbstractScrollArea {
 public:
  struct Entry {
    int image = 0;
    QString title;
    QString status;
  };
  static constexpr int kCellWidth = 256;
  static constexpr int kCellHeight = 64;

  explicit FileList(QWidget* parent = nullptr);

  void setEntries(std::vector<Entry> entries);
  const std::vector<Entry>& entries() const { return entries_; }
  int current() const { return current_; }
  void setCurrent(int index);
  int columns() const;
  // The entry under a point of the viewport, -1 for none.
  int entryAt(QPoint point) const;

  std::function<void(int)> onSelectionChanged;
  // A left click on an entry, also on the current one.
  std::function<void(int)> onClicked;
  // A double click, or Enter on the current entry.
  std::function<void(int)> onDoubleClicked;
  std::function<void(int, QPoint globalPos)> onRightClicked;
  std::function<void()> onFocusIn;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  friend class FileListAccessible;
  friend class FileEntryAccessible;
  QRect cellRect(int index) const;  // in content coordinates
  // An entry's cell in viewport coordinates.
  QRect viewportCell(int index) const;
  // The current entry's menu under it (Menu key, Shift+F10).
  void showCurrentMenu();
  void updateScrollBar();
  void ensureVisible(int index);

  std::vector<Entry> entries_;
  int current_ = -1;
};

class CommandBar : public QWidget {
 public:
  static constexpr int kButtonWidth = 164;
  explicit CommandBar(QWidget* parent = nullptr);
  // Replaces every button.
  void setActions(const std::vector<Action>& actions);
  int buttonCount() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<QToolButton*> buttons_;
};

class SplitBar : public QSplitter {
 public:
  static constexpr int kWidth = 20;
  static constexpr int kLeftMinimum = 260;
  static constexpr int kRightMinimum = 300;
  // Puts left and right beside each other with the bar between them.
  SplitBar(QWidget* left, QWidget* right, QWidget* parent = nullptr);

 protected:
  QSplitterHandle* createHandle() override;
};

class ThemedMenu {
 public:
  static constexpr int kFirstCommand = 20000;
  explicit ThemedMenu(QWidget* parent);
  ~ThemedMenu();
  ThemedMenu(const ThemedMenu&) = delete;
  ThemedMenu& operator=(const ThemedMenu&) = delete;

  void addActions(const std::vector<Action>& actions);
  // Shows the menu at a screen position and runs the chosen action; returns
  // its command number, 0 when none was chosen.
  int exec(QPoint globalPos);
  QMenu* menu() const { return menu_; }

 private:
  QMenu* menu_;
  std::vector<Action> actions_;
};

class ElidedLine : public QLabel {
 public:
  explicit ElidedLine(QWidget* parent = nullptr);
  // text: the line (plain text; its whole is what a screen reader reads);
  // tip: the tooltip (the text itself when empty); image: drawn before the
  // text (0: none).
  void setLine(const QString& text, const QString& tip = {}, int image = 0);
  int imageNumber() const { return image_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int image_ = 0;
};

class HeaderStrip : public QWidget {
 public:
  static constexpr int kHeight = 45;
  explicit HeaderStrip(QWidget* parent = nullptr);
  // A caption button: images (normal, hover, pressed), tooltip, action.
  // The buttons stand in a row in the order added, 4 pixels apart, the
  // last one at the right edge.
  QToolButton* addButton(int normal, int hover, int pressed, const QString& tip, std::function<void()> action);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;  // keeps the buttons at the right edge

 private:
  class ImageButton;
  void placeButtons();
  std::vector<QToolButton*> buttons_;
};

}  // namespace ui
