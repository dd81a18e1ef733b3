// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's place between starts: the file round trip, damaged
// files ignored, a position off every screen dropped, and the window that
// takes what the last run left.
#include <gtest/gtest.h>

#include <QSplitter>
#include <QSystemTrayIcon>
#include <fstream>

#include "base/texts.h"
#include "config/store.h"
#include "config/support.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "ui/window_state.h"

namespace {

// Each test gets its own isolated environment, and the state file path is built from its root, so
// every save and damaged write here stays inside it.
class WindowPlace : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return env.root() / "config" / "vodude2r" / "window-state"; }
  // Creates the folder first, because a test may write before any save has made it; binary mode
  // keeps the bytes, including the non-text case below, exactly as given.
  void write(const std::string& content) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << content;
  }

  config_testing::IsolatedEnvironment env;
};

TEST_F(WindowPlace, RoundTripInTheConfigurationFolder) {
  // The path the program uses must equal the fixture's path, so the checks below also cover where
  // the real window keeps its place.
  EXPECT_EQ(ui::windowStatePath(), file());
  EXPECT_FALSE(ui::loadWindowState(file())) << "nothing before the first save";
  // One ordinary state with splitter sizes, and one maximized window at a negative x with no
  // splitter sizes; each must come back equal after a save and a load of the same file.
  const ui::WindowState states[] = {
      {QRect(120, 90, 900, 560), false, {300, 580}},
      {QRect(-1200, 40, 1000, 700), true, {}},  // a screen left of the primary
  };
  for (const auto& state : states) {
    ui::saveWindowState(file(), state);
    const auto loaded = ui::loadWindowState(file());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, state);
  }
  // Masking with perms::all keeps only the permission bits, which must be read and write for the
  // owner alone.
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Nothing but the file is left in the folder (no temporary copy).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(WindowPlace, DamagedFilesAreIgnored) {
  // A complete valid file is loaded first, so each rejection below comes from the change made in
  // that case and not from the path or the folder.
  const std::string good = "version=1\nx=10\ny=20\nwidth=900\nheight=560\nmaximized=0\n";
  write(good);
  ASSERT_TRUE(ui::loadWindowState(file()));
  const char* damaged[] = {
      "",
      "version=2\nx=10\ny=20\nwidth=900\nheight=560\nmaximized=0\n",   // another version
      "version=1\nx=10\ny=20\nwidth=900\nmaximized=0\n",               // no height
      "version=1\nx=10\ny=20\nwidth=0\nheight=560\nmaximized=0\n",     // empty
      "version=1\nx=1e3\ny=20\nwidth=900\nheight=560\nmaximized=0\n",  // not a number
      "version=1\nx=10 \ny=20\nwidth=900\nheight=560\nmaximized=0\n",  // trailing blank
      "version=1\nx=10\ny=20\nwidth=900\nheight=99999999999\nmaximized=0\n",
      "version=1\nx=10\ny=20\nwidth=900\nheight=560\nmaximized=2\n",
      "version=1\nx=10\nx=11\ny=20\nwidth=900\nheight=560\nmaximized=0\n",  // twice
      "version=1\nx=10\ny=20\nwidth=900\nheight=560\nmaximized=0\nsplitter=300,,580\n",
      "version=1\nx=10\ny=20\nwidth=900\nheight=560\nmaximized=0\nsplitter=300,-5\n",
      "\x89PNG\r\n\x1a\n",
  };
  // Each case overwrites the file; SCOPED_TRACE prints the content of a failing case.
  for (const char* content : damaged) {
    SCOPED_TRACE(content);
    write(content);
    EXPECT_FALSE(ui::loadWindowState(file()));
  }
  // Valid content followed by 5000 extra bytes must still be rejected.
  write(good + std::string(5000, '#'));  // far larger than ever written
  EXPECT_FALSE(ui::loadWindowState(file()));
}

TEST_F(WindowPlace, KeptWhereItFitsMovedInAndShrunkElsewhere) {
  // Two screens side by side: the first is 1280x690, and the second is 1920x1040 starting at
  // x=1280. The frame adds 4 pixels left, right and below, and 30 above for the title bar.
  const QList<QRect> screens{QRect(0, 0, 1280, 690), QRect(1280, 0, 1920, 1040)};
  const QSize minimum(760, 480);
  const QMargins frame(4, 30, 4, 4);
  // Each case gives the screens, the saved normal geometry, and the expected client position and
  // size; nullopt means no position. Worked examples: below the work area, y = 690 - 4 - 560 =
  // 126; larger than any screen, the second screen less the frame gives 1912x1006 at (1284, 30);
  // from a larger screen, the height is 584 - 34 = 550 and x = 1093 - 4 - 1000 = 89.
  struct Case {
    const char* what;
    QList<QRect> screens;
    QRect normal;
    std::optional<QPoint> position;
    QSize size;
  } cases[] = {
      {"fits", screens, QRect(100, 80, 900, 560), QPoint(100, 80), QSize(900, 560)},
      {"fits the second screen", screens, QRect(1500, 200, 1000, 700), QPoint(1500, 200), QSize(1000, 700)},
      {"a screen now gone", screens, QRect(3300, 200, 1000, 700), std::nullopt, QSize(1000, 656)},
      {"left of every screen", screens, QRect(-1000, 100, 900, 560), std::nullopt, QSize(900, 560)},
      {"partly left of the screen", screens, QRect(-40, 100, 900, 560), QPoint(4, 100), QSize(900, 560)},
      {"below the work area", screens, QRect(100, 700, 900, 560), QPoint(100, 126), QSize(900, 560)},
      {"its title bar above the screen", screens, QRect(100, 10, 900, 560), QPoint(100, 30), QSize(900, 560)},
      {"grown to the least size", screens, QRect(100, 100, 300, 200), QPoint(100, 100), minimum},
      {"larger than any screen", screens, QRect(10, 10, 4000, 3000), QPoint(1284, 30), QSize(1912, 1006)},
      // Left on a 1366x768 screen, started on 1093x614 with a 30-pixel panel.
      {"from a larger screen", {QRect(0, 0, 1093, 584)}, QRect(300, 150, 1000, 600), QPoint(89, 30),
       QSize(1000, 550)},
      {"a smaller screen than the least size", {QRect(0, 0, 700, 400)}, QRect(50, 50, 900, 560), QPoint(4, 30),
       minimum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // placeWindow gets the saved geometry as not maximized and with no splitter sizes.
    const ui::Placement placed = ui::placeWindow({c.normal, false, {}}, c.screens, minimum, frame);
    EXPECT_EQ(placed.position, c.position);
    EXPECT_EQ(placed.size, c.size);
    // Sizes wider than the first screen (the 1912-wide case and the too-small screen) cannot fit
    // there, so containment is checked only for the other cases that have a position.
    if (placed.position && placed.size.width() <= c.screens.front().width()) {
      const QRect framed = QRect(*placed.position, placed.size).marginsAdded(frame);
      bool within = false;
      // The framed rectangle, title bar included, must lie wholly within one of the screens.
      for (const QRect& screen : c.screens) within = within || screen.contains(framed);
      EXPECT_TRUE(within) << "the framed window stands out of its screen";
    }
  }
}

TEST_F(WindowPlace, TheWindowTakesWhatTheLastRunLeft) {
  platform::RegistryFile store(env.storePath());
  config::Configuration cfg;
  config::resetToDefaults(cfg);
  cfg.server_port = 9;
  ui::MainContentPane::Hooks hooks;
  hooks.tickMs = 0;
  QList<int> splitLeft;
  {
    ui::MainWindow window(store, cfg, hooks);
    EXPECT_EQ(window.minimumSize(), ui::MainWindow::kMinimumSize);
    EXPECT_LE(window.minimumSize().width(), 1093 - 20) << "a 1366x768 screen at 125 %";
    EXPECT_LE(window.minimumSize().height(), 614 - 40 - 30) << "with a panel and a title bar";
    window.rememberPlaceIn(file());  // nothing kept yet: the designed size, within the screen
    window.showAsLeft();
    window.setGeometry(40, 50, 780, 530);  // within the test screen (800x600)
    auto* split = window.content()->findChild<QSplitter*>();
    ASSERT_NE(split, nullptr);
    // The splitter may adjust the requested sizes, so the sizes it reports are kept for the
    // comparison instead of {200, 400}.
    split->setSizes({200, 400});
    splitLeft = split->sizes();
    // Writes the geometry and splitter sizes to the remembered file before the window is destroyed
    // at the end of the block.
    window.savePlace();
  }
  const auto saved = ui::loadWindowState(file());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->normal.size(), QSize(780, 530));
  EXPECT_FALSE(saved->maximized);
  EXPECT_EQ(saved->splitter, splitLeft);

  // A second window built from the same store and configuration must take the saved size once it
  // is pointed at the file; its splitter still has two panes.
  ui::MainWindow again(store, cfg, hooks);
  again.rememberPlaceIn(file());
  EXPECT_EQ(again.size(), QSize(780, 530));
  EXPECT_EQ(again.content()->findChild<QSplitter*>()->sizes().size(), 2);
}

TEST_F(WindowPlace, OneProductNameInTitleAndTray) {
  platform::RegistryFile store(env.storePath());
  config::Configuration cfg;
  config::resetToDefaults(cfg);
  ui::MainContentPane::Hooks hooks;
  hooks.tickMs = 0;
  // In each language, the title and the tray tip must both equal the same text.
  for (const std::uint16_t lang : {base::kLangEnglish, base::kLangChineseSimplified}) {
    base::setUiLanguage(lang);
    ui::MainWindow window(store, cfg, hooks);
    EXPECT_EQ(window.windowTitle(), ui::text(57344));
    EXPECT_EQ(window.tray()->toolTip(), ui::text(57344));
  }
  // The loop leaves the UI language set to its last value, so English is restored before the
  // English text is checked.
  base::setUiLanguage(base::kLangEnglish);
  EXPECT_EQ(ui::text(57344), "Tabrox");
}

}  // namespace
