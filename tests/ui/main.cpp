// SPDX-License-Identifier: GPL-3.0-or-later
// The widget tests run in one QApplication on the main thread, headless
// unless a display platform is asked for.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "base/texts.h"
#include "ui/theme.h"

namespace {
// The headless platform warns about every window it cannot size; the
// warning says nothing about the program.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints"))) return;
  qt_message_output(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(quietHandler);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  base::setUiLanguage(base::kLangEnglish);
  QApplication app(argc, argv);
  ui::applyTheme(app);
  return RUN_ALL_TESTS();
}
