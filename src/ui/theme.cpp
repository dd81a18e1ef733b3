// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmapCache>
#include <QPushButton>
#include <QSvgRenderer>
#include <map>

#include "base/texts.h"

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

}  // namespace ui
