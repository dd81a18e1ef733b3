// SPDX-License-Identifier: GPL-3.0-or-later
// The clock simulator's command line: which clocks to simulate, where their
// state files live and which stand-in server to register them with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clock-sim/clock.h"
#include "clock_net.h"

namespace clocksim {

struct ClockDefinition {
  ClockOptions options;
  // Generates the clock when its state file does not exist yet.
  std::optional<SeedOptions> seed;
  // Lets the manager's reliable-UDP handshake run into nothing, so only the
  // server's relay reaches the clock (as behind a strict NAT).
  bool relayOnly = false;
  // A poor link on the direct path: datagrams lost and delayed each way.
  clock_net::Impairment impairment;
};

struct CommandLine {
  std::string serverHost = "127.0.0.1";  // dotted-decimal IPv4
  std::uint16_t clockPort = 4002;        // the server's port for clocks
  std::filesystem::path stateDir = "clock-sim-state";
  std::vector<ClockDefinition> clocks;
  bool createOnly = false;
  bool help = false;
};

// Raises std::invalid_argument with a message for the user.
CommandLine parseCommandLine(const std::vector<std::string>& args, const device::LocalTime& today);
// One --clock value: comma-separated key=value items (see the README).
ClockDefinition parseClockDefinition(const std::string& definition, const device::LocalTime& today);

// "HHHHHHHH-HHHHHHHH", high half first.
std::string uniqueIdText(std::uint64_t id);
std::optional<std::uint64_t> parseUniqueId(const std::string& text);

// The state file of a clock in the state folder.
std::filesystem::path stateFile(const std::filesystem::path& dir, std::uint64_t uniqueId);

extern const char* const kUsage;

}  // namespace clocksim
