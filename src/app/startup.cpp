// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/startup.h"

#include <cstdio>
#include <thread>

#include "app/command_line.h"
#include "base/texts.h"
#include "base/utf.h"
#include "platform/paths.h"
#include "platform/signals.h"

namespace app {

int runStartup(const std::vector<std::u16string>& args, const StartupHooks& hooks) {
  base::setUiLanguageFromEnvironment();
  const VodudE2rCommandLine line = parseCommandLine(args);
  // Apply mode returns here, before any instance claim, so an apply process runs beside a running
  // manager instead of being handed over to it.
  if (line.applyMode) return hooks.runApplyMode(line.pipeName);

  const platform::InstanceNames names = platform::InstanceNames::fromEnvironment();
  const std::u16string exePath = base::fromUtf8(platform::executablePath().native());
  std::unique_ptr<platform::InstanceBlock> block;
  // claimInstance fills block when it answers Proceed; Exit ends this copy with 0, and any other
  // answer is tried again after hooks.sleep's 100 ms.
  for (;;) {
    const platform::ClaimResult r = platform::claimInstance(block, names, exePath);
    if (r == platform::ClaimResult::Exit) return 0;
    if (r == platform::ClaimResult::Proceed) break;
    hooks.sleep(std::chrono::milliseconds(100));
  }
  hooks.runMainWindow(*block, names);
  return 0;
}

void runWindowless(platform::InstanceBlock& block, const platform::InstanceNames& names) {
  platform::installStopSignals();
  platform::InstanceListener listener(names);
  block.publishWindow(listener.token());
  std::fprintf(stderr, "vodude2r: running in the background\n");
  // The stop flag is tested after each return of next, so SIGINT or SIGTERM end the loop even
  // while no request comes; an empty result just goes round again.
  while (!platform::stopRequested()) {
    const auto request = listener.next(200);
    if (!request) continue;
    if (*request == platform::InstanceRequest::Quit) {
      std::fprintf(stderr, "vodude2r: quit requested by another copy\n");
      break;
    }
    std::fprintf(stderr, "vodude2r: activation requested\n");
  }
}

}  // namespace app
