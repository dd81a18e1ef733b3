// SPDX-License-Identifier: GPL-3.0-or-later
// What the connecting step remembers per clock: the path of the last
// successful connection (direct UDP, TCP, relay), when, how long it took and
// through which P2P server. A clock that only the relay reaches then starts
// with the relay at once instead of waiting 15 s for a direct attempt that
// cannot work; now and then the usual order runs again so that a network
// that changed is noticed.
//
// The memory only reorders the attempts: what is sent to the server and the
// clock stays the same. A missing or damaged memory file means "nothing
// remembered", never an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace operations {

enum class ConnectPath { kDirectUdp, kTcp, kRelay };

// The path's name in the memory file and the health facts' JSON:
// "direct-udp", "tcp", "relay".
const char* connectPathName(ConnectPath path);

// In which order the connecting step tries the paths.
enum class ConnectOrder {
  kDirectFirst,  // direct UDP, the relay after 15 s
  kRelayFirst,   // the relay at once; the usual order if it does not connect
};

struct PathRecord {
  ConnectPath path = ConnectPath::kDirectUdp;
  std::int64_t when = 0;  // seconds since the epoch (UTC) of the success
  std::uint32_t tookMs = 0;
  std::string server;  // "host:port" of the P2P server the path was learnt with
  // Connections that started with the relay since the usual order last ran.
  std::uint32_t relayFirstRuns = 0;

  bool operator==(const PathRecord&) const = default;
};

// A relay success older than this no longer skips the direct attempt.
constexpr std::int64_t kRelayMemorySeconds = 30 * 24 * 60 * 60;
// Every this many connections of a clock remembered as relay-only, one runs
// in the usual order.
constexpr std::uint32_t kUsualOrderEvery = 10;

// The order for the next connection to a clock through `server` at `now`.
ConnectOrder chooseOrder(const std::optional<PathRecord>& last, std::int64_t now, std::string_view server);

// What to remember after connecting through `path` in `order`; `fellBack`:
// the relay-first attempt did not connect and the usual order ran after it.
PathRecord nextRecord(const std::optional<PathRecord>& last, ConnectOrder order, bool fellBack, ConnectPath path,
                      std::int64_t now, std::uint32_t tookMs, std::string_view server);

// The file's text, and back; nothing for a text that is not a whole record.
std::string formatPathRecord(const PathRecord& record);
std::optional<PathRecord> parsePathRecord(std::string_view text);

// The memory file in the clock's cache folder; empty when there is no cache
// folder to be had.
std::filesystem::path connectPathFile(std::uint64_t uniqueId);

// Nothing when the file is missing, unreadable or damaged.
std::optional<PathRecord> loadPathRecord(const std::filesystem::path& file);
// Atomic, private to the user; false when it could not be written (the next
// connection then simply remembers less).
bool savePathRecord(const std::filesystem::path& file, const PathRecord& record);

}  // namespace operations
