// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTime>
#include <QVBoxLayout>

#include "base/texts.h"
#include "config/organization.h"
#include "config/settings_apply.h"
#include "config/settings_file.h"
#include "config/store.h"
#include "jobs/job.h"
#include "jobs/message_box.h"
#include "ui/password_dialogs.h"
#include "ui/message_box.h"
#include "ui/theme.h"

namespace ui {

namespace {

// Text numbers for the folder prompt, the three period names and the file filter.
constexpr std::uint32_t kSelectWorkingDirectory = 118;
constexpr std::uint32_t kDaily = 153;
constexpr std::uint32_t kMonthly = 154;
constexpr std::uint32_t kWeekly = 155;
constexpr std::uint32_t kFileFilter = 175;

// "Configuration Files (*.tpc)|*.tpc|All Files (*.*)|*.*||" in Qt's form:
// the descriptions already name their patterns.
QString qtFilter() {
  // The filter text alternates descriptions and patterns, and only the descriptions are kept. For
  // "A (*.tpc)|*.tpc|B (*.*)|*.*||" the parts are A, *.tpc, B, *.*, "" and "": i=0 takes A, i=2
  // takes B, and i=4 finds an empty description and stops, giving "A (*.tpc);;B (*.*)".
  const QStringList parts = text(kFileFilter).split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    filters << parts[i];
  }
  return filters.join(QStringLiteral(";;"));
}

// The default for chooseFile_; returns no path when the user cancels or selects nothing.
std::optional<std::filesystem::path> platformFileChooser(QWidget* parent, bool save) {
  QFileDialog dialog(parent);
  dialog.setNameFilter(qtFilter());
  // The suffix is added only when the typed name has none.
  dialog.setDefaultSuffix(QStringLiteral("tpc"));
  dialog.setOption(QFileDialog::ReadOnly, false);
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);  // overwriting asks first
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().first().toStdString());
}

// Each item carries the numeric time as its data, and only the displayed text depends on the
// period. For daily, 14 is shown as the locale's short time for 14:00; for weekly, the value is
// added to the Sunday text number, so 0 shows Sunday; any other period shows the number itself.
void addTimes(QComboBox* list, std::int32_t period) {
  for (const std::int32_t time : config::downloadTimes(period)) {
    switch (period) {
      case config::kPeriodDaily:
        list->addItem(QLocale::system().toString(QTime(time, 0), QLocale::ShortFormat), time);
        break;
      case config::kPeriodWeekly:
        list->addItem(text(config::text::kSunday + static_cast<std::uint32_t>(time)), time);
        break;
      default:
        list->addItem(QString::number(time), time);
        break;
    }
  }
}

}  // namespace

// Edits go to working_, a copy of global_; global_ is written only by onOk and store_ only through
// applySettings.
SettingDialog::SettingDialog(QWidget* parent, platform::RegistryFile& store, config::Configuration& global,
                             std::filesystem::path program)
    : ThemedDialog(parent, tr2(u"Settings", u"设置"), 230),
      store_(store),
      global_(global),
      program_(std::move(program)),
      chooseFile_(platformFileChooser) {
  setObjectName(QStringLiteral("SettingDialog"));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  int row = 0;

  // The grid has four columns; row counts down the sections, and each full-width section spans all
  // four.
  grid->addWidget(new QLabel(tr2(u"Documents Folder", u"文档文件夹"), this), row++, 0, 1, 4);
  folder_ = new QLineEdit(this);
  folder_->setObjectName(QStringLiteral("workDir"));
  folder_->setMinimumWidth(360);
  auto* browse = new QPushButton(QStringLiteral("..."), this);
  browse->setObjectName(QStringLiteral("browseFolder"));
  // Because the button is not auto-default, focusing it never makes it the default, so Enter still
  // goes to OK.
  browse->setAutoDefault(false);
  browse->setFixedWidth(40);
  connect(browse, &QPushButton::clicked, this, [this] { browseFolder(); });
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(browse);
  grid->addLayout(folderRow, row++, 0, 1, 4);

  // A download moves the workbook it replaces to the folder's History.
  historyKeep_ = new QSpinBox(this);
  historyKeep_->setObjectName(QStringLiteral("historyKeep"));
  // The range limits the count to config::kMaxHistoryKeep, which onOk relies on when it casts the
  // value back.
  historyKeep_->setRange(0, static_cast<int>(config::kMaxHistoryKeep));
  auto* historyLabel = new QLabel(tr2(u"Earlier copies kept of each &workbook", u"每个报表保留的旧版本数(&W)"), this);
  historyLabel->setBuddy(historyKeep_);
  auto* historyRow = new QHBoxLayout;
  historyRow->addWidget(historyLabel);
  historyRow->addWidget(historyKeep_);
  historyRow->addStretch(1);
  grid->addLayout(historyRow, row++, 0, 1, 4);

  // Where the punch archive lives: this computer's file, or a PostgreSQL
  // server shared by every administrator (its password in ~/.pgpass).
  archive_ = new QLineEdit(this);
  archive_->setObjectName(QStringLiteral("archive"));
  archive_->setPlaceholderText(tr2(u"sqlite, or postgresql://user@host:5432/database?sslmode=verify-full",
                                   u"sqlite，或 postgresql://用户@主机:5432/数据库?sslmode=verify-full"));
  auto* archiveLabel = new QLabel(tr2(u"Punch &archive", u"打卡记录档案(&A)"), this);
  archiveLabel->setBuddy(archive_);
  auto* archiveRow = new QHBoxLayout;
  archiveRow->addWidget(archiveLabel);
  archiveRow->addWidget(archive_, 1);
  grid->addLayout(archiveRow, row++, 0, 1, 4);

  // On this platform the program starts with the user's session, not with
  // the computer.
  autoStart_ = new QCheckBox(tr2(u"Start when I log in", u"登录时自动启动本程序"), this);
  autoStart_->setObjectName(QStringLiteral("autoStart"));
  grid->addWidget(autoStart_, row++, 0, 1, 4);
  autoDownload_ = new QCheckBox(tr2(u"Download reports automatically", u"自动下载报表"), this);
  autoDownload_->setObjectName(QStringLiteral("autoDownload"));
  grid->addWidget(autoDownload_, row++, 0, 1, 4);

  // Period items carry the config period constants as data; fillControls and onOk find them by
  // that data, not by position.
  period_ = new QComboBox(this);
  period_->setObjectName(QStringLiteral("period"));
  period_->addItem(text(kMonthly), config::kPeriodMonthly);
  period_->addItem(text(kWeekly), config::kPeriodWeekly);
  period_->addItem(text(kDaily), config::kPeriodDaily);
  time_ = new QComboBox(this);
  time_->setObjectName(QStringLiteral("time"));
  time_->setMinimumContentsLength(10);
  auto* schedule = new QHBoxLayout;
  schedule->addSpacing(24);
  schedule->addWidget(new QLabel(tr2(u"for", u"周期"), this));
  schedule->addWidget(period_, 1);
  schedule->addSpacing(12);
  schedule->addWidget(new QLabel(tr2(u"at", u"时间"), this));
  schedule->addWidget(time_, 1);
  grid->addLayout(schedule, row++, 0, 1, 4);

  auto* change = new QPushButton(tr2(u"Change...", u"修改..."), this);
  change->setObjectName(QStringLiteral("changePassword"));
  change->setAutoDefault(false);
  passwordState_ = new QLabel(this);
  passwordState_->setObjectName(QStringLiteral("passwordState"));
  // The password state and its Change button share one row.
  grid->addWidget(passwordState_, row, 0);
  grid->addWidget(change, row++, 1, Qt::AlignLeft);

  address_ = new QLineEdit(this);
  address_->setObjectName(QStringLiteral("serverAddress"));
  // Each octet accepts 0–255 without leading zeros. Because the pattern allows one to four octets
  // and a trailing dot, input such as "192.168." is accepted while typing, and the validator does
  // not require four octets.
  const QString octet = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
  address_->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("^%1(\\.%1){0,3}\\.?$").arg(octet)), address_));
  auto* serverLabel = new QLabel(tr2(u"P2P &Server", u"P2P 服务器(&S)"), this);
  serverLabel->setBuddy(address_);
  grid->addWidget(serverLabel, row, 0);
  grid->addWidget(address_, row++, 1, 1, 3);
  port_ = new QLineEdit(this);
  port_->setObjectName(QStringLiteral("serverPort"));
  // Only the length of the port is limited here; its text goes to the form as typed.
  port_->setMaxLength(5);
  auto* portLabel = new QLabel(tr2(u"P2P Server &Port", u"P2P 服务器端口(&P)"), this);
  portLabel->setBuddy(port_);
  grid->addWidget(portLabel, row, 0);
  grid->addWidget(port_, row++, 1, 1, 1);

  // When a clock needs attention (badge, detail line, notification).
  static const char16_t* const kThresholdLabels[][2] = {
      {u"Warn when a clock is offline for more than (hours)", u"考勤机离线超过以下时间时提醒（小时）"},
      {u"Warn when a clock's time is off by more than (seconds)", u"考勤机时间偏差超过以下值时提醒（秒）"},
      {u"Warn when unarchived punches will be overwritten within (days)", u"未下载的打卡记录将在以下天数内被覆盖时提醒（天）"},
      {u"Warn when a user, fingerprint or face table is fuller than (%)", u"用户、指纹或人脸表的使用率超过以下值时提醒（%）"},
  };
  // Labels and threshold ranges are kept in step at compile time: adding a range without a label
  // fails the build.
  static_assert(std::size(kThresholdLabels) == std::size(config::kThresholdRanges));
  auto* thresholds = new QGridLayout;
  thresholds->setHorizontalSpacing(10);
  // Each spin box takes its range and object name from the matching threshold range and is stored
  // by index for fillControls and onOk.
  for (std::size_t i = 0; i < thresholds_.size(); ++i) {
    const config::ThresholdRange& range = config::kThresholdRanges[i];
    auto* spin = new QSpinBox(this);
    spin->setObjectName(QStringLiteral("threshold-%1").arg(QLatin1String(range.name)));
    spin->setRange(static_cast<int>(range.min), static_cast<int>(range.max));
    auto* label = new QLabel(tr2(kThresholdLabels[i][0], kThresholdLabels[i][1]), this);
    label->setBuddy(spin);
    thresholds->addWidget(label, static_cast<int>(i), 0);
    thresholds->addWidget(spin, static_cast<int>(i), 1);
    thresholds_[i] = spin;
  }
  thresholds->setColumnStretch(2, 1);
  grid->addLayout(thresholds, row++, 0, 1, 4);
  grid->setColumnStretch(3, 1);
  body()->addLayout(grid);

  // The Import/Export menu button sits left of OK and Cancel.
  addButtons(true, true);
  auto* menuButton = new QPushButton(tr2(u"Import/Export", u"导入/导出"), this);
  menuButton->setObjectName(QStringLiteral("importExport"));
  menuButton->setAutoDefault(false);
  auto* menu = new QMenu(menuButton);
  QAction* exportAction = menu->addAction(tr2(u"Export Settings...", u"导出设置..."));
  exportAction->setObjectName(QStringLiteral("exportSettings"));
  QAction* importAction = menu->addAction(tr2(u"Import Settings...", u"导入设置..."));
  importAction->setObjectName(QStringLiteral("importSettings"));
  menuButton->setMenu(menu);
  connect(exportAction, &QAction::triggered, this, [this] { exportSettings(); });
  connect(importAction, &QAction::triggered, this, [this] { importSettings(); });
  buttonRow()->insertWidget(0, menuButton);

  // clicked fires only for the user, so the setChecked calls in fillControls do not reach here and
  // fillControls calls applyEnabling itself.
  connect(autoStart_, &QCheckBox::clicked, this, [this] { applyEnabling(); });
  connect(autoDownload_, &QCheckBox::clicked, this, [this] { applyEnabling(); });
  // activated fires only on the user's choice; the time list is refilled with no time selected.
  connect(period_, &QComboBox::activated, this, [this](int index) {
    fillTimes(period_->itemData(index).toInt());
  });
  // The password change works on working_, so nothing is stored before OK. A hashing error is
  // shown in an error box, and the state label is refreshed either way.
  connect(change, &QPushButton::clicked, this, [this] {
    jobs::runReportingErrors([&] { changeManagerPassword(this, working_.password); },
                             [&](const std::u16string& message) { messageBox(this, qs(message), jobs::mb::kIconError); });
    showPasswordState();
  });

  // The controls are filled from the copy, which leaves global_ untouched until onOk.
  working_ = global_;
  fillControls();
}

void SettingDialog::fillTimes(std::int32_t period) {
  time_->clear();
  addTimes(time_, period);
  // No time is preselected, so after a period change the user must pick a time.
  time_->setCurrentIndex(-1);
}

void SettingDialog::fillControls() {
  address_->setText(qs(config::formatIpv4(working_.server_address)));
  port_->setText(QString::number(working_.server_port));
  folder_->setText(qs(working_.work_dir));
  historyKeep_->setValue(static_cast<int>(working_.history_keep));
  archive_->setText(qs(working_.archive));
  for (std::size_t i = 0; i < thresholds_.size(); ++i)
    thresholds_[i]->setValue(static_cast<int>(working_.health.*config::kThresholdRanges[i].field));
  showPasswordState();
  autoStart_->setChecked(working_.auto_start);
  autoDownload_->setChecked(working_.auto_download_period != config::kPeriodNone);
  // findData gives -1 when the stored period matches no item, which leaves no period shown.
  period_->setCurrentIndex(period_->findData(working_.auto_download_period));
  fillTimes(working_.auto_download_period);
  // The list is refilled for the stored period first so the stored time can be found in it; when
  // it is not found, no time is shown.
  time_->setCurrentIndex(time_->findData(working_.auto_download_time));
  applyEnabling();
}

void SettingDialog::showPasswordState() {
  passwordState_->setText(working_.password.empty() ? tr2(u"Manager password: not set", u"管理员密码：未设置")
                                                    : tr2(u"Manager password: set", u"管理员密码：已设置"));
}

// Automatic download depends on starting at login. For example, with autoStart off and
// autoDownload checked, the download box is disabled but stays checked, and both lists are
// disabled.
void SettingDialog::applyEnabling() {
  autoDownload_->setEnabled(autoStart_->isChecked());
  const bool lists = autoStart_->isChecked() && autoDownload_->isChecked();
  period_->setEnabled(lists);
  time_->setEnabled(lists);
}

void SettingDialog::browseFolder() {
  // The folder chooser starts at the folder currently in the field; a cancel returns an empty
  // string and leaves the field as it was.
  const QString chosen = QFileDialog::getExistingDirectory(this, text(kSelectWorkingDirectory), folder_->text());
  if (!chosen.isEmpty()) folder_->setText(QDir::toNativeSeparators(chosen));
}

void SettingDialog::exportSettings() {
  // Writes working_: the values loaded when the dialog opened or by the last import, plus any
  // password change.
  const auto path = chooseFile_(this, true);
  if (!path) return;
  // The library's error text is replaced by the fixed export failure text.
  jobs::runReportingErrors([&] { config::exportSettings(*path, working_); },
                           [&](const std::u16string&) {
                             messageBox(this, text(config::text::kFailedToExport), jobs::mb::kIconError);
                           });
}

void SettingDialog::importSettings() {
  const auto path = chooseFile_(this, false);
  if (!path) return;
  jobs::runReportingErrors(
      [&] {
        // Not in settings files: they stay as they are.
        const std::uint32_t historyKeep = working_.history_keep;
        const config::HealthThresholds health = working_.health;
        const std::u16string archive = working_.archive;
        // The imported settings replace the whole copy, including the password; the three saved
        // fields are then put back, and fillControls overwrites every control.
        working_ = config::importSettings(*path);
        working_.history_keep = historyKeep;
        working_.health = health;
        working_.archive = archive;
        fillControls();
      },
      [&](const std::u16string&) { messageBox(this, text(config::text::kFailedToImport), jobs::mb::kIconError); });
}

void SettingDialog::onOk() {
  // The form starts from working_ and takes the controls' values on top. The address and port go
  // in as text, and period and time only when one is selected, so an empty list leaves the form's
  // own value.
  config::SettingsForm form;
  form.settings = working_;
  form.server_address = u16(address_->text());
  form.server_port = u16(port_->text());
  form.settings.auto_start = autoStart_->isChecked();
  form.settings.work_dir = u16(folder_->text());
  form.settings.history_keep = static_cast<std::uint32_t>(historyKeep_->value());
  form.settings.archive = u16(archive_->text().trimmed());
  for (std::size_t i = 0; i < thresholds_.size(); ++i)
    form.settings.health.*config::kThresholdRanges[i].field = static_cast<std::uint32_t>(thresholds_[i]->value());
  form.auto_download = autoDownload_->isChecked();
  if (period_->currentIndex() >= 0) form.period = period_->currentData().toInt();
  if (time_->currentIndex() >= 0) form.time = time_->currentData().toInt();

  jobs::runReportingErrors(
      [&] {
        // Settings are applied against the stored global settings. The busy callback shows a wait
        // cursor while applySettings works and restores it afterwards.
        const config::SettingsOutcome outcome = config::applySettings(
            global_, form,
            {store_, [this] { return program_; },
             [](bool busy) {
               if (busy)
                 QApplication::setOverrideCursor(Qt::WaitCursor);
               else
                 QApplication::restoreOverrideCursor();
             }});
        switch (outcome.status) {
          case config::SettingsOutcome::Status::Refused: {
            // A refused outcome carries its refusal. Information icons map to information and all
            // others to warning, with focus on the widget of the refused field.
            const config::SettingsRefusal& refusal = *outcome.refusal;
            tell(qs(refusal.message),
                 refusal.icon == config::Icon::Information ? jobs::mb::kIconInformation : jobs::mb::kIconWarning,
                 fieldWidget(refusal.field));
            return;
          }
          case config::SettingsOutcome::Status::Declined:
            // A declined prompt keeps the dialog open, on what the store holds.
            global_ = outcome.settings;
            return;
          case config::SettingsOutcome::Status::Applied:
            // Only an applied outcome closes the dialog; the refused and declined outcomes return
            // with the dialog still open.
            global_ = outcome.settings;
            accept();
            return;
        }
      },
      [&](const std::u16string& message) { messageBox(this, qs(message), jobs::mb::kIconError); });
}

// Maps a refused field to its control; a value outside the listed fields gives null.
QWidget* SettingDialog::fieldWidget(config::SettingsField field) const {
  switch (field) {
    case config::SettingsField::ServerAddress:
      return address_;
    case config::SettingsField::ServerPort:
      return port_;
    case config::SettingsField::WorkDir:
      return folder_;
    case config::SettingsField::Archive:
      return archive_;
    case config::SettingsField::Period:
      return period_;
    case config::SettingsField::Time:
      return time_;
  }
  return nullptr;
}

}  // namespace ui
