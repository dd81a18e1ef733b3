// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the widget tests: answering the message boxes a dialog opens
// (recording what they said) and finding widgets by object name.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

#include "jobs/message_box.h"
#include "ui/message_box.h"

namespace ui_testing {

struct BoxSeen {
  QString caption;
  QString text;
  QMessageBox::Icon icon;
};

// Answers every message box that opens while it lives with the scripted
// button codes, in order (Cancel-like "close" when the script runs out), and
// records them. A box can be left open (kLeaveOpen) until answerOpen().
class BoxAnswerer {
 public:
  static constexpr int kLeaveOpen = -1;

  explicit BoxAnswerer(std::deque<int> answers = {}) : answers_(std::move(answers)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
  }
  void add(int answer) { answers_.push_back(answer); }

  const std::vector<BoxSeen>& seen() const { return seen_; }
  QStringList texts() const {
    QStringList out;
    for (const auto& box : seen_) out << box.text;
    return out;
  }
  ui::MessageBox* openBox() const { return open_; }
  void answerOpen(int code) {
    if (open_ != nullptr) click(open_, code);
    open_ = nullptr;
  }

 private:
  void poll() {
    auto* box = dynamic_cast<ui::MessageBox*>(QApplication::activeModalWidget());
    // Boxes live on the stack: a new one may have the address of the last,
    // so the mark is kept on the box itself.
    if (box == nullptr || !box->isVisible() || box->property("seenByTest").toBool()) return;
    box->setProperty("seenByTest", true);
    seen_.push_back({box->windowTitle(), box->text(), box->icon()});
    const int answer = answers_.empty() ? 0 : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
    if (answer == kLeaveOpen) {
      open_ = box;
      return;
    }
    if (answer == 0) box->reject();
    else click(box, answer);
  }
  static void click(ui::MessageBox* box, int code) {
    auto* button = box->findChild<QPushButton*>(QStringLiteral("button%1").arg(code));
    if (button != nullptr) button->click();
    else box->reject();
  }

  std::deque<int> answers_;
  std::vector<BoxSeen> seen_;
  ui::MessageBox* open_ = nullptr;
  QTimer timer_;
};

template <class T>
T* find(QWidget* root, const char* name) {
  T* widget = root->findChild<T*>(QLatin1String(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// Runs the event loop until pred holds or the time is up.
inline bool waitUntil(const std::function<bool()>& pred, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Clicks OK with the dialog's loop running (as exec would), so that boxes
// opened by OK are answered.
inline void clickOk(QWidget* dialog) {
  auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("okButton"));
  ASSERT_NE(ok, nullptr);
  ok->click();
}

}  // namespace ui_testing
