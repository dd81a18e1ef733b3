// SPDX-License-Identifier: GPL-3.0-or-later
// The program's only top-level window: a header strip with the Menu, Lock
// and Settings buttons over either the content pane or the lock pane, and
// the tray icon. Closing hides it (the program goes on in the background)
// and locks it when a manager password is set; without a tray to bring it
// back, closing minimizes it instead. Exit, in the tray menu and in the
// header's menu, ends the program in every state. The window's size, place,
// maximized state and split are kept between runs (ui/window_state.h).
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "config/configuration.h"
#include "platform/registry.h"
#include "ui/content_pane.h"

class QAction;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QToolButton;

namespace ui {

class DesktopNotifier;
class LockPane;

class MainWindow : public QWidget {
 public:
  // The size the window is designed for, and the least it can be made:
  // small enough for a 1366x768 screen at 125 % (1093x614) with a panel and
  // the title bar. Below the designed size the content scrolls.
  static constexpr QSize kDesignedSize{1110, 640};
  static constexpr QSize kMinimumSize{760, 480};

  // cfg has been loaded; the window keeps both for the whole run.
  MainWindow(platform::RegistryFile& store, config::Configuration& cfg, MainContentPane::Hooks hooks = {});
  ~MainWindow() override;

  // Takes the size, place and split of the last run from the file (the
  // designed size, within the screen, when there is none) and keeps them
  // there from now on; a place that does not fit the screen it lands on is
  // moved in and shrunk. Without it nothing is read or written.
  void rememberPlaceIn(std::filesystem::path file);
  // Shows the window as it was left: maximized or not.
  void showAsLeft();
  // Writes the place now (also done shortly after every change, on close
  // and at exit); failures are ignored.
  void savePlace();

  void lock();
  void unlock();
  bool locked() const { return locked_; }
  // The tray's left click and an activation request: show, raise, activate,
  // then the running job's progress dialog.
  void showFromBackground();
  void showSettings();
  void showAbout();
  // Ends the program: a running job is canceled, open dialogs end, and the
  // event loops return; the job is joined after them.
  void exitProgram();
  bool exiting() const { return exiting_; }
  // Told once when the program starts to end (the application bounds how
  // long the ending may take).
  std::function<void()> onExiting;
  // Whether a tray shows the program's icon now.
  bool trayShown() const;

  MainContentPane* content() const { return content_; }
  LockPane* lockPane() const { return lockPane_; }
  QSystemTrayIcon* tray() const { return tray_; }
  QMenu* trayMenu() const { return trayMenu_; }
  QToolButton* menuButton() const { return menuButton_; }
  // The balloon shown at the last close (empty before); kept for tests.
  QString lastBalloon() const { return lastBalloon_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void unlocked();
  void placeChanged();
  // Moves and shrinks the window so that with its frame it lies within the
  // available area of its screen (a place kept from a larger screen).
  void keepOnScreen();
  // Runs then once the window manager has mapped the window (or after a
  // bounded wait).
  void whenExposed(std::function<void()> then);

  platform::RegistryFile& store_;
  config::Configuration& cfg_;
  bool locked_ = false;
  bool exiting_ = false;
  QStackedWidget* stack_;
  QScrollArea* scroll_;
  MainContentPane* content_;
  LockPane* lockPane_;
  QToolButton* lockButton_;
  QToolButton* settingsButton_;
  QToolButton* menuButton_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_;  // owned: it has no parent (see the constructor)
  QAction* showAction_ = nullptr;
  DesktopNotifier* notifier_;
  QString lastBalloon_;
  std::filesystem::path placeFile_;
  bool leftMaximized_ = false;
  QTimer* placeTimer_;
};

}  // namespace ui
