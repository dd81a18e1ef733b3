#include "app/gui.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>

#include "base/texts.h"
#include "config/elevated_apply.h"
#include "config/store.h"
#include "platform/signals.h"
#include "ui/main_window.h"
#include "ui/theme.h"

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

}  // namespace

bool hasDisplay() { return nonEmpty("DISPLAY") || nonEmpty("WAYLAND_DISPLAY") || nonEmpty("QT_QPA_PLATFORM"); }

void runMainWindow(platform::InstanceBlock& block, const platform::InstanceNames& names) {
  platform::installStopSignals();
  static int argc = 1;
  static char name[] = "vodude2r";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);  // closing the window only hides it
  ui::applyTheme(app);

  platform::RegistryFile store(platform::RegistryFile::defaultPath());
  config::Configuration cfg;
  config::load(store, cfg);
  refreshAutoStart(store, cfg);

  ui::MainWindow window(store, cfg);
  platform::InstanceListener listener(names);
  QSocketNotifier requests(listener.fd(), QSocketNotifier::Read);
  QObject::connect(&requests, &QSocketNotifier::activated, &window, [&] {
    while (const auto request = listener.next(0)) {
      if (*request == platform::InstanceRequest::Quit) window.exitProgram();
      else window.showFromBackground();
    }
  });
  // SIGINT and SIGTERM end the program as Exit does.
  QTimer stopCheck;
  QObject::connect(&stopCheck, &QTimer::timeout, &window, [&] {
    if (platform::stopRequested()) window.exitProgram();
  });
  stopCheck.start(200);
  window.show();
  block.publishWindow(listener.token());
  app.exec();
  window.content()->cancelJob();
}

}  // namespace app
