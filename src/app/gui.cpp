// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/elevated_apply.h"
#include "config/store.h"
#include "platform/signals.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "ui/window_state.h"

namespace app {

namespace {

bool nonEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The installed copy and the login entry follow the setting; without the
// rights to write them the elevated apply is tried once, and a refusal or
// any failure leaves the program running as it is.
void refreshAutoStart(platform::RegistryFile& store, config::Configuration& cfg) {
  if (!cfg.auto_start) return;
  try {
    config::applyAutoStart(cfg, cfg);
  } catch (...) {
    try {
      const config::Configuration same = cfg;
      config::applyElevated(store, cfg, same, same);
    } catch (...) {
    }
  }
}

// Once the program has been asked to end, it ends within a few seconds
// whatever it is waiting for; workbooks and the store are only ever
// replaced whole, so nothing is left half-written.
void boundTheEnding() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::_Exit(0);
  }).detach();
}

// A failure before the window exists goes to standard error and to a
// message box; the start then ends with an exception that says nothing more.
[[noreturn]] void failStart(const std::u16string& message) {
  std::fprintf(stderr, "vodude2r: %s\n", base::toUtf8(message).c_str());
  std::fflush(stderr);
  QMessageBox::critical(nullptr, ui::appTitle(), QString::fromStdU16String(message));
  throw base::Exception();
}

}  // namespace

bool hasDisplay() { return nonEmpty("DISPLAY") || nonEmpty("WAYLAND_DISPLAY") || nonEmpty("QT_QPA_PLATFORM"); }

void runMainWindow(platform::InstanceBlock& block, const platform::InstanceNames& names) {
  platform::installStopSignals();
  static int argc = 1;
  static char name[] = "vodude2r";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);  // closing the window only hides it
  // Docks and task bars find the window's launcher and icon by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("vodude2r"));
  ui::applyTheme(app);
  // Qt's own dialogs (the file dialogs) speak the program's language when
  // Qt's translations are installed; without them they stay in English.
  QTranslator qtTexts;
  if (base::uiLanguage() != base::kLangEnglish &&
      qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(&qtTexts);

  platform::RegistryFile store(platform::RegistryFile::defaultPath());
  config::Configuration cfg;
  std::int32_t loaded = 0;
  try {
    loaded = config::load(store, cfg);
  } catch (const base::Exception& e) {
    failStart(e.message());
  } catch (const std::exception& e) {
    failStart(base::fromUtf8(e.what()));
  }
  // No store yet is a first start; a store that is there but cannot be read
  // ends the start, rather than running on defaults that a later save would
  // write over the user's organization.
  if (loaded != 0 && loaded != ENOENT) {
    const std::u16string message = base::Format(
        ui::tr2(u"The settings store \"{0}\" cannot be read ({1}). The program ends without changing it.",
                u"无法读取设置存储“{0}”（{1}）。程序将退出，不会更改它。")
            .toStdU16String(),
        base::fromUtf8(store.path().string()), base::fromUtf8(std::generic_category().message(loaded)));
    failStart(message);
  }
  refreshAutoStart(store, cfg);

  ui::MainWindow window(store, cfg);
  window.rememberPlaceIn(ui::windowStatePath());
  window.onExiting = boundTheEnding;
  platform::InstanceListener listener(names);
  QSocketNotifier requests(listener.fd(), QSocketNotifier::Read);
  QObject::connect(&requests, &QSocketNotifier::activated, &window, [&] {
    while (const auto request = listener.next(0)) {
      if (*request == platform::InstanceRequest::Quit) window.exitProgram();
      else window.showFromBackground();
    }
  });
  // The desktop session ends: end with it, as Exit does.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&](QSessionManager&) { window.exitProgram(); });
  // SIGINT and SIGTERM end the program as Exit does.
  QTimer stopCheck;
  QObject::connect(&stopCheck, &QTimer::timeout, &window, [&] {
    if (platform::stopRequested()) window.exitProgram();
  });
  stopCheck.start(200);
  window.showAsLeft();
  block.publishWindow(listener.token());
  app.exec();
  window.content()->cancelJob();
}

}  // namespace app
