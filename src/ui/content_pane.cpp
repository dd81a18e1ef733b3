#include "ui/content_pane.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>

#include "base/datetime.h"
#include "base/format.h"
#include "base/texts.h"
#include "config/organization.h"
#include "config/store.h"
#include "config/text_forms.h"
#include "devconn/p2p_detail/io_service.h"
#include "jobs/message_box.h"
#include "operations/clock_network.h"
#include "operations/clock_status.h"
#include "operations/connect_clock.h"
#include "operations/download.h"
#include "operations/enroll_sync.h"
#include "operations/shift_merge.h"
#include "operations/sync_time.h"
#include "operations/upload.h"
#include "ui/date_dialogs.h"
#include "ui/organization_dialogs.h"
#include "ui/theme.h"
#include "ui/working_dialog.h"

namespace ui {

namespace {

using Kind = operations::Node::Kind;

constexpr std::uint32_t kFileTexts[kReportCount] = {107, 111, 110, 106, 105, 102, 109};
constexpr int kPresentImages[kReportCount] = {203, 202, 207, 206, 201, 204, 205};
constexpr int kAbsentImages[kReportCount] = {210, 209, 214, 213, 208, 211, 212};

// Normal, hover and selected images of the tree's nodes.
struct NodeImages {
  int normal, hover, selected;
};
constexpr NodeImages kCompanyImages{153, 215, 220};
constexpr NodeImages kGroupImages{144, 217, 222};
constexpr NodeImages kOnlineImages{143, 216, 221};
constexpr NodeImages kOfflineImages{224, 218, 223};

void setImages(QStandardItem* item, const NodeImages& images) {
  item->setData(images.normal, kImageRole);
  item->setData(images.hover, kHoverImageRole);
  item->setData(images.selected, kSelectedImageRole);
}

QStandardItem* newNode(const QString& name, const QString& secondLine, int kind, std::uint64_t key,
                       const NodeImages& images) {
  auto* item = new QStandardItem(name);
  item->setEditable(false);
  item->setData(secondLine, kSecondLineRole);
  item->setData(kind, kNodeKindRole);
  item->setData(static_cast<qulonglong>(key), kNodeKeyRole);
  setImages(item, images);
  return item;
}

bool needsPeriod(int type) {
  return type == -1 || type == operations::kAttendReport || type == operations::kAbnormalReport ||
         type == operations::kAttendRecordReport;
}

// The plan of one report type, or of "Download All Reports" (-1), which the
// automatic download runs too.
std::optional<operations::DownloadPlan> planFor(int type) {
  return operations::downloadPlan(type >= 0 ? type : operations::kAllAttendanceReports);
}

void openWithDesktop(const std::filesystem::path& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
}

int runJobInDialog(const std::shared_ptr<jobs::Job>& job, QWidget* parent) { return runJobDialog(job, parent); }

std::optional<operations::StatisticsPeriod> askPeriodInDialog(QWidget* parent) {
  DateRangeDialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  operations::StatisticsPeriod period;
  period.startSeconds = static_cast<std::uint32_t>(dialog.from()) * 86400u;
  period.days = static_cast<std::uint32_t>(dialog.to() - dialog.from() + 1);
  return period;
}

std::optional<std::int32_t> askStartDayInDialog(QWidget* parent) {
  StartDateDialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.day();
}

// "Downloaded on {0}" with the file's date as the file system keeps it (UTC).
QString fileStatus(const std::filesystem::path& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (ec) return text(145);
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return qs(base::Format(base::loadText(144), base::formatShortDate(tm)));
}

}  // namespace

std::uint32_t reportFileText(int index) { return kFileTexts[index]; }

MainContentPane::MainContentPane(platform::RegistryFile& store, config::Configuration& cfg, QWidget* parent,
                                 Hooks hooks)
    : QWidget(parent),
      store_(store),
      cfg_(cfg),
      hooks_(std::move(hooks)),
      scheduler_(hooks_.clock.nowUtc ? hooks_.clock : operations::SchedulerClock::system(),
                 [&store](const config::Configuration& c) { config::save(store, c); }) {
  if (!hooks_.open) hooks_.open = openWithDesktop;
  if (!hooks_.askPeriod) hooks_.askPeriod = askPeriodInDialog;
  if (!hooks_.askStartDay) hooks_.askStartDay = askStartDayInDialog;
  if (!hooks_.runJob) hooks_.runJob = runJobInDialog;
  isSeen = [this] { return isVisible(); };

  tree_ = new QTreeView;
  themeTree(tree_);
  tree_->setHeaderHidden(true);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  model_ = new QStandardItemModel(tree_);
  tree_->setModel(model_);
  files_ = new FileList;
  bar_ = new CommandBar;
  bar_->setFixedHeight(64);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kFrameMargin, kFrameMargin, kFrameMargin, kFrameMargin);
  auto* split = new SplitBar(tree_, files_);
  // The tree wide enough for a clock's name and ID line; the grid takes the rest.
  split->setSizes({380, 700});
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);
  layout->addWidget(bar_);

  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { nodeChanged(); });
  connect(tree_, &QTreeView::customContextMenuRequested, this, [this](QPoint pos) { showNodeMenu(pos); });
  connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.data(kNodeKindRole).toInt() == Kind::Clock)
      runAction([this, key = index.data(kNodeKeyRole).toULongLong()] {
        if (editClock(this, cfg_, key)) changed(Kind::Clock, key);
      });
  });
  files_->onSelectionChanged = [this](int entry) { bar_->setActions(entryActions(entry)); };
  files_->onFocusIn = [this] {
    if (files_->current() >= 0) bar_->setActions(entryActions(files_->current()));
  };
  files_->onDoubleClicked = [this](int entry) { entryDoubleClicked(entry); };
  files_->onRightClicked = [this](int entry, QPoint globalPos) { showEntryMenu(entry, globalPos); };

  io_ = devconn::p2p_detail::IoService::create();
  monitor_ = std::make_unique<operations::ClockStatusMonitor>(
      operations::ClockNetwork::fromConfiguration(io_, cfg_).newSession(),
      [this](const std::vector<operations::ClockStatusMonitor::Report>& reports) {
        std::vector<std::uint64_t> ids;
        std::vector<bool> online;
        for (const auto& r : reports) {
          ids.push_back(r.uniqueId);
          online.push_back(r.online);
        }
        statusReports(ids, online);
      });
  rebuild();
  tree_->expandAll();
  tree_->setCurrentIndex(model_->index(0, 0));

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });
  if (hooks_.tickMs > 0) timer_->start(hooks_.tickMs);
  tree_->setFocus();
}

MainContentPane::~MainContentPane() {
  timer_->stop();
  cancelJob();
}

void MainContentPane::cancelJob() {
  if (!job_) return;
  job_->cancel();
  job_->join();
  job_.reset();
}

void MainContentPane::rebuild() {
  const std::optional<operations::Node> selected = selectedNode();
  auto network = operations::ClockNetwork::fromConfiguration(io_, cfg_);
  network.timeScale = hooks_.timeScale;
  std::vector<std::uint64_t> ids;

  model_->clear();
  auto* company = newNode(qs(cfg_.company_name), QString(), Kind::Company, 0, kCompanyImages);
  model_->appendRow(company);
  const config::Tree order = config::buildTree(cfg_);
  for (const auto& group : order.groups) {
    auto* item = newNode(qs(group.group->name), qs(group.group->desc), Kind::Group,
                         static_cast<std::uint64_t>(group.group->id), kGroupImages);
    company->appendRow(item);
    for (const auto* clock : group.clocks) {
      addNode(item, *clock);
      ids.push_back(clock->unique_id);
    }
  }
  for (const auto* clock : order.ungrouped) {
    addNode(company, *clock);
    ids.push_back(clock->unique_id);
  }
  monitor_->reset(network.newSession(), ids);
  tree_->expandAll();
  if (selected) {
    const std::uint64_t key = selected->kind == Kind::Group   ? static_cast<std::uint64_t>(selected->group)
                              : selected->kind == Kind::Clock ? selected->clock
                                                              : 0;
    if (!selectNode(selected->kind, key)) selectNode(Kind::Company, 0);
  }
}

void MainContentPane::addNode(QStandardItem* parent, const config::ClockRecord& clock) {
  const QString second =
      qs(base::Format(base::loadText(152), clock.device_id, config::formatUniqueId(clock.unique_id)));
  parent->appendRow(newNode(qs(clock.name), second, Kind::Clock, clock.unique_id, kOfflineImages));
}

namespace {
QStandardItem* findNode(QStandardItem* item, int kind, std::uint64_t key) {
  if (item->data(kNodeKindRole).toInt() == kind && item->data(kNodeKeyRole).toULongLong() == key) return item;
  for (int i = 0; i < item->rowCount(); ++i)
    if (QStandardItem* found = findNode(item->child(i), kind, key)) return found;
  return nullptr;
}
}  // namespace

bool MainContentPane::selectNode(int kind, std::uint64_t key) {
  if (model_->rowCount() == 0) return false;
  QStandardItem* item = findNode(model_->item(0), kind, key);
  if (item == nullptr) return false;
  tree_->setCurrentIndex(item->index());
  return true;
}

QStandardItem* MainContentPane::clockItem(std::uint64_t uniqueId) const {
  return model_->rowCount() == 0 ? nullptr : findNode(model_->item(0), Kind::Clock, uniqueId);
}

std::optional<operations::Node> MainContentPane::selectedNode() const {
  const QModelIndex index = tree_->currentIndex();
  if (!index.isValid()) return std::nullopt;
  operations::Node node;
  node.kind = static_cast<Kind>(index.data(kNodeKindRole).toInt());
  const std::uint64_t key = index.data(kNodeKeyRole).toULongLong();
  if (node.kind == Kind::Group) node.group = static_cast<std::int32_t>(key);
  if (node.kind == Kind::Clock) node.clock = key;
  return node;
}

void MainContentPane::nodeChanged() {
  refreshEntries();
  bar_->setActions(nodeActions(false));
  tree_->viewport()->update();
}

void MainContentPane::refreshEntries() {
  const auto node = selectedNode();
  std::vector<FileList::Entry> entries;
  exists_.assign(kReportCount, false);
  if (node) {
    std::filesystem::path folder;
    try {
      folder = operations::reportFolder(cfg_, *node);
    } catch (const std::exception&) {
      // A node that no longer exists shows every report as missing.
    }
    for (int i = 0; i < kReportCount; ++i) {
      const std::filesystem::path path = folder / base::loadText(kFileTexts[i]);
      const bool exists = !folder.empty() && std::ifstream(path).is_open();
      exists_[static_cast<std::size_t>(i)] = exists;
      entries.push_back({exists ? kPresentImages[i] : kAbsentImages[i], text(kFileTexts[i]),
                         exists ? fileStatus(path) : text(143)});
    }
  }
  const int current = files_->current();
  files_->setEntries(std::move(entries));
  if (current >= 0 && current < kReportCount) files_->setCurrent(current);
}

bool MainContentPane::entryExists(int entry) const {
  return entry >= 0 && static_cast<std::size_t>(entry) < exists_.size() && exists_[static_cast<std::size_t>(entry)];
}

std::vector<Action> MainContentPane::nodeActions(bool menu) const {
  std::vector<Action> actions;
  const auto node = selectedNode();
  if (!node) return actions;
  auto* self = const_cast<MainContentPane*>(this);
  auto act = [self](std::function<void()> f) { return [self, f = std::move(f)] { self->runAction(f); }; };
  if (planFor(-1)) actions.push_back({157, text(173), act([self] { self->download(-1); })});
  switch (node->kind) {
    case Kind::Company:
      actions.push_back({151, text(131), act([self] {
                           if (auto id = addClock(self, self->cfg_, config::kNoGroup)) self->changed(Kind::Clock, *id);
                         })});
      actions.push_back({152, text(127), act([self] {
                           if (auto id = addGroup(self, self->cfg_, config::defaultIdSource()))
                             self->changed(Kind::Group, static_cast<std::uint64_t>(*id));
                         })});
      actions.push_back({150, text(134), act([self] {
                           if (editCompany(self, self->cfg_)) self->changed(Kind::Company, 0);
                         })});
      actions.push_back({134, text(150), act([self] { self->openFolder(std::nullopt); })});
      break;
    case Kind::Group: {
      const std::int32_t id = node->group;
      actions.push_back({151, text(131), act([self, id] {
                           if (auto clock = addClock(self, self->cfg_, id)) self->changed(Kind::Clock, *clock);
                         })});
      actions.push_back({150, text(135), act([self, id] {
                           if (editGroup(self, self->cfg_, id)) self->changed(Kind::Group, static_cast<std::uint64_t>(id));
                         })});
      actions.push_back({134, text(150), act([self] { self->openFolder(std::nullopt); })});
      actions.push_back({146, text(128), act([self, id] {
                           if (!confirmRemoveGroup(self)) return;
                           config::deleteReportFolder(config::groupReportFolder(self->cfg_, id));
                           config::removeGroup(self->cfg_, id);
                           self->changed(Kind::Company, 0);
                         })});
      break;
    }
    case Kind::Clock: {
      const std::uint64_t id = node->clock;
      actions.push_back({150, text(136), act([self, id] {
                           if (editClock(self, self->cfg_, id)) self->changed(Kind::Clock, id);
                         })});
      actions.push_back({134, text(150), act([self] { self->openFolder(std::nullopt); })});
      actions.push_back({146, text(132), act([self, id] {
                           if (!confirmRemoveClock(self)) return;
                           config::deleteReportFolder(config::clockReportFolder(self->cfg_, id));
                           config::removeClock(self->cfg_, id);
                           self->changed(Kind::Company, 0);
                         })});
      if (menu) actions.push_back({186, text(180), act([self] { self->synchronizeTime(); })});
      break;
    }
  }
  return actions;
}

std::vector<Action> MainContentPane::entryActions(int entry) const {
  std::vector<Action> actions;
  if (entry < 0 || entry >= kReportCount || !selectedNode()) return actions;
  auto* self = const_cast<MainContentPane*>(this);
  auto act = [self](std::function<void()> f) { return [self, f = std::move(f)] { self->runAction(f); }; };
  const bool exists = entryExists(entry);
  if (planFor(entry)) {
    const bool synchronize = entry == 0 && exists;
    actions.push_back({synchronize ? 159 : 157, text(synchronize ? 148 : 146), act([self, entry] { self->download(entry); })});
  }
  if (exists && operations::uploadPlan(entry))
    actions.push_back({158, text(147), act([self, entry] { self->upload(entry); })});
  if (exists) actions.push_back({162, text(151), act([self, entry] { self->openFolder(kFileTexts[entry]); })});
  actions.push_back({134, text(150), act([self] { self->openFolder(std::nullopt); })});
  return actions;
}

void MainContentPane::entryDoubleClicked(int entry) {
  if (entryExists(entry)) runAction([this, entry] { openFolder(kFileTexts[entry]); });
  else if (planFor(entry)) runAction([this, entry] { download(entry); });
}

void MainContentPane::showNodeMenu(QPoint pos) {
  const QModelIndex index = tree_->indexAt(pos);
  if (!index.isValid()) return;
  tree_->setCurrentIndex(index);
  ThemedMenu menu(this);
  menu.addActions(nodeActions(true));
  menu.exec(tree_->viewport()->mapToGlobal(pos));
}

void MainContentPane::showEntryMenu(int entry, QPoint globalPos) {
  files_->setCurrent(entry);
  ThemedMenu menu(this);
  menu.addActions(entryActions(entry));
  menu.exec(globalPos);
}

void MainContentPane::runAction(const std::function<void()>& action) {
  jobs::runReportingErrors(action, [this](const std::u16string& message) {
    messageBox(this, qs(message), jobs::mb::kIconError);
  });
}

void MainContentPane::changed(int kind, std::uint64_t key) {
  config::save(store_, cfg_);
  rebuild();
  if (!selectNode(kind, key)) selectNode(Kind::Company, 0);
  nodeChanged();
}

void MainContentPane::openFolder(const std::optional<std::uint32_t>& file) {
  const auto node = selectedNode();
  if (!node) return;
  const std::filesystem::path folder = operations::reportFolder(cfg_, *node);
  config::makeDirectories(folder);
  hooks_.open(file ? folder / base::loadText(*file) : folder);
}

namespace {

// What a report job needs besides the job: the context and the clocks'
// server sessions, kept alive by the job's task.
struct ReportRun {
  operations::ReportContext context;
  std::map<std::uint64_t, devconn::P2pManager> sessions;
};

std::shared_ptr<ReportRun> prepareRun(const config::Configuration& cfg, std::vector<config::ClockRecord> clocks,
                                      std::filesystem::path folder, const operations::DownloadPlan& plan,
                                      const std::shared_ptr<devconn::p2p_detail::IoService>& io, double timeScale,
                                      bool unattended) {
  auto run = std::make_shared<ReportRun>();
  auto network = operations::ClockNetwork::fromConfiguration(io, cfg);
  network.timeScale = timeScale;
  for (const auto& c : clocks) run->sessions.emplace(c.unique_id, network.newSession());
  run->context.clocks = std::move(clocks);
  run->context.folder = std::move(folder);
  run->context.dataFlags = plan.dataFlags;
  run->context.items = plan.items;
  run->context.writeBack = plan.writeBack;
  // The sessions live as long as the run; the opener only borrows them.
  run->context.openClock = [sessions = &run->sessions, unattended](const config::ClockRecord& clock,
                                                                   jobs::BasicJob& job) {
    operations::ConnectOptions options;
    options.scale = operations::kConnectShare;
    options.unattended = unattended;
    return operations::connectClock(sessions->at(clock.unique_id), clock, job, options);
  };
  // The folder's failure shows when the workbook cannot be saved.
  std::error_code ec;
  std::filesystem::create_directory(run->context.folder, ec);
  return run;
}

}  // namespace

void MainContentPane::download(int type) {
  if (job_) return;  // one job at a time
  const auto node = selectedNode();
  // The employee workbook reports what its synchronization changed.
  std::shared_ptr<operations::EnrollSyncResult> changes;
  if (type == operations::kEnrollInfoReport) changes = std::make_shared<operations::EnrollSyncResult>();
  const auto plan = changes ? std::optional(operations::enrollInfoPlan(changes)) : planFor(type);
  if (!node || !plan) return;
  std::vector<config::ClockRecord> clocks = operations::clocksUnder(cfg_, *node);
  if (clocks.empty()) {
    messageBox(this, text(172), jobs::mb::kIconInformation);
    return;
  }
  operations::StatisticsPeriod period;
  std::optional<std::int32_t> startDay;
  if (needsPeriod(type)) {
    const auto asked = hooks_.askPeriod(this);
    if (!asked) return;
    period = *asked;
  } else if (type == operations::kShiftSettingReport) {
    startDay = hooks_.askStartDay(this);
    if (!startDay) return;
  }
  auto run = prepareRun(cfg_, std::move(clocks), operations::reportFolder(cfg_, *node), *plan, io_,
                        hooks_.timeScale, type == -1);
  run->context.periodStart = period.startSeconds;
  run->context.periodDays = period.days;
  // The dialog counts 2000-01-01 as day 0, the clocks' schedule as day 1.
  if (startDay) operations::prepareShiftSettingDownload(run->context, static_cast<std::uint32_t>(*startDay) + 1);
  if (runReportJob(run, &run->context) && changes && changes->synchronized) {
    QStringList lines;
    for (const std::u16string& line : operations::enrollSummary(*changes, false)) lines << qs(line);
    messageBox(this, lines.join(QLatin1Char('\n')), jobs::mb::kIconInformation);
  }
}

void MainContentPane::upload(int type) {
  if (job_) return;  // one job at a time
  const auto node = selectedNode();
  const auto plan = operations::uploadPlan(type);
  if (!node || !plan) return;
  std::vector<config::ClockRecord> clocks = operations::clocksUnder(cfg_, *node);
  if (clocks.empty()) {
    messageBox(this, text(172), jobs::mb::kIconInformation);
    return;
  }
  auto run = prepareRun(cfg_, std::move(clocks), operations::reportFolder(cfg_, *node), *plan, io_,
                        hooks_.timeScale, false);
  run->context.writeBack = true;
  runReportJob(run, &run->context);
}

bool MainContentPane::runReportJob(std::shared_ptr<void> keepAlive, operations::ReportContext* context) {
  job_ = jobs::Job::create([keepAlive, context](jobs::Job* self) { operations::runReportOperation(*self, *context); });
  automatic_ = false;
  auto job = job_;
  hooks_.runJob(job, this);
  job->join();
  if (job_ == job) job_.reset();
  refreshEntries();
  int code = 0;
  std::u16string message;
  job->getResult(code, message);
  return code == jobs::kResultSuccess;
}

void MainContentPane::synchronizeTime() {
  if (job_) return;
  const auto node = selectedNode();
  if (!node) return;
  operations::SyncTimeInput input;
  input.clocks = operations::clocksUnder(cfg_, *node);
  input.network = operations::ClockNetwork::fromConfiguration(io_, cfg_);
  input.network.timeScale = hooks_.timeScale;
  job_ = operations::createSyncTimeJob(std::move(input));
  automatic_ = false;
  auto job = job_;
  hooks_.runJob(job, this);
  job->join();
  if (job_ == job) job_.reset();
}

void MainContentPane::showRunningJob() {
  if (!job_ || !isVisible()) return;
  auto job = job_;
  runJobDialog(job, this, false);
}

void MainContentPane::tick() {
  monitor_->tick();
  try {
    if (scheduler_.shouldStart(cfg_, isSeen(), job_ != nullptr)) startAutomaticDownload();
  } catch (const std::exception&) {
    // The schedule is checked again at the next tick.
  }
}

void MainContentPane::startAutomaticDownload() {
  const auto plan = planFor(-1);
  if (!plan) return;
  operations::Node company;
  std::vector<config::ClockRecord> clocks = operations::clocksUnder(cfg_, company);
  auto run = prepareRun(cfg_, std::move(clocks), operations::reportFolder(cfg_, company), *plan, io_,
                        hooks_.timeScale, true);
  const operations::StatisticsPeriod period = scheduler_.range();
  run->context.periodStart = period.startSeconds;
  run->context.periodDays = period.days;
  // The end reaches the pane as a queued call; a pane already gone drops it.
  QPointer<MainContentPane> pane(this);
  auto finished = [pane](bool success) {
    QMetaObject::invokeMethod(
        pane.data(), [pane, success] { if (pane) pane->automaticDownloadFinished(success); }, Qt::QueuedConnection);
  };
  job_ = jobs::Job::create([run, finished](jobs::Job* self) {
    try {
      operations::runReportOperation(*self, run->context);
    } catch (...) {
      finished(false);
      throw;
    }
    finished(!self->isCanceled());
  });
  automatic_ = true;
  job_->start();
}

void MainContentPane::automaticDownloadFinished(bool success) {
  if (job_ && automatic_) {
    job_->join();
    job_.reset();
  }
  automatic_ = false;
  try {
    scheduler_.finished(cfg_, success);
    refreshEntries();
  } catch (...) {
    // Nothing of the automatic download is told to the user.
  }
}

void MainContentPane::statusReports(const std::vector<std::uint64_t>& ids, const std::vector<bool>& online) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    QStandardItem* item = clockItem(ids[i]);
    if (item == nullptr) continue;
    const NodeImages& images = online[i] ? kOnlineImages : kOfflineImages;
    if (item->data(kImageRole).toInt() != images.normal) setImages(item, images);
  }
}

void MainContentPane::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape do nothing here.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace ui
