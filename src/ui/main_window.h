// The program's only top-level window: a header strip with the Lock and
// Settings buttons over either the content pane or the lock pane, and the
// tray icon. Closing hides it (the program goes on in the background) and
// locks it when a manager password is set; Exit in the tray menu ends the
// program. Without a tray, a second start of the program shows the window.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "config/configuration.h"
#include "platform/registry.h"
#include "ui/content_pane.h"

class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QToolButton;

namespace ui {

class LockPane;

class MainWindow : public QWidget {
 public:
  // cfg has been loaded; the window keeps both for the whole run.
  MainWindow(platform::RegistryFile& store, config::Configuration& cfg, MainContentPane::Hooks hooks = {});
  ~MainWindow() override;

  void lock();
  void unlock();
  bool locked() const { return locked_; }
  // The tray's left click and an activation request: show, raise, activate,
  // then the running job's progress dialog.
  void showFromBackground();
  void showSettings();
  void showAbout();
  // Ends the program: a running job is canceled and joined first.
  void exitProgram();

  MainContentPane* content() const { return content_; }
  LockPane* lockPane() const { return lockPane_; }
  // Null when the desktop has no tray.
  QSystemTrayIcon* tray() const { return tray_; }
  QMenu* trayMenu() const { return trayMenu_; }
  // The balloon shown at the last close (empty before); kept for tests.
  QString lastBalloon() const { return lastBalloon_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void unlocked();

  platform::RegistryFile& store_;
  config::Configuration& cfg_;
  bool locked_ = false;
  QStackedWidget* stack_;
  MainContentPane* content_;
  LockPane* lockPane_;
  QToolButton* lockButton_;
  QToolButton* settingsButton_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_;
  QString lastBalloon_;
};

}  // namespace ui
