// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include "base/format.h"
#include "base/texts.h"
#include "jobs/job.h"
#include "jobs/message_box.h"
#include "ui/desktop_notifier.h"
#include "ui/lock_pane.h"
#include "ui/settings_dialog.h"
#include "ui/message_box.h"
#include "ui/theme.h"
#include "ui/window_state.h"
#include "vodude2r_version.h"

namespace ui {

namespace {
constexpr std::uint32_t kRunningInBackground = 171;
constexpr std::uint32_t kAboutItem = 101;
constexpr std::uint32_t kAboutTitle = 178;
constexpr int kBalloonMs = 5000;
constexpr int kNoticeMs = 10000;
constexpr int kAppIcon = 128;
// A change of size or place is written once the user has let go.
constexpr int kPlaceSaveDelayMs = 800;
// How long a window shown again may take to be mapped, checked how often.
constexpr int kExposeWaitMs = 2000;
constexpr int kExposeCheckMs = 20;
// What a first start leaves around the window on its screen: the frame,
// the title bar and a panel.
const QSize kScreenAllowance{24, 80};
// The frame a window manager draws around the window (title bar and
// borders), until the real one is known.
const QMargins kFrameEstimate{4, 30, 4, 4};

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
  // About and Exit within the window, for desktops without a tray; it stays
  // enabled while locked, as the tray's Exit does. Then Lock, and Settings
  // nearest the right edge.
  menuButton_ = header->addButton(196, 197, 198, tr2(u"Menu", u"菜单"), [this] {
    showAction_->setVisible(false);
    trayMenu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
  });
  lockButton_ = header->addButton(179, 180, 181, tr2(u"Lock", u"锁定"), [this] {
    if (!locked_) lock();
  });
  settingsButton_ = header->addButton(182, 183, 184, tr2(u"Settings", u"设置"), [this] { showSettings(); });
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
  // Smaller than the content needs (a small screen, a long command bar),
  // the window scrolls rather than cutting anything off.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("contentScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  // Not a Tab stop of its own: it would take the focus without a mark.
  // Tab still scrolls the focused control into view.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  scroll_->setWidget(stack_);
  scroll_->viewport()->setAutoFillBackground(false);
  stack_->setAutoFillBackground(false);
  layout->addWidget(scroll_, 1);

  // The About box has no system menu to live in here: F1 and the tray menu.
  auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(about, &QShortcut::activated, this, [this] { showAbout(); });

  // Without a parent: a job's progress dialog and its questions block the
  // window, and the tray's menu must still open (Show, Exit) meanwhile.
  trayMenu_ = new QMenu;
  trayMenu_->setObjectName(QStringLiteral("trayMenu"));
  showAction_ = trayMenu_->addAction(tr2(u"&Show", u"显示(&S)"), this, [this] { showFromBackground(); });
  // The same menu behind the header's button, where Show has nothing to do.
  connect(trayMenu_, &QMenu::aboutToHide, this, [this] { showAction_->setVisible(true); });
  trayMenu_->addAction(withTitle(kAboutItem), this, [this] { showAbout(); });
  trayMenu_->addSeparator();
  trayMenu_->addAction(tr2(u"E&xit", u"退出(&X)"), this, [this] { exitProgram(); });
  // Shown whether or not a tray runs now: one that starts later picks it up.
  tray_ = new QSystemTrayIcon(icon(kAppIcon), this);
  tray_->setToolTip(appTitle().left(127));
  tray_->setContextMenu(trayMenu_);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) showFromBackground();
  });
  tray_->show();

  placeTimer_ = new QTimer(this);
  placeTimer_->setSingleShot(true);
  placeTimer_->setInterval(kPlaceSaveDelayMs);
  connect(placeTimer_, &QTimer::timeout, this, [this] { savePlace(); });

  setMinimumSize(kMinimumSize);
  // The designed size where the screen has room for it.
  QSize size = kDesignedSize;
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() - kScreenAllowance).expandedTo(kMinimumSize);
  resize(size);
  if (cfg_.password.empty()) unlock();
  else lock();
}

MainWindow::~MainWindow() {
  content_->cancelJob();
  tray_->setContextMenu(nullptr);
  delete trayMenu_;
}

void MainWindow::rememberPlaceIn(std::filesystem::path file) {
  placeFile_ = std::move(file);
  if (placeFile_.empty()) return;
  const auto state = loadWindowState(placeFile_);
  if (!state) return;
  QList<QRect> screens;
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != nullptr) screens.append(primary->availableGeometry());
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen != primary) screens.append(screen->availableGeometry());
  const Placement placement = placeWindow(*state, screens, minimumSize(), kFrameEstimate);
  if (placement.position) setGeometry(QRect(*placement.position, placement.size));
  else resize(placement.size);
  leftMaximized_ = state->maximized;
  if (!state->splitter.isEmpty()) {
    if (auto* split = content_->findChild<QSplitter*>(); split != nullptr && split->count() == state->splitter.size())
      split->setSizes(state->splitter);
  }
}

void MainWindow::showAsLeft() {
  if (leftMaximized_) showMaximized();
  else show();
  // The frame is known only once the window manager has framed the window:
  // then the window is made to fit the screen with it.
  whenExposed([this] { keepOnScreen(); });
}

void MainWindow::keepOnScreen() {
  if (isMaximized() || isFullScreen() || isMinimized() || windowHandle() == nullptr) return;
  const QScreen* screen = QGuiApplication::screenAt(frameGeometry().center());
  if (screen == nullptr) screen = this->screen();
  if (screen == nullptr) return;
  QMargins frame = windowHandle()->frameMargins();
  if (frame.isNull()) frame = kFrameEstimate;
  const QRect fitted = fitWithin(geometry(), frame, screen->availableGeometry(), minimumSize());
  if (fitted != geometry()) setGeometry(fitted);
}

void MainWindow::whenExposed(std::function<void()> then) {
  auto* wait = new QTimer(this);
  wait->setInterval(kExposeCheckMs);
  auto waited = std::make_shared<int>(0);
  connect(wait, &QTimer::timeout, this, [this, wait, waited, then = std::move(then)] {
    const bool exposed = windowHandle() != nullptr && windowHandle()->isExposed();
    if (!exposed && ++*waited * kExposeCheckMs < kExposeWaitMs) return;
    wait->stop();
    wait->deleteLater();
    if (!exiting_) then();
  });
  wait->start();
}

void MainWindow::savePlace() {
  placeTimer_->stop();
  if (placeFile_.empty() || !testAttribute(Qt::WA_WState_Created)) return;
  WindowState state;
  state.maximized = isMaximized();
  state.normal = (isMaximized() || isMinimized() || isFullScreen()) ? normalGeometry() : geometry();
  if (!state.normal.isValid()) return;
  if (const auto* split = content_->findChild<QSplitter*>()) state.splitter = split->sizes();
  try {
    saveWindowState(placeFile_, state);
  } catch (...) {
    // The place is a convenience: the window works without it.
  }
}

void MainWindow::placeChanged() {
  if (!placeFile_.empty() && isVisible()) placeTimer_->start();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  placeChanged();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChanged();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) placeChanged();
}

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
  // Back as it was left: a maximized window stays maximized.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  if (locked_) return;
  // The job's dialog is placed over the window: only once the window
  // manager has mapped and framed the window again, or the dialog would be
  // placed against a window that is not there yet.
  whenExposed([this] {
    if (!locked_ && isVisible()) content_->showRunningJob();
  });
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
  savePlace();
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
  savePlace();
  if (trayShown()) {
    hide();
    lastBalloon_ = text(kRunningInBackground).left(255);
    tray_->showMessage(appTitle().left(63), lastBalloon_, QSystemTrayIcon::Information, kBalloonMs);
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
