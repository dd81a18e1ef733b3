// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/connect_path.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "device/cache.h"
#include "platform/files.h"

namespace operations {
namespace {

// The loader reads one byte more than this, so a longer file can be told apart and is treated as
// damaged.
constexpr std::size_t kMaxFileBytes = 4096;  // a record is well under 200 bytes

// Inverse of connectPathName. An unknown name gives nothing, which makes parsePathRecord reject
// the whole text.
std::optional<ConnectPath> pathFromName(std::string_view name) {
  for (const ConnectPath p : {ConnectPath::kDirectUdp, ConnectPath::kTcp, ConnectPath::kRelay}) {
    if (name == connectPathName(p)) return p;
  }
  return std::nullopt;
}

template <typename T>
bool parseNumber(std::string_view text, T& out) {
  // from_chars would report an error on empty text anyway; the early return just makes that
  // explicit.
  if (text.empty()) return false;
  // Range overflow and a leading sign on an unsigned type both leave a non-zero errc. The end
  // check also rejects trailing text, so "12x" fails.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

const char* connectPathName(ConnectPath path) {
  switch (path) {
    case ConnectPath::kDirectUdp: return "direct-udp";
    case ConnectPath::kTcp: return "tcp";
    case ConnectPath::kRelay: return "relay";
  }
  // Reached only for a value outside the enum, which is then named as direct UDP.
  return "direct-udp";
}

ConnectOrder chooseOrder(const std::optional<PathRecord>& last, std::int64_t now, std::string_view server) {
  if (!last || last->path != ConnectPath::kRelay) return ConnectOrder::kDirectFirst;
  // Learnt with another server: that server's network says nothing about this one.
  if (last->server != server) return ConnectOrder::kDirectFirst;
  // A success "in the future" means the system time moved back: not trusted.
  const std::int64_t age = now - last->when;
  if (age < 0 || age > kRelayMemorySeconds) return ConnectOrder::kDirectFirst;
  // With kUsualOrderEvery at 10, stored counts 0 to 8 start with the relay. At 9, 9 + 1 >= 10, so
  // the usual order runs, and nextRecord then resets the count to 0.
  if (last->relayFirstRuns + 1 >= kUsualOrderEvery) return ConnectOrder::kDirectFirst;
  return ConnectOrder::kRelayFirst;
}

PathRecord nextRecord(const std::optional<PathRecord>& last, ConnectOrder order, bool fellBack, ConnectPath path,
                      std::int64_t now, std::uint32_t tookMs, std::string_view server) {
  PathRecord record;
  record.path = path;
  record.when = now;
  record.tookMs = tookMs;
  record.server = std::string(server);
  // Only a connection that the relay-first start carried counts towards the
  // next run in the usual order; any run of the usual order starts afresh.
  const bool relayFirstCarried = order == ConnectOrder::kRelayFirst && !fellBack;
  // Example: the last record has 3 runs and relay-first connected, giving 4. A fallback or a
  // direct-first run gives 0. With no last record, a relay-first success gives 1.
  record.relayFirstRuns = relayFirstCarried ? (last ? last->relayFirstRuns : 0) + 1 : 0;
  return record;
}

std::string formatPathRecord(const PathRecord& record) {
  std::string text;
  // One key=value line per field, each ending in a newline; parsePathRecord accepts the lines in
  // any order.
  text += "path=" + std::string(connectPathName(record.path)) + "\n";
  text += "when=" + std::to_string(record.when) + "\n";
  text += "took-ms=" + std::to_string(record.tookMs) + "\n";
  text += "server=" + record.server + "\n";
  text += "relay-first-runs=" + std::to_string(record.relayFirstRuns) + "\n";
  return text;
}

std::optional<PathRecord> parsePathRecord(std::string_view text) {
  PathRecord record;
  // One bit per key records which keys were seen; kAll is all five bits.
  enum : unsigned { kPath = 1, kWhen = 2, kTook = 4, kServer = 8, kRuns = 16, kAll = 31 };
  unsigned seen = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Every line ends with a newline: a cut-off last line is damage.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t eq = line.find('=');
    // A line without '=' makes the whole text damaged. The value is everything after the first
    // '=', so later '=' signs stay in it.
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    unsigned bit = 0;
    bool ok = false;
    if (key == "path") {
      bit = kPath;
      const auto path = pathFromName(value);
      ok = path.has_value();
      if (ok) record.path = *path;
    } else if (key == "when") {
      bit = kWhen;
      ok = parseNumber(value, record.when);
    } else if (key == "took-ms") {
      bit = kTook;
      ok = parseNumber(value, record.tookMs);
    } else if (key == "server") {
      bit = kServer;
      record.server = std::string(value);
      ok = true;
    } else if (key == "relay-first-runs") {
      bit = kRuns;
      ok = parseNumber(value, record.relayFirstRuns);
    }
    // An unknown key leaves ok false, and a repeated key finds its bit already set; both reject
    // the record.
    if (!ok || (seen & bit) != 0) return std::nullopt;
    seen |= bit;
  }
  // A missing key rejects the record; empty text sets no bits and also gives nothing.
  if (seen != kAll) return std::nullopt;
  return record;
}

std::filesystem::path connectPathFile(std::uint64_t uniqueId) {
  const std::filesystem::path cache = clockCacheFile(uniqueId);
  // The empty path is passed on, so loadPathRecord gives nothing and savePathRecord gives false.
  if (cache.empty()) return {};
  return cache.parent_path() / "connect-path";
}

std::optional<PathRecord> loadPathRecord(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(kMaxFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  // More than kMaxFileBytes bytes read means the file is too long for a record.
  if (got > kMaxFileBytes) return std::nullopt;
  text.resize(got);
  return parsePathRecord(text);
}

bool savePathRecord(const std::filesystem::path& file, const PathRecord& record) {
  if (file.empty()) return false;
  // A server text that would break the line format is not remembered.
  if (record.server.find('\n') != std::string::npos) return false;
  try {
    // Written with owner-only permissions; any exception from the write becomes a false return.
    platform::writeFileAtomically(file, formatPathRecord(record), 0600);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace operations
