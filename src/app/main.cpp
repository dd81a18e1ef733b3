// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "app/gui.h"
#include "app/startup.h"
#include "base/exceptions.h"
#include "base/utf.h"
#include "config/elevated_apply.h"
#include "vodude2r_version.h"

int main(int argc, char** argv) {
  // Answered before the single-instance hand-over, which would otherwise
  // forward it to a running manager.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("vodude2r %s\n", VODUDE2R_VERSION);
    return 0;
  }
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(base::fromUtf8(argv[i]));

  app::StartupHooks hooks;
  hooks.runApplyMode = [](const std::u16string& pipeName) { return static_cast<int>(config::runApplyMode(pipeName)); };
  // Without a display the program still serves the single-instance requests.
  hooks.runMainWindow = app::hasDisplay() ? app::runMainWindow : app::runWindowless;
  hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  try {
    return app::runStartup(args, hooks);
  } catch (const base::Exception& e) {
    // A service that cannot be set up (the runtime folder, the request
    // socket) ends the start with its diagnostic.
    // An empty message was reported already (the window's start failures).
    if (!e.message().empty()) std::fprintf(stderr, "vodude2r: %s\n", base::toUtf8(e.message()).c_str());
    return 1;
  }
}
