// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's place between starts: its normal (not maximized) size
// and position, whether it was maximized, and the sizes of its split bar.
// Kept per user in $XDG_CONFIG_HOME/vodude2r/window-state, a few
// "key=value" lines replaced whole on every save. A file that is missing
// or damaged in any way is ignored: the window then takes its designed size.
#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <filesystem>
#include <optional>

namespace ui {

struct WindowState {
  QRect normal;  // the client area in screen coordinates, frame excluded
  bool maximized = false;
  QList<int> splitter;  // empty: none kept

  bool operator==(const WindowState&) const = default;
};

// $XDG_CONFIG_HOME/vodude2r/window-state; empty when there is no
// configuration folder.
std::filesystem::path windowStatePath();

// Nothing when the file is missing, unreadable or damaged.
std::optional<WindowState> loadWindowState(const std::filesystem::path& path);
// Writes the file atomically (mode 0600), creating the folder. Raises
// base::Win32Exception.
void saveWindowState(const std::filesystem::path& path, const WindowState& state);

// Where the window goes on this start. `screens` are the available areas
// of the screens there are now (the primary first), `frame` what the
// window manager adds around the client area. The place is kept where the
// whole framed window fits the screen it lands on (the one it overlaps
// most); otherwise it is moved in and shrunk to fit (never below
// `minimum`). On no screen at all the position is dropped (the window
// manager places the window) and the size fits the primary screen.
struct Placement {
  QSize size;
  std::optional<QPoint> position;
};
Placement placeWindow(const WindowState& state, const QList<QRect>& screens, QSize minimum, QMargins frame);

// The client area `client` moved and shrunk so that with its frame it lies
// within `area` (a screen's available area); unchanged where it does.
QRect fitWithin(const QRect& client, const QMargins& frame, const QRect& area, QSize minimum);

}  // namespace ui
