// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's place between starts: its normal (not maximized) size
// and position, whether it was maximized, and the sizes of its split bar.
// Kept per user in $XDG_CONFIG_HOME/vodude2r/window-state, a few
// "key=value" lines replaced whole on every save. A file that is missing
// or damaged in any way is ignored: the window then takes its designed size.
#pragma once

#include <QList>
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
// of the screens there are now. The size is bounded by `minimum` and by the
// largest screen; a position whose title bar would not be on any screen is
// dropped (the result's position is then invalid: the window manager
// places the window).
struct Placement {
  QSize size;
  std::optional<QPoint> position;
};
Placement placeWindow(const WindowState& state, const QList<QRect>& screens, QSize minimum);

}  // namespace ui
