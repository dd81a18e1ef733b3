// SPDX-License-Identifier: GPL-3.0-or-later
// The themed controls, lightly: the report grid's layout and keyboard, the
// command bar's buttons, the split bar's limits, the menu's commands.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>

#include "ui/controls.h"
#include "ui_support.h"

namespace {

// Builds seven entries with ids 201 to 207 and names "File 0" to "File 6", so a three-column
// layout gives rows of 3, 3 and 1 entries.
std::vector<ui::FileList::Entry> sevenEntries() {
  std::vector<ui::FileList::Entry> entries;
  for (int i = 0; i < 7; ++i) entries.push_back({201 + i, QStringLiteral("File %1").arg(i), QStringLiteral("status")});
  return entries;
}

TEST(FileList, LaysOutAsManyColumnsAsFitAndMovesByKeyboard) {
  ui::FileList list;
  // The width is three cells plus 40 spare pixels, which is too little for a fourth cell, so three
  // columns fit; the height holds two rows while seven entries need three, which is what gives the
  // scroll bar a range at the end.
  list.resize(3 * ui::FileList::kCellWidth + 40, 2 * ui::FileList::kCellHeight);
  list.show();
  std::vector<int> selections;
  list.onSelectionChanged = [&](int index) { selections.push_back(index); };
  list.setEntries(sevenEntries());
  EXPECT_EQ(list.columns(), 3);
  // A point just inside the second column of the second row is row 1, column 1, so with three
  // columns it is entry 1 * 3 + 1 = 4.
  EXPECT_EQ(list.entryAt(QPoint(ui::FileList::kCellWidth + 5, ui::FileList::kCellHeight + 5)), 4);
  EXPECT_EQ(list.entryAt(QPoint(3 * ui::FileList::kCellWidth + 5, 5)), -1);  // beyond the last column

  list.setFocus();
  // Each selection change is pushed onto selections, so the expected list also counts how many
  // moves really changed the entry.
  QTest::keyClick(&list, Qt::Key_Right);  // nothing selected: the first entry
  QTest::keyClick(&list, Qt::Key_Down);
  QTest::keyClick(&list, Qt::Key_Down);
  // From entry 6 in the last row, a further Down adds no report, and neither does the End below;
  // the test expects exactly 0, 3 and 6.
  QTest::keyClick(&list, Qt::Key_Down);  // stays in the last row
  QTest::keyClick(&list, Qt::Key_End);
  EXPECT_EQ(selections, (std::vector<int>{0, 3, 6}));
  EXPECT_GT(list.verticalScrollBar()->maximum(), 0);  // three rows in two rows' height
}

TEST(FileList, ClicksReportTheEntry) {
  ui::FileList list;
  list.resize(600, 300);
  list.show();
  list.setEntries(sevenEntries());
  int doubled = -1, right = -1;
  list.onDoubleClicked = [&](int index) { doubled = index; };
  list.onRightClicked = [&](int index, QPoint) { right = index; };
  const QPoint second(ui::FileList::kCellWidth + 10, 10);
  // The right click lands just inside the second cell of the first row, entry 1, and the test
  // expects the selection to follow the click.
  QTest::mouseClick(list.viewport(), Qt::RightButton, {}, second);
  EXPECT_EQ(right, 1);
  EXPECT_EQ(list.current(), 1);  // selected before the menu
  // At 600 pixels the test expects the first cell of the second row to be entry 2, that is, two
  // cells to a row.
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(10, ui::FileList::kCellHeight + 10));
  EXPECT_EQ(doubled, 2);
}

TEST(CommandBar, ReplacesItsButtonsAndRunsTheAction) {
  ui::CommandBar bar;
  bar.resize(800, 64);
  int ran = 0;
  // The second entry has a null action; it is replaced at once by the next call.
  bar.setActions({{157, QStringLiteral("Download"), [&] { ++ran; }}, {134, QStringLiteral("Open Folder"), nullptr}});
  bar.setActions({{150, QStringLiteral("Edit..."), [&] { ran += 10; }}});
  // The second setActions leaves one button, and ran ending at 10 rather than 11 shows that the
  // first Download action was dropped along with its button.
  EXPECT_EQ(bar.buttonCount(), 1);
  auto* button = bar.findChild<QToolButton*>(QStringLiteral("command0"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->width(), ui::CommandBar::kButtonWidth);
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  button->click();
  EXPECT_EQ(ran, 10);

  // A label longer than a button widens it instead of being cut.
  bar.setActions({{157, QStringLiteral("Download All Reports of the Whole Company"), nullptr}});
  button = bar.findChild<QToolButton*>(QStringLiteral("command0"));
  ASSERT_NE(button, nullptr);
  EXPECT_GT(button->width(), ui::CommandBar::kButtonWidth);
  // A widened button reaches at least its size hint, so its label is not cut.
  EXPECT_GE(button->width(), button->sizeHint().width());
}

TEST(SplitBar, KeepsBothSidesAtTheirLeastWidth) {
  auto* left = new QLabel;
  auto* right = new QLabel;
  ui::SplitBar split(left, right);
  split.resize(800, 400);
  split.show();
  // Asks for a left side of only 10 pixels; the bar keeps it at kLeftMinimum, and the next call
  // does the same for the right side.
  split.setSizes({10, 790});
  EXPECT_GE(left->width(), ui::SplitBar::kLeftMinimum);
  split.setSizes({790, 10});
  EXPECT_GE(right->width(), ui::SplitBar::kRightMinimum);
  EXPECT_EQ(split.handleWidth(), ui::SplitBar::kWidth);
}

TEST(ThemedMenu, NumbersCommandsFrom20000AndRunsTheChosenOne) {
  ui::ThemedMenu menu(nullptr);
  int ran = 0;
  menu.addActions({{157, QStringLiteral("Download"), [&] { ran = 1; }}, {146, QStringLiteral("Remove"), [&] { ran = 2; }}});
  const auto items = menu.menu()->actions();
  ASSERT_EQ(items.size(), 2);
  // Commands are numbered in the order they are added: the second one, Remove, gets 20001.
  EXPECT_EQ(items[1]->data().toInt(), 20001);
  EXPECT_FALSE(items[1]->icon().isNull());
  // exec runs its own event loop; this zero-delay timer fires inside it, makes Remove active and
  // presses Return, so exec returns 20001 and Remove's action sets ran to 2.
  QTimer::singleShot(0, [&] {
    menu.menu()->setActiveAction(items[1]);
    QTest::keyClick(menu.menu(), Qt::Key_Return);
  });
  EXPECT_EQ(menu.exec(QPoint(100, 100)), 20001);
  EXPECT_EQ(ran, 2);
}

}  // namespace

namespace {

TEST(HeaderStrip, ButtonsActOnReleaseOverThemselvesAndNotWhileDisabled) {
  ui::HeaderStrip strip;
  strip.resize(600, ui::HeaderStrip::kHeight);
  int settings = 0, lock = 0;
  QToolButton* lockButton = strip.addButton(179, 180, 181, QStringLiteral("Lock"), [&] { ++lock; });
  QToolButton* settingsButton = strip.addButton(182, 183, 184, QStringLiteral("Settings"), [&] { ++settings; });
  strip.show();
  // Lock was added first and lies left of Settings, while the last button added ends 10 pixels
  // from the strip's right edge.
  EXPECT_LT(lockButton->x(), settingsButton->x());  // Lock left of Settings
  EXPECT_EQ(settingsButton->x() + settingsButton->width(), strip.width() - 10);
  EXPECT_EQ(lockButton->nextInFocusChain(), settingsButton) << "Tab goes left to right";

  QTest::mousePress(lockButton, Qt::LeftButton);
  // The press starts on the button, but the release at x = -50 is outside it, so no action runs.
  QTest::mouseRelease(lockButton, Qt::LeftButton, {}, QPoint(-50, 10));  // released elsewhere
  EXPECT_EQ(lock, 0);
  QTest::mouseClick(lockButton, Qt::LeftButton);
  EXPECT_EQ(lock, 1);

  // A disabled button ignores the click, so settings stays 0.
  settingsButton->setEnabled(false);  // while locked
  QTest::mouseClick(settingsButton, Qt::LeftButton);
  EXPECT_EQ(settings, 0);
}

}  // namespace
