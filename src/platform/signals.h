// SPDX-License-Identifier: GPL-3.0-or-later
// Orderly shutdown on SIGINT and SIGTERM for the windowless front ends.
#pragma once

namespace platform {

// Installs handlers that only record the request; returns at once.
void installStopSignals();

// True once SIGINT or SIGTERM has arrived.
bool stopRequested();

}  // namespace platform
