// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop notifications without a notification service: each one goes
// to the fallback (the tray's balloon in the window), in order. The D-Bus
// path itself is exercised by the end-to-end scenarios, against a stand-in
// service on their session bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <cstdlib>

#include "config/support.h"
#include "ui/desktop_notifier.h"

namespace {

TEST(DesktopNotifier, WithoutASessionBusEveryNotificationGoesToTheFallback) {
  config_testing::IsolatedEnvironment env;
  // No bus answers here; the session bus is taken from this at its first use.
  const std::string nowhere = "unix:path=" + (env.root() / "no-bus").string();
  setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
  if (QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "a session bus was connected before";
  std::vector<std::pair<QString, QString>> shown;
  ui::DesktopNotifier notifier(nullptr, [&](const QString& title, const QString& text) { shown.emplace_back(title, text); });
  notifier.show("Front door", "Nearly full: users 95 %.");
  notifier.show("<b>Gate</b>", "Offline for 2 d.");
  QApplication::processEvents();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], std::pair(QString("Front door"), QString("Nearly full: users 95 %.")));
  EXPECT_EQ(shown[1].first, "<b>Gate</b>") << "the fallback gets the text as it is";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
