// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <utility>

#include "ui/theme.h"

namespace ui {

namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";
// A service started on demand by the bus may take a moment to answer.
constexpr int kCallTimeoutMs = 5000;
// A service may start after the program (a desktop session's daemon).
constexpr qint64 kAskAgainMs = 600000;

// Builds a method call to the notification service's object path and interface; both the
// capability query and each notification are made from it.
QDBusMessage call(const char* method) {
  return QDBusMessage::createMethodCall(QLatin1String(DesktopNotifier::kService), QLatin1String(DesktopNotifier::kPath),
                                        QLatin1String(kInterface), QLatin1String(method));
}

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent, Show fallback) : QObject(parent), fallback_(std::move(fallback)) {}

void DesktopNotifier::show(const QString& title, const QString& text) {
  const Pending note{title, text};
  // Ten minutes after the service last failed to answer, the state goes back to unknown, so this
  // note waits in the queue and the service is asked again.
  if (state_ == State::kAbsent && absent_.hasExpired(kAskAgainMs)) state_ = State::kUnknown;
  switch (state_) {
    case State::kAbsent:
      fallBack(note);
      return;
    case State::kUnknown:
      // The first note after the state becomes unknown starts the query; notes arriving while it
      // runs only join the queue below.
      waiting_.push_back(note);
      askCapabilities();
      return;
    case State::kAsking:
      waiting_.push_back(note);
      return;
    case State::kPlain:
    case State::kMarkup:
      send(note);
      return;
  }
}

void DesktopNotifier::askCapabilities() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // Without a session bus, no query is sent: the state becomes absent at once, the timer starts,
  // and every queued note goes to the fallback in order.
  if (!bus.isConnected()) {
    state_ = State::kAbsent;
    absent_.start();
    for (const Pending& note : std::exchange(waiting_, {})) fallBack(note);
    return;
  }
  state_ = State::kAsking;
  // The watcher is parented to this notifier and deleted later from its own finished handler.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call("GetCapabilities"), kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    const QDBusPendingReply<QStringList> reply = *done;
    if (reply.isError()) {
      state_ = State::kAbsent;
      absent_.start();
    } else {
      // A server that lists "body-markup" reads markup in the body, so send() escapes the text for
      // it.
      state_ = reply.value().contains(QStringLiteral("body-markup")) ? State::kMarkup : State::kPlain;
    }
    // std::exchange empties the queue before the loop, and the state just set decides, for every
    // queued note in arrival order, whether it is sent or falls back.
    for (const Pending& note : std::exchange(waiting_, {})) state_ == State::kAbsent ? fallBack(note) : send(note);
  });
}

void DesktopNotifier::send(const Pending& note) {
  QDBusMessage message = call("Notify");
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vodude2r"));
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(1)));  // normal
  // The body may be read as markup; the summary never is.
  const QString body = state_ == State::kMarkup ? note.text.toHtmlEscaped() : note.text;
  // Notify arguments in the freedesktop order: application name, replaces id 0 (a new
  // notification), icon name, summary, body, no actions, hints, and an expiry of -1 (the server's
  // default).
  message << appTitle() << 0u << QStringLiteral("vodude2r") << note.title << body << QStringList() << hints
          << static_cast<qint32>(-1);
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, note](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    // A failed notification goes to the fallback, but the state stays as it was, so later notes
    // are still offered to the service.
    if (done->isError()) fallBack(note);
  });
}

void DesktopNotifier::fallBack(const Pending& note) {
  if (fallback_) fallback_(note.title, note.text);
}

}  // namespace ui
