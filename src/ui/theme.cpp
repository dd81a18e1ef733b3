// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QSvgRenderer>
#include <map>

#include "base/texts.h"
#include "jobs/message_box.h"

// The resources live in a static library: their registration has to be
// pulled in by name, outside any namespace.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace ui {

namespace {

// Image number -> file in the resource folder ":/icons". Each number the
// windows use has exactly one file.
const std::map<int, const char*>& imageFiles() {
  static const std::map<int, const char*> files{
      {128, "app"},
      // Actions of the command bar and the menus.
      {134, "open-folder"}, {146, "remove"}, {150, "edit"}, {151, "add-clock"}, {152, "new-group"},
      {157, "download"}, {158, "upload"}, {159, "synchronize"}, {162, "open-workbook"}, {186, "sync-time"},
      // Tree items: normal, hover, selected.
      {153, "company"}, {215, "company-hover"}, {220, "company-selected"},
      {144, "group"}, {217, "group-hover"}, {222, "group-selected"},
      {143, "clock-online"}, {216, "clock-online-hover"}, {221, "clock-online-selected"},
      {224, "clock-offline"}, {218, "clock-offline-hover"}, {223, "clock-offline-selected"},
      // Report workbooks: present, absent.
      {203, "report-enroll"}, {210, "report-enroll-absent"},
      {202, "report-attend-setting"}, {209, "report-attend-setting-absent"},
      {207, "report-shift-setting"}, {214, "report-shift-setting-absent"},
      {206, "report-attend-report"}, {213, "report-attend-report-absent"},
      {201, "report-abnormal"}, {208, "report-abnormal-absent"},
      {204, "report-attend-record"}, {211, "report-attend-record-absent"},
      {205, "report-management-log"}, {212, "report-management-log-absent"},
      // Dialog pictures.
      {191, "picture-shift"}, {192, "picture-comm-password"}, {194, "picture-change-password"},
      {195, "picture-working"}, {228, "picture-statistics"}, {229, "picture-lock"}, {230, "picture-settings"},
      // Header strip buttons: normal, hover, pressed.
      {179, "lock"}, {180, "lock-hover"}, {181, "lock-pressed"},
      {182, "settings"}, {183, "settings-hover"}, {184, "settings-pressed"},
      {196, "menu"}, {197, "menu-hover"}, {198, "menu-pressed"},
      {kAttentionImage, "attention"},
  };
  return files;
}

QString imagePath(int number) {
  static const bool registered = (initIconResources(), true);
  (void)registered;
  const auto& files = imageFiles();
  const auto it = files.find(number);
  if (it == files.end()) return {};
  return QStringLiteral(":/icons/%1.svg").arg(QLatin1String(it->second));
}

// The desktop's UI font family, taken before the theme changes anything.
QString& desktopFamily() {
  static QString family;
  return family;
}

}  // namespace

QString text(std::uint32_t id) { return qs(base::loadText(id)); }

QString plainTip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<qt>") + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>")) +
         QStringLiteral("</qt>");
}

QString tr2(const char16_t* english, const char16_t* chinese) {
  return QString::fromUtf16(base::uiLanguage() == base::kLangEnglish ? english : chinese);
}

QString appTitle() { return text(base::text::kAppTitle); }

QFont uiFont(int pointSize) {
  QFont font = QApplication::font();
  if (pointSize > 0) font.setPointSize(pointSize);
  return font;
}

void applyTheme(QApplication& app) {
  initIconResources();
  QFont font = QApplication::font();
  if (desktopFamily().isEmpty()) desktopFamily() = font.family();
  // Latin texts keep the desktop's face; every glyph it lacks (all of
  // Chinese on a bare system) comes from Noto CJK. Under Chinese the CJK
  // face leads, so that both scripts share one design.
  const QString cjk = QStringLiteral("Noto Sans CJK SC");
  QStringList families;
  if (base::uiLanguage() == base::kLangEnglish) families = {desktopFamily(), cjk};
  else families = {cjk, desktopFamily()};
  font.setFamilies(families);
  if (font.pointSize() < 9) font.setPointSize(9);
  app.setFont(font);

  QPalette palette = app.palette();
  palette.setColor(QPalette::Window, kPanelColor);
  palette.setColor(QPalette::Button, kPanelColor);
  app.setPalette(palette);
  app.setWindowIcon(icon(128));
}

bool hasImage(int number) {
  const QString path = imagePath(number);
  return !path.isEmpty() && QFile::exists(path);
}

QPixmap image(int number, QSize size, qreal pixelRatio) {
  const qreal dpr = pixelRatio > 0 ? pixelRatio : qApp ? qApp->devicePixelRatio() : 1.0;
  // The tree draws its images (and badges) at every paint: each is
  // rendered once per size and ratio.
  const QString key =
      QStringLiteral("vodude2r-image-%1-%2x%3@%4").arg(number).arg(size.width()).arg(size.height()).arg(dpr);
  QPixmap pixmap;
  if (QPixmapCache::find(key, &pixmap)) return pixmap;
  if (!hasImage(number)) return {};
  QSvgRenderer renderer(imagePath(number));
  if (!renderer.isValid()) return {};
  pixmap = QPixmap(size * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  }
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

QIcon icon(int number) {
  if (!hasImage(number)) return {};
  return QIcon(imagePath(number));
}

QString buttonText(int id) {
  switch (id) {
    case jobs::mb::kIdOk: return tr2(u"OK", u"确定");
    case jobs::mb::kIdCancel: return tr2(u"Cancel", u"取消");
    case jobs::mb::kIdAbort: return tr2(u"&Abort", u"中止(&A)");
    case jobs::mb::kIdRetry: return tr2(u"&Retry", u"重试(&R)");
    case jobs::mb::kIdIgnore: return tr2(u"&Ignore", u"忽略(&I)");
    case jobs::mb::kIdYes: return tr2(u"&Yes", u"是(&Y)");
    case jobs::mb::kIdNo: return tr2(u"&No", u"否(&N)");
    case jobs::mb::kIdTryAgain: return tr2(u"&Try Again", u"重试(&T)");
    case jobs::mb::kIdContinue: return tr2(u"&Continue", u"继续(&C)");
    default: return {};
  }
}

int messageBox(QWidget* parent, const QString& message, unsigned flags, const QString& caption) {
  QMessageBox box(parent);
  box.setObjectName(QStringLiteral("messageBox"));
  box.setWindowTitle(caption.isEmpty() ? appTitle() : caption);
  // A long list (conflicts of a whole group, many clocks) would run off the
  // screen: its head is shown, all of it under Show Details.
  constexpr int kShownLines = 16;
  const QStringList lines = message.split(QLatin1Char('\n'));
  if (lines.size() > kShownLines + 4) {
    box.setText(lines.mid(0, kShownLines).join(QLatin1Char('\n')) + QLatin1Char('\n') +
                tr2(u"... and %1 more lines (Show Details...).", u"……以及另外 %1 行（显示详细信息...）。")
                    .arg(lines.size() - kShownLines));
    box.setDetailedText(message);
  } else {
    box.setText(message);
  }
  switch (flags & jobs::mb::kIconMask) {
    case jobs::mb::kIconError: box.setIcon(QMessageBox::Critical); break;
    case jobs::mb::kIconQuestion: box.setIcon(QMessageBox::Question); break;
    case jobs::mb::kIconWarning: box.setIcon(QMessageBox::Warning); break;
    case jobs::mb::kIconInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  const jobs::mb::Buttons buttons = jobs::mb::buttonsOf(flags);
  std::map<QAbstractButton*, int> codes;
  QPushButton* cancel = nullptr;
  QPushButton* no = nullptr;
  for (int i = 0; i < buttons.count; ++i) {
    const int id = buttons.ids[i];
    const auto role = id == jobs::mb::kIdCancel ? QMessageBox::RejectRole : QMessageBox::ActionRole;
    QPushButton* button = box.addButton(buttonText(id), role);
    button->setObjectName(QStringLiteral("button%1").arg(id));
    codes[button] = id;
    if (id == jobs::mb::kIdCancel) cancel = button;
    if (id == jobs::mb::kIdNo) no = button;
  }
  int defaultIndex = static_cast<int>((flags & jobs::mb::kDefButtonMask) >> 8);
  if (defaultIndex >= buttons.count) defaultIndex = 0;
  for (const auto& [button, id] : codes)
    if (id == buttons.ids[defaultIndex]) box.setDefaultButton(static_cast<QPushButton*>(button));
  // Escape answers Cancel where the box has it, No in a Yes/No question,
  // OK where OK is the only button; otherwise only a button ends the box.
  if (cancel != nullptr) box.setEscapeButton(cancel);
  else if (no != nullptr) box.setEscapeButton(no);  // a Yes/No question: Escape is the cautious No
  else if (buttons.count == 1) box.setEscapeButton(codes.begin()->first);
  box.exec();
  const auto it = codes.find(box.clickedButton());
  if (it != codes.end()) return it->second;
  for (int cautious : {jobs::mb::kIdCancel, jobs::mb::kIdAbort, jobs::mb::kIdNo})
    for (int i = 0; i < buttons.count; ++i)
      if (buttons.ids[i] == cautious) return cautious;
  return jobs::mb::kIdOk;
}

}  // namespace ui
