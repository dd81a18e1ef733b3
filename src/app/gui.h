// SPDX-License-Identifier: GPL-3.0-or-later
// The manager with its window: used when the session has a display.
#pragma once

#include "platform/instance.h"

namespace app {

// True when a window can be shown (an X or Wayland display, or a Qt
// platform chosen explicitly).
bool hasDisplay();

// Loads the configuration, refreshes the auto-start installation, shows the
// main window and serves activation and quit requests of later copies until
// the user chooses Exit, a quit request arrives, or SIGINT/SIGTERM.
void runMainWindow(platform::InstanceBlock& block, const platform::InstanceNames& names);

}  // namespace app
