// SPDX-License-Identifier: GPL-3.0-or-later
// Tells the user something while the window may be hidden: a notification
// of the desktop's notification service (org.freedesktop.Notifications on
// the session bus), or, where no such service answers, the fallback (the
// tray icon's balloon).
//
// The service is asked for its capabilities before the first notification;
// until it has answered, notifications wait in order. While no service
// answers (asked again after ten minutes), and on an error of a
// notification, notifications go to the fallback. Texts go out as plain text: a server that
// reads markup in the body gets them escaped.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace ui {

class DesktopNotifier : public QObject {
 public:
  using Show = std::function<void(const QString& title, const QString& text)>;

  // fallback: shows a notification when the service cannot (may be empty:
  // nothing is shown then).
  explicit DesktopNotifier(QObject* parent, Show fallback);

  void show(const QString& title, const QString& text);

  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";

 private:
  enum class State { kUnknown, kAsking, kPlain, kMarkup, kAbsent };
  struct Pending {
    QString title, text;
  };
  void askCapabilities();
  void send(const Pending& note);
  void fallBack(const Pending& note);

  Show fallback_;
  State state_ = State::kUnknown;
  QElapsedTimer absent_;  // since the service last failed to answer
  std::vector<Pending> waiting_;
};

}  // namespace ui
