#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "base/format.h"
#include "base/texts.h"
#include "jobs/job.h"
#include "jobs/message_box.h"
#include "ui/desktop_notifier.h"
#include "ui/lock_pane.h"
#include "ui/settings_dialog.h"
#include "ui/theme.h"
#include "vodude2r_version.h"

namespace ui {

namespace {
constexpr std::uint32_t kTrayTip = 166;
constexpr std::uint32_t kRunningInBackground = 171;
constexpr std::uint32_t kAboutItem = 101;
constexpr std::uint32_t kAboutTitle = 178;
constexpr int kBalloonMs = 5000;
constexpr int kNoticeMs = 10000;
constexpr int kAppIcon = 128;

QString withTitle(std::uint32_t id) { return text(id).replace(QStringLiteral("%s"), appTitle()); }
}  // namespace

MainWindow::MainWindow(platform::RegistryFile& store, config::Configuration& cfg, MainContentPane::Hooks hooks)
    : store_(store), cfg_(cfg) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(appTitle());
  setWindowIcon(icon(kAppIcon));
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new HeaderStrip(this);
  header->setFixedHeight(HeaderStrip::kHeight);
  // Placed from the right: Settings nearest the edge, Lock left of it.
  settingsButton_ = header->addButton(182, 183, 184, tr2(u"Settings", u"设置"), [this] { showSettings(); });
  lockButton_ = header->addButton(179, 180, 181, tr2(u"Lock", u"锁定"), [this] {
    if (!locked_) lock();
  });
  // About and Exit within the window, for desktops without a tray; it stays
  // enabled while locked, as the tray's Exit does.
  menuButton_ = header->addButton(196, 197, 198, tr2(u"Menu", u"菜单"), [this] {
    trayMenu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
  });
  layout->addWidget(header);

  // Clocks that need attention are told through the desktop's
  // notifications, or the tray's balloon where the desktop has none.
  notifier_ = new DesktopNotifier(this, [this](const QString& title, const QString& body) {
    if (trayShown()) tray_->showMessage(title.left(63), body.left(255), QSystemTrayIcon::Warning, kNoticeMs);
  });
  if (!hooks.notify)
    hooks.notify = [this](const QString& title, const QString& body) { notifier_->show(title, body); };

  stack_ = new QStackedWidget(this);
  content_ = new MainContentPane(store_, cfg_, nullptr, std::move(hooks));
  content_->isSeen = [this] { return isVisible() && !locked_; };
  lockPane_ = new LockPane;
  lockPane_->setOnUnlocked([this] { unlocked(); });
  stack_->addWidget(content_);
  stack_->addWidget(lockPane_);
  layout->addWidget(stack_, 1);

  // The About box has no system menu to live in here: F1 and the tray menu.
  auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(about, &QShortcut::activated, this, [this] { showAbout(); });

  trayMenu_ = new QMenu(this);
  trayMenu_->addAction(withTitle(kAboutItem), this, [this] { showAbout(); });
  trayMenu_->addSeparator();
  trayMenu_->addAction(tr2(u"E&xit", u"退出(&X)"), this, [this] { exitProgram(); });
  // Shown whether or not a tray runs now: one that starts later picks it up.
  tray_ = new QSystemTrayIcon(icon(kAppIcon), this);
  tray_->setToolTip(text(kTrayTip).left(127));
  tray_->setContextMenu(trayMenu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) showFromBackground();
  });
  tray_->show();

  resize(1110, 640);
  setMinimumSize(size());
  if (cfg_.password.empty()) unlock();
  else lock();
}

MainWindow::~MainWindow() { content_->cancelJob(); }

void MainWindow::lock() {
  locked_ = true;
  lockPane_->setPassword(cfg_.password);
  stack_->setCurrentWidget(lockPane_);
  lockButton_->setEnabled(false);
  settingsButton_->setEnabled(false);
  lockPane_->focusEntry();
}

void MainWindow::unlock() {
  locked_ = false;
  stack_->setCurrentWidget(content_);
  lockButton_->setEnabled(true);
  settingsButton_->setEnabled(true);
  content_->tree()->setFocus();
}

void MainWindow::unlocked() {
  if (locked_) unlock();
  content_->showRunningJob();
}

void MainWindow::showFromBackground() {
  showNormal();
  raise();
  activateWindow();
  if (!locked_) content_->showRunningJob();
}

void MainWindow::showSettings() {
  if (locked_) return;
  jobs::runReportingErrors(
      [this] {
        SettingDialog dialog(this, store_, cfg_);
        if (dialog.exec() == QDialog::Accepted) content_->rebuild();
      },
      [this](const std::u16string& message) { messageBox(this, qs(message), jobs::mb::kIconError); });
}

void MainWindow::showAbout() {
  QMessageBox box(this);
  box.setWindowTitle(withTitle(kAboutTitle));
  box.setIconPixmap(image(kAppIcon, QSize(48, 48)));
  box.setText(QStringLiteral("%1, Version " VODUDE2R_VERSION).arg(appTitle()));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

bool MainWindow::trayShown() const { return tray_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable(); }

void MainWindow::exitProgram() {
  if (exiting_) return;
  exiting_ = true;
  if (onExiting) onExiting();
  content_->stopForExit();
  // Every event loop returns, the modal ones of dialogs and questions too;
  // quit() would first ask the windows to close, which this one refuses.
  QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (exiting_) {
    event->accept();
    return;
  }
  // Closing only hides: the program goes on in the background. Without a
  // tray nothing could show it again, so it only minimizes.
  event->ignore();
  if (trayShown()) {
    hide();
    lastBalloon_ = text(kRunningInBackground).left(255);
    tray_->showMessage(text(kTrayTip).left(63), lastBalloon_, QSystemTrayIcon::Information, kBalloonMs);
  } else {
    showMinimized();
  }
  if (!locked_ && !cfg_.password.empty()) lock();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace ui
