// SPDX-License-Identifier: GPL-3.0-or-later
// The shared look of every window: colours and sizes, the user-interface
// font, the program's images and the dialog texts in both languages.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <string>

class QApplication;
class QWidget;

namespace ui {

// Colours and sizes.
inline const QColor kPanelColor{246, 246, 246};
inline const QColor kSecondLineColor{0x60, 0x60, 0x60};
inline const QColor kHoverColor{0x5B, 0x86, 0xCA};
inline const QColor kSelectedFocusColor{0x5F, 0xB3, 0x54};
inline const QColor kSelectedColor{0x83, 0x83, 0x83};
constexpr int kFrameMargin = 10;
constexpr int kPanelRadius = 10;
// The badge of a tree item (and the detail line) whose clock, or a clock
// under it, needs attention.
constexpr int kAttentionImage = 240;

// Text conversions at the Qt boundary (no loss: both are UTF-16).
inline QString qs(const std::u16string& text) { return QString::fromStdU16String(text); }
inline std::u16string u16(const QString& text) { return text.toStdU16String(); }

// A tooltip that shows text as it is, line by line: names and messages
// that look like markup are not read as markup.
QString plainTip(const QString& text);

// A numbered text of the string table in the user-interface language.
QString text(std::uint32_t id);
// A text of a dialog's own layout (labels, captions), which the string
// table does not hold: the English or the Simplified Chinese form by the
// user-interface language.
QString tr2(const char16_t* english, const char16_t* chinese);
// The application title (text 57344).
QString appTitle();

// Sets the application font (the desktop's UI font with the CJK font
// behind it, so Chinese texts never show boxes), the palette and the
// style sheet of the themed controls. Call once after QApplication exists.
void applyTheme(QApplication& app);
// The user-interface font at a given point size (0: the default size).
QFont uiFont(int pointSize = 0);

// The program's image with that number, drawn at the size asked for and
// the device pixel ratio (0: the application's); a null pixmap when the
// number has no image (windows show themselves without it).
QPixmap image(int number, QSize size, qreal pixelRatio = 0);
QIcon icon(int number);
bool hasImage(int number);

}  // namespace ui
