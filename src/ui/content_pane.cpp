// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/content_pane.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QStandardItem>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <thread>

#include "archive/archive.h"
#include "base/format.h"
#include "base/texts.h"
#include "config/organization.h"
#include "config/report_folder.h"
#include "config/store.h"
#include "config/text_forms.h"
#include "jobs/message_box.h"
#include "operations/clock_network.h"
#include "operations/clock_status.h"
#include "operations/download.h"
#include "platform/process.h"
#include "ui/date_dialogs.h"
#include "ui/desktop_notifier.h"
#include "ui/organization_dialogs.h"
#include "ui/message_box.h"
#include "ui/theme.h"
#include "ui/working_dialog.h"

namespace ui {

namespace {

using Kind = operations::Node::Kind;

// What to tell the user when the desktop could not open a file or folder;
// empty when it opened.
QString openFailure(const std::filesystem::path& path, platform::OpenResult result) {
  // An empty string means success; openInBackground's thread uses that emptiness to decide whether
  // any message has to be queued.
  if (result == platform::OpenResult::kOpened) return {};
  const QString where = QString::fromStdString(path.string());
  // Only kNoOpener gets its own text; every other failing result falls through to the general
  // message below.
  if (result == platform::OpenResult::kNoOpener)
    return tr2(u"No program on this computer is set to open \"%1\".", u"此电脑上没有可以打开“%1”的程序。").arg(where);
  return tr2(u"\"%1\" could not be opened.", u"无法打开“%1”。").arg(where);
}

// Adapts runJobDialog to the two-argument form of hooks_.runJob, leaving its further parameter at
// its default; it is the constructor's default for that hook.
int runJobInDialog(const std::shared_ptr<jobs::Job>& job, QWidget* parent) { return runJobDialog(job, parent); }

// A cancelled dialog gives an empty optional, and download() then returns without preparing a run.
std::optional<base::Period> askPeriodInDialog(QWidget* parent) {
  DateRangeDialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.period();
}

// The chosen first and last day become an archive range through operations::dayRange, which is
// what exportPunches hands to the export request.
std::optional<operations::ArchiveRange> askExportRangeInDialog(QWidget* parent) {
  DateRangeDialog dialog(parent, QDate::currentDate(), RangePurpose::kExport);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return operations::dayRange(dialog.period().firstDay, dialog.period().lastDay());
}

// Asked only for report kinds that need a start day instead of a period.
std::optional<std::int64_t> askStartDayInDialog(QWidget* parent) {
  StartDateDialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.day();
}

// One text for both the node menu entry and the save dialog's title, so the two always match.
QString exportPunchesText() { return tr2(u"Export punches...", u"导出打卡记录..."); }

// A save dialog offering CSV for spreadsheet programs (with a byte order
// mark, so that they read UTF-8), plain CSV for payroll systems, and JSON.
std::optional<PunchExportTarget> askExportFileInDialog(QWidget* parent, const std::filesystem::path& folder) {
  // The three filter labels are compared to selectedNameFilter after the dialog closes, so format
  // and byte order mark depend on these exact strings.
  const QString spreadsheet = tr2(u"CSV for spreadsheet programs (*.csv)", u"电子表格用 CSV (*.csv)");
  const QString plain = tr2(u"CSV (*.csv)", u"CSV (*.csv)");
  const QString json = tr2(u"JSON (*.json)", u"JSON (*.json)");
  QFileDialog dialog(parent, exportPunchesText(), QString::fromStdString(folder.string()));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);  // overwriting asks first
  dialog.setNameFilters({spreadsheet, plain, json});
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  // Keeps the default suffix in step with the filter: a name typed without extension gets .json
  // under the JSON filter and .csv under either CSV filter.
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, json](const QString& filter) {
    dialog.setDefaultSuffix(filter == json ? QStringLiteral("json") : QStringLiteral("csv"));
  });
  dialog.selectFile(QStringLiteral("punches.csv"));
  // Cancel, or an accepted dialog with no file, gives an empty optional, and exportPunches then
  // stops before creating a job.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  PunchExportTarget target;
  target.file = dialog.selectedFiles().first().toStdString();
  const QString filter = dialog.selectedNameFilter();
  // Both CSV labels give kCsv; only the spreadsheet label adds the byte order mark.
  target.options.format = filter == json ? archive::ExportFormat::kJson : archive::ExportFormat::kCsv;
  target.options.bom = filter == spreadsheet;
  return target;
}

}  // namespace

// Hands a watched object's events to a function; true swallows the event.
class EventHook : public QObject {
 public:
  // The hook is parented to the watched object, so it is deleted together with it.
  EventHook(QObject* parent, std::function<bool(QEvent*)> hook) : QObject(parent), hook_(std::move(hook)) {}
  // The watched object is not passed on; the hook's return value alone decides whether the event
  // stops here.
  bool eventFilter(QObject*, QEvent* event) override { return hook_(event); }

 private:
  std::function<bool(QEvent*)> hook_;
};

// An empty optional means the type has no download plan: download() returns and nodeActions leaves
// out the download entry.
std::optional<operations::DownloadPlan> MainContentPane::planFor(int type) { return operations::downloadPlan(type); }

// The scheduler takes hooks_.clock when nowUtc is set and the system clock otherwise, the same
// choice the body later makes for hooks_.clock itself.
MainContentPane::MainContentPane(platform::RegistryFile& store, config::Configuration& cfg, QWidget* parent,
                                 Hooks hooks)
    : QWidget(parent),
      store_(store),
      cfg_(cfg),
      hooks_(std::move(hooks)),
      scheduler_(hooks_.clock.nowUtc ? hooks_.clock : operations::SchedulerClock::system(),
                 [&store](const config::Configuration& c) { config::save(store, c); }) {
  // Each hook left empty gets its dialog-based default here, so a caller can supply any subset of
  // them.
  if (!hooks_.open) hooks_.open = [this](const std::filesystem::path& path) { openInBackground(path); };
  if (!hooks_.askPeriod) hooks_.askPeriod = askPeriodInDialog;
  if (!hooks_.askStartDay) hooks_.askStartDay = askStartDayInDialog;
  if (!hooks_.askExportRange) hooks_.askExportRange = askExportRangeInDialog;
  if (!hooks_.askExportFile) hooks_.askExportFile = askExportFileInDialog;
  if (!hooks_.runJob) hooks_.runJob = runJobInDialog;
  if (!hooks_.clock.nowUtc) hooks_.clock = operations::SchedulerClock::system();
  // Without a notify hook, a DesktopNotifier owned by the pane is created and notify forwards to
  // it; with one, notifier_ is never set.
  if (!hooks_.notify) {
    notifier_ = new DesktopNotifier(this, nullptr);
    hooks_.notify = [this](const QString& title, const QString& body) { notifier_->show(title, body); };
  }
  // tick passes this to the scheduler, so the visibility of the pane is one of the inputs to
  // starting an automatic download.
  isSeen = [this] { return isVisible(); };

  // Built first because the shelf created below takes the organization tree by reference.
  organization_ = std::make_unique<OrganizationTree>(cfg_);
  tree_ = organization_->view();
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  ShelfHooks shelf;
  shelf.open = hooks_.open;
  shelf.download = [this](int type) { download(type); };
  shelf.upload = [this](int type) { upload(type); };
  // Shelf entries go through guarded, so a bar built for another node or file state does not run
  // its action.
  shelf.guard = [this](int entry, std::function<void()> action) { return guarded(entry, std::move(action)); };
  shelf.run = [this](const std::function<void()>& action) { runAction(action); };
  shelf.refreshView = [this] { refreshView(); };
  shelf_ = std::make_unique<ReportShelf>(cfg_, *organization_, this, std::move(shelf));
  files_ = shelf_->files();
  bar_ = new CommandBar;
  bar_->setFixedHeight(64);
  detail_ = new ElidedLine;
  detail_->setObjectName(QStringLiteral("healthDetail"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kFrameMargin, kFrameMargin, kFrameMargin, kFrameMargin);
  auto* split = new SplitBar(tree_, files_);
  // The tree wide enough for a clock's name and ID line; the grid takes the rest.
  split->setSizes({380, 700});
  // Extra width from resizing goes to the file grid; the tree keeps its share.
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);
  layout->addWidget(detail_);
  layout->addWidget(bar_);

  // Selection changes made while the tree is being updated are not user choices and would
  // otherwise rebuild the bar and detail in the middle of the update.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    if (!organization_->updating()) nodeChanged();
  });
  // Key presses on the tree go to treeKey first; keys it does not handle still reach the view.
  tree_->installEventFilter(new EventHook(tree_, [this](QEvent* event) {
    return event->type() == QEvent::KeyPress && treeKey(static_cast<QKeyEvent*>(event));
  }));
  // The Menu key where the key event went unanswered: the current node's
  // menu, not the one of whatever row lies under the viewport's middle.
  tree_->viewport()->installEventFilter(new EventHook(tree_, [this](QEvent* event) {
    // Mouse-triggered menus return false and arrive as customContextMenuRequested at the pointer's
    // position instead.
    if (event->type() != QEvent::ContextMenu ||
        static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Keyboard)
      return false;
    showCurrentNodeMenu();
    return true;
  }));
  // A click on the selected node brings its entries and actions up to date.
  connect(tree_, &QTreeView::clicked, this, [this] { nodeChanged(); });
  connect(tree_, &QTreeView::customContextMenuRequested, this, [this](QPoint pos) { showNodeMenu(pos); });
  // Only clock rows react to a double click; editor errors go through runAction's message box.
  connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.data(kNodeKindRole).toInt() == Kind::Clock)
      runAction([this, key = index.data(kNodeKeyRole).toULongLong()] {
        if (editClock(this, cfg_, key)) changed(Kind::Clock, key);
      });
  });
  // Any selection, click or focus in the grid makes the bar show that entry's actions instead of
  // the node's.
  files_->onSelectionChanged = [this](int) {
    side_ = Side::Files;
    refreshBar();
  };
  files_->onClicked = [this](int) {
    side_ = Side::Files;
    refreshView();
  };
  files_->onFocusIn = [this] {
    // Focus alone with no current entry leaves the side unchanged, since there would be no entry
    // whose actions could be shown.
    if (files_->current() < 0) return;
    side_ = Side::Files;
    refreshBar();
  };

  // The time scale from the hooks is copied onto the network before the monitor takes its first
  // session from it.
  network_ = operations::ClockNetwork::fromConfiguration(cfg_);
  network_.timeScale = hooks_.timeScale;
  // The user's archive; it writes a clock's contact at most every few minutes.
  contactsAt_ = archive::archiveLocation(cfg_);
  // Timestamps come from nowSeconds, so the recorder follows the same clock hook as the health
  // facts.
  contacts_ = std::make_unique<operations::ContactRecorder>(contactsAt_, [this] { return nowSeconds(); });
  // Probe results come back through statusReports, which updates the tree, the contacts and the
  // health.
  monitor_ = std::make_unique<operations::ClockStatusMonitor>(
      network_.newSession(),
      [this](const std::vector<operations::ClockStatusMonitor::Report>& reports) { statusReports(reports); });
  // rebuild fills the tree, loads the health and refreshes the view, so the tree has rows to
  // expand and a company to select.
  rebuild();
  tree_->expandAll();
  tree_->setCurrentIndex(organization_->company()->index());

  // A tickMs of zero or less leaves the timer stopped, so no periodic probing, health reload or
  // automatic download happens.
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });
  if (hooks_.tickMs > 0) timer_->start(hooks_.tickMs);
  tree_->setFocus();
}

// The timer stops first so that no tick can start another job while the current one is cancelled
// and joined.
MainContentPane::~MainContentPane() {
  timer_->stop();
  cancelJob();
}

// join blocks until the job's thread has ended, so nothing the job touches is released under it.
void MainContentPane::cancelJob() {
  if (!job_) return;
  job_->cancel();
  job_->join();
  job_.reset();
}

void MainContentPane::rebuild() {
  const std::vector<std::uint64_t> ids = organization_->clockIds();

  // A new server is a new session, and every clock's state unknown; the
  // same server keeps its login and what the probes found.
  const std::pair<std::uint32_t, std::uint32_t> server{cfg_.server_address, cfg_.server_port};
  // A changed server address or port resets the monitor with a new session and forgets every
  // online state.
  if (server_ != server) {
    monitor_->reset(network().newSession(), ids);
    server_ = server;
    online_.clear();
  } else if (ids != watched_) {
    monitor_->setClocks(ids);
    std::erase_if(online_, [&ids](const auto& entry) { return std::find(ids.begin(), ids.end(), entry.first) == ids.end(); });
  }
  // Remembered so that the next rebuild can tell whether the set of clocks changed.
  watched_ = ids;
  // The settings moved the archive: the contacts go to the new one.
  if (archive::archiveLocation(cfg_) != contactsAt_) {
    // The old recorder is flushed before it is replaced, so pending contacts reach the archive
    // they were taken for.
    contacts_->flush();
    contactsAt_ = archive::archiveLocation(cfg_);
    contacts_ = std::make_unique<operations::ContactRecorder>(contactsAt_, [this] { return nowSeconds(); });
  }

  // The tree is updated before the health is reloaded, because showHealth paints its badges onto
  // the tree's items.
  organization_->update(online_);
  reloadHealth();
  refreshView();
}

// Runs a monitor tick outside the timer, so F5 does not wait for the next tick.
void MainContentPane::probeNow() { monitor_->tick(); }

void MainContentPane::nodeChanged() {
  side_ = Side::Tree;
  refreshView();
  // Repaints the tree so that its drawing follows the new current node at once.
  tree_->viewport()->update();
}

// The shelf is refreshed first so that the bar's entry actions and the detail line see the current
// files.
void MainContentPane::refreshView() {
  shelf_->refresh();
  refreshBar();
  showDetail();
}

// Entry actions only when the grid is the active side and an entry is current; otherwise the
// node's actions without the menu-only ones.
void MainContentPane::refreshBar() {
  const int entry = files_->current();
  bar_->setActions(side_ == Side::Files && entry >= 0 ? entryActions(entry) : nodeActions(false));
}

// Joins the node's kind, group and clock ID with slashes; for entry 2 it appends /2+ while the
// file exists and /2- once it is gone, so the key changes. Without a node it is empty.
std::u16string MainContentPane::stateKey(int entry) const {
  const auto node = selectedNode();
  if (!node) return {};
  std::u16string key = base::toText(static_cast<std::int64_t>(node->kind)) + u"/" +
                       base::toText(static_cast<std::int64_t>(node->group)) + u"/" +
                       config::formatUniqueId(node->clock);
  if (entry >= 0) key += u"/" + base::toText(entry) + (entryExists(entry) ? u"+" : u"-");
  return key;
}

// The key is taken when the bar or menu is built and compared again when the action runs;
// const_cast lets the closure call non-const members later.
std::function<void()> MainContentPane::guarded(int entry, std::function<void()> action) const {
  auto* self = const_cast<MainContentPane*>(this);
  return [self, entry, key = stateKey(entry), action = std::move(action)] {
    // A bar or menu made for another node or another state of the file
    // would run something the user did not see: show what is true now.
    self->shelf_->refresh();
    // A mismatch drops the action and redraws the bar with what is true now.
    if (self->stateKey(entry) != key) {
      self->refreshBar();
      return;
    }
    self->runAction(action);
  };
}

std::vector<Action> MainContentPane::nodeActions(bool menu) const {
  std::vector<Action> actions;
  const auto node = selectedNode();
  if (!node) return actions;
  auto* self = const_cast<MainContentPane*>(this);
  // Node actions are guarded with entry -1, so only the node, not a file entry, is part of their
  // key.
  auto act = [this](std::function<void()> f) { return guarded(-1, std::move(f)); };
  // The download-all entry appears only when that report type has a plan.
  if (planFor(operations::kAllAttendanceReports))
    actions.push_back(
        {157, text(173), act([self] { self->download(operations::kAllAttendanceReports); }), QChar(u'A')});
  switch (node->kind) {
    case Kind::Company:
      actions.push_back({151, text(131), act([self] {
                           // A clock added at company level has no group; a new clock or group
                           // becomes the selected node through changed.
                           if (auto id = addClock(self, self->cfg_, config::kNoGroup)) self->changed(Kind::Clock, *id);
                         }), QChar(u'T')});
      actions.push_back({152, text(127), act([self] {
                           if (auto id = addGroup(self, self->cfg_, config::defaultIdSource()))
                             self->changed(Kind::Group, static_cast<std::uint64_t>(*id));
                         }), QChar(u'N')});
      actions.push_back({150, text(134), act([self] {
                           if (editCompany(self, self->cfg_)) self->changed(Kind::Company, 0);
                         }), QChar(u'E')});
      actions.push_back({134, text(150), act([self] { self->shelf_->openFolder(std::nullopt); }), QChar(u'F')});
      break;
    case Kind::Group: {
      const std::int32_t id = node->group;
      actions.push_back({151, text(131), act([self, id] {
                           if (auto clock = addClock(self, self->cfg_, id)) self->changed(Kind::Clock, *clock);
                         }), QChar(u'T')});
      actions.push_back({150, text(135), act([self, id] {
                           if (editGroup(self, self->cfg_, id)) self->changed(Kind::Group, static_cast<std::uint64_t>(id));
                         }), QChar(u'E')});
      actions.push_back({134, text(150), act([self] { self->shelf_->openFolder(std::nullopt); }), QChar(u'F')});
      // The node is captured by value; the guard has already checked it is still the one selected.
      actions.push_back({146, text(128), act([self, n = *node] { self->removeNode(n); }), QChar(u'R')});
      break;
    }
    case Kind::Clock: {
      const std::uint64_t id = node->clock;
      actions.push_back({150, text(136), act([self, id] {
                           if (editClock(self, self->cfg_, id)) self->changed(Kind::Clock, id);
                         }), QChar(u'E')});
      actions.push_back({134, text(150), act([self] { self->shelf_->openFolder(std::nullopt); }), QChar(u'F')});
      actions.push_back({146, text(132), act([self, n = *node] { self->removeNode(n); }), QChar(u'R')});
      break;
    }
  }
  // Every clock under the node, as the command line does.
  if (menu) actions.push_back({186, text(180), act([self] { self->synchronizeTime(); }), QChar(u'Y')});
  // Time synchronization and punch export are offered only in the context menu, not on the command
  // bar.
  if (menu) actions.push_back({134, exportPunchesText(), act([self] { self->exportPunches(); }), QChar(u'X')});
  return actions;
}

void MainContentPane::showNodeMenu(QPoint pos) {
  // A right click on empty space opens no menu.
  const QModelIndex index = tree_->indexAt(pos);
  if (!index.isValid()) return;
  // The clicked row becomes current first, so nodeActions describes the row under the pointer.
  tree_->setCurrentIndex(index);
  ThemedMenu menu(this);
  menu.addActions(nodeActions(true));
  menu.exec(tree_->viewport()->mapToGlobal(pos));
}

// Errors the action reports reach the user as an error message box.
void MainContentPane::runAction(const std::function<void()>& action) {
  jobs::runReportingErrors(action, [this](const std::u16string& message) {
    messageBox(this, qs(message), jobs::mb::kIconError);
  });
}

void MainContentPane::removeNode(const operations::Node& node) {
  // The company cannot be removed; Delete and the bar already avoid it, and this check makes sure
  // of it.
  if (node.kind == Kind::Company) return;
  const bool group = node.kind == Kind::Group;
  const std::u16string question =
      group ? config::removeGroupQuestion(cfg_, node.group) : config::removeClockQuestion(cfg_, node.clock);
  // No is the default: Delete then Enter must not remove anything.
  if (messageBox(this, qs(question), jobs::mb::kYesNo | jobs::mb::kIconQuestion | jobs::mb::kDefButton2) !=
      jobs::mb::kIdYes)
    return;
  // Each step of the removal saves the configuration to the registry file given to the pane.
  auto save = [this](const config::Configuration& c) { config::save(store_, c); };
  const config::Removal removal = group ? config::removeGroupAndFolder(cfg_, node.group, save)
                                        : config::removeClockAndFolder(cfg_, node.clock, save);
  // The removed node can no longer be selected, so the view moves to the company.
  shown(Kind::Company, 0);
  // The user hears what became of the folder only when it was not simply
  // moved to the trash, as the question said it would be.
  using Outcome = config::FolderDisposal::Outcome;
  const Outcome outcome = removal.folder.outcome;
  // A folder that was trashed, or none at all, says nothing more; any other outcome is shown, as a
  // warning when it failed.
  if (outcome != Outcome::None && outcome != Outcome::Trashed)
    messageBox(this, qs(removal.folder.message()),
               removal.folder.failed() ? jobs::mb::kIconWarning : jobs::mb::kIconInformation);
}

// Saves before rebuilding, so the saved configuration and the tree show the same state.
void MainContentPane::changed(int kind, std::uint64_t key) {
  config::save(store_, cfg_);
  shown(kind, key);
}

void MainContentPane::shown(int kind, std::uint64_t key) {
  rebuild();
  // A node that no longer exists falls back to the company.
  if (!selectNode(kind, key)) selectNode(Kind::Company, 0);
  nodeChanged();
}

// The desktop opener runs on a detached thread so the window does not wait for it; the QPointer
// tells whether the pane still exists.
void MainContentPane::openInBackground(const std::filesystem::path& path) {
  QPointer<MainContentPane> pane(this);
  std::thread([pane, path] {
    const QString failure = openFailure(path, platform::openWithDesktop(path));
    if (failure.isEmpty()) return;
    // The failure is queued to the application object and shown on its thread, and only if the
    // pane still exists and is not stopping.
    QMetaObject::invokeMethod(
        qApp,
        [pane, failure] {
          if (pane && !pane->stopping_) messageBox(pane, failure, jobs::mb::kIconError);
        },
        Qt::QueuedConnection);
  }).detach();
}

void MainContentPane::tell(const std::vector<std::u16string>& lines, unsigned icon) {
  // Nothing is shown once the program is stopping, so a job ending during exit opens no message
  // box.
  if (lines.empty() || stopping_) return;
  QStringList text;
  for (const auto& line : lines) text << qs(line);
  messageBox(this, text.join(QLatin1Char('\n')), icon);
}

void MainContentPane::statusReports(const std::vector<operations::ClockStatusMonitor::Report>& reports) {
  bool changed = false;
  for (const auto& report : reports) {
    if (QStandardItem* item = clockItem(report.uniqueId)) {
      // A clock the monitor started watching again (after an edit) keeps
      // what its last probe found until its next probe ends.
      const auto before = online_.find(report.uniqueId);
      // A report not yet known keeps the last found state: clock 7 last seen online, then reported
      // unknown and offline, still shows online.
      OrganizationTree::showOnline(item, report.known || before == online_.end() ? report.online : before->second);
    }
    // Until a probe has ended, offline is only the monitor's first guess.
    if (!report.known) continue;
    // Only ended probes reach the contact recorder and the online map; the guess shown above is
    // not recorded.
    contacts_->seen(report.uniqueId, report.online);
    // The time of the last online probe; evaluateHealth uses it when it is newer than the
    // archive's last contact.
    if (report.online) seen_[report.uniqueId] = nowSeconds();
    const auto it = online_.find(report.uniqueId);
    // changed stays false when every known report repeats the state already held, which skips the
    // health evaluation.
    if (it == online_.end() || it->second != report.online) {
      online_[report.uniqueId] = report.online;
      changed = true;
    }
  }
  if (!changed) return;
  // A snapshot of the causes, so notices are queued only when the evaluation changed them.
  const auto before = causes_;
  evaluateHealth();
  if (causes_ != before) queueNotices();
}

void MainContentPane::showCurrentNodeMenu() {
  const QModelIndex index = tree_->currentIndex();
  if (!index.isValid()) return;
  tree_->scrollTo(index);
  const QRect rect = tree_->visualRect(index);
  // The menu opens half a row in from the left at the row's bottom edge, like a menu anchored to
  // that row.
  showNodeMenu(QPoint(rect.left() + OrgTreeDelegate::kRowHeight / 2, rect.bottom()));
}

bool MainContentPane::treeKey(QKeyEvent* event) {
  // The keypad modifier is ignored, so keypad keys count as the same keys without modifiers.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  // The Menu key and Shift+F10 both open the current node's menu.
  if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
    showCurrentNodeMenu();
    return true;
  }
  // Any other modifier, or any key but F2 and Delete, is left to the tree.
  if (modifiers != Qt::NoModifier || (event->key() != Qt::Key_F2 && event->key() != Qt::Key_Delete)) return false;
  const auto node = selectedNode();
  if (!node) return false;
  // Delete is consumed on the company too, so the tree does nothing with it there.
  if (event->key() == Qt::Key_Delete) {
    // The company is never removed.
    if (node->kind != Kind::Company) runAction([this, n = *node] { removeNode(n); });
    return true;
  }
  // F2 opens the editor for the node's kind; a saved edit keeps that node selected.
  runAction([this, n = *node] {
    switch (n.kind) {
      case Kind::Company:
        if (editCompany(this, cfg_)) changed(Kind::Company, 0);
        break;
      case Kind::Group:
        if (editGroup(this, cfg_, n.group)) changed(Kind::Group, static_cast<std::uint64_t>(n.group));
        break;
      case Kind::Clock:
        if (editClock(this, cfg_, n.clock)) changed(Kind::Clock, n.clock);
        break;
    }
  });
  return true;
}

void MainContentPane::keyPressEvent(QKeyEvent* event) {
  // F5 without modifiers probes the clocks at once.
  if (event->key() == Qt::Key_F5 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    probeNow();
    event->accept();
    return;
  }
  // Enter and Escape do nothing here.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  // All other keys take QWidget's usual handling.
  QWidget::keyPressEvent(event);
}

}  // namespace ui
