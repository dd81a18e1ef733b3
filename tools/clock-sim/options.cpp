// SPDX-License-Identifier: GPL-3.0-or-later
#include "clock-sim/options.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace clocksim {

// Printed for --help and after every command-line error; the values in parentheses are the
// defaults.
const char* const kUsage =
    "usage: clock-sim [--server ADDRESS] [--clock-port N] [--state-dir DIR] --clock CLOCK [--clock CLOCK ...]\n"
    "       clock-sim --create-only [--state-dir DIR] --clock CLOCK ...\n"
    "  --server ADDRESS       the stand-in P2P server's IPv4 address (127.0.0.1)\n"
    "  --clock-port N         the server's port for clocks (4002)\n"
    "  --state-dir DIR        where the clocks' state files live (clock-sim-state)\n"
    "  --create-only          create the missing state files and exit\n"
    "CLOCK is a comma-separated list of key=value items:\n"
    "  id=HHHHHHHH-HHHHHHHH   the clock's unique ID (required)\n"
    "  family=m640|m210       model family (m640)\n"
    "  machine=N              machine ID, 1..65534 (1)\n"
    "  password=N             communication password, 0 for none (0)\n"
    "  seed=N                 generate data on first start (an empty clock without)\n"
    "  users=N days=N last-day=YYYY-MM-DD   what the seed generates (50, 90, today)\n"
    "  full                   every fingerprint and face slot enrolled\n"
    "faults:\n"
    "  hash-off               no block hash facility (bit 31 of the model code)\n"
    "  model-code=HEX         report this model code\n"
    "  name-length=N          name length limit reported by 0x0313 (4; 0 refuses the query)\n"
    "  refuse=CODE+CODE|writes  answer these commands with result code 0\n"
    "  drop-after=N           drop each connection after sending N bytes\n"
    "  silent                 accept connections, never answer\n"
    "  wrong-answer=CODE      answer this command (hexadecimal) with the settings instead\n"
    "  huge-positions         report log positions far outside the rings\n"
    "  relay-only             no direct UDP path: only the server's relay reaches the clock\n"
    "  loss=PERCENT           lose this share of the direct path's datagrams, each way (e.g. 5 or 2.5)\n"
    "  delay=MS               delay each datagram of the direct path by MS milliseconds, each way\n";

namespace {

// Every parse error becomes std::invalid_argument, which main prints with the usage text before
// returning 2.
[[noreturn]] void bad(const std::string& message) { throw std::invalid_argument(message); }

// Base 0 lets stoull read "0x1F" as hex and "010" as octal 8; the whole string must be consumed,
// so "12a", an empty value or anything above max is rejected, and a conversion exception counts as
// nothing consumed.
std::uint64_t number(const std::string& key, const std::string& value, std::uint64_t max) {
  std::size_t used = 0;
  std::uint64_t n = 0;
  try {
    n = std::stoull(value, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (value.empty() || used != value.size() || n > max) bad("invalid value for " + key + ": " + value);
  return n;
}

// A percentage from 0 to 100 with an optional fraction: "5", "2.5".
double percent(const std::string& key, const std::string& value) {
  std::size_t used = 0;
  double p = -1;
  try {
    p = std::stod(value, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Only digits and dots may appear, which rejects forms stod accepts such as "1e1", "inf", "nan",
  // signs and spaces.
  const bool plain = value.find_first_not_of("0123456789.") == std::string::npos;
  // The negated range test also rejects NaN; "2.5" passes as 2.5 and the caller turns it into a
  // fraction.
  if (value.empty() || !plain || used != value.size() || !(p >= 0 && p <= 100)) bad("invalid value for " + key + ": " + value);
  return p;
}

device::LocalTime parseDate(const std::string& value) {
  int y = 0, m = 0, d = 0;
  char rest = 0;
  // sscanf returns 4 when anything follows the day (it lands in rest), so only a full match of
  // exactly three fields passes; the year must lie in 2000..2099.
  if (std::sscanf(value.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &rest) != 3 || y < 2000 || y > 2099)
    bad("invalid date: " + value);
  const device::LocalTime t{y, m, d, 0, 0, 0};
  try {
    // Called only to validate the date: any exception it raises becomes "invalid date".
    device::clockSeconds(t);
  } catch (...) {
    bad("invalid date: " + value);
  }
  return t;
}

}  // namespace

// 17 characters plus the terminating NUL; uppercase hex, high word first, e.g. 0x0000000100000002
// gives "00000001-00000002".
std::string uniqueIdText(std::uint64_t id) {
  char text[18];
  std::snprintf(text, sizeof text, "%08X-%08X", static_cast<unsigned>(id >> 32), static_cast<unsigned>(id & 0xFFFFFFFF));
  return text;
}

// Accepts exactly 8 hex digits, a dash and 8 more, in either case; each digit shifts the value
// left 4 bits, so the 16 digits fill 64 bits.
std::optional<std::uint64_t> parseUniqueId(const std::string& text) {
  if (text.size() != 17 || text[8] != '-') return std::nullopt;
  std::uint64_t id = 0;
  for (std::size_t i = 0; i < 17; ++i) {
    if (i == 8) continue;
    const char c = text[i];
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) return std::nullopt;
    id = (id << 4) | static_cast<std::uint64_t>(v);
  }
  return id;
}

// Named from the uppercase text, so an ID given in lowercase maps to the same file as its
// uppercase form.
std::filesystem::path stateFile(const std::filesystem::path& dir, std::uint64_t uniqueId) {
  return dir / (uniqueIdText(uniqueId) + ".state");
}

// Items are comma-separated and an item without '=' gets an empty value, so "full" works while a
// bare "machine" fails in number; later items override earlier ones, and users, days, last-day and
// full take effect only together with seed=.
ClockDefinition parseClockDefinition(const std::string& definition, const device::LocalTime& today) {
  ClockDefinition result;
  ClockOptions& o = result.options;
  SeedOptions seed;
  seed.lastDay = today;
  bool seeded = false, haveId = false;
  std::size_t begin = 0;
  // The <= lets the item after the last comma be read; begin then passes the end and the loop
  // stops, and empty items such as ",," are skipped.
  while (begin <= definition.size()) {
    std::size_t end = definition.find(',', begin);
    if (end == std::string::npos) end = definition.size();
    const std::string item = definition.substr(begin, end - begin);
    begin = end + 1;
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    if (key == "id") {
      const auto id = parseUniqueId(value);
      if (!id) bad("invalid unique ID: " + value);
      o.uniqueId = *id;
      haveId = true;
    } else if (key == "family") {
      if (value == "m640" || value == "M640")
        o.family = Family::M640;
      else if (value == "m210" || value == "M210")
        o.family = Family::M210;
      else
        bad("unknown family: " + value);
    } else if (key == "machine") {
      // The cap of 0xFFFE and the zero check give the 1..65534 range.
      o.machineId = static_cast<std::uint16_t>(number(key, value, 0xFFFE));
      if (o.machineId == 0) bad("invalid value for machine: 0");
    } else if (key == "password") {
      o.password = static_cast<std::uint32_t>(number(key, value, 99999999));
    } else if (key == "seed") {
      seed.seed = number(key, value, UINT64_MAX);
      seeded = true;
    } else if (key == "users") {
      seed.users = static_cast<unsigned>(number(key, value, 1000));
    } else if (key == "days") {
      seed.days = static_cast<unsigned>(number(key, value, 3650));
    } else if (key == "last-day") {
      seed.lastDay = parseDate(value);
    } else if (key == "full") {
      seed.full = true;
    } else if (key == "hash-off") {
      o.faults.hashOff = true;
    } else if (key == "model-code") {
      // "0x" is prepended unless present, so "1F" and "0x1F" both read as 31 and a leading zero is
      // not octal.
      o.faults.modelCode = static_cast<std::uint32_t>(number(key, value.rfind("0x", 0) == 0 ? value : "0x" + value, 0xFFFFFFFF));
    } else if (key == "name-length") {
      o.faults.nameLengthLimit = static_cast<std::uint32_t>(number(key, value, 0xFFFFFFFF));
    } else if (key == "refuse") {
      std::size_t from = 0;
      // Codes are split on '+' like the items on ','; an empty code, as after a trailing '+',
      // fails in number.
      while (from <= value.size()) {
        std::size_t to = value.find('+', from);
        if (to == std::string::npos) to = value.size();
        const std::string code = value.substr(from, to - from);
        from = to + 1;
        if (code == "writes") {
          // "writes" adds every write command, time setting included, and may be mixed with hex
          // codes, e.g. "writes+0312".
          o.faults.refused.insert({device::cmd::kWriteSettings, device::cmd::kWriteSchedule,
                                   device::cmd::kWriteUserAttributes, device::cmd::kWriteUsers,
                                   device::cmd::kWriteFingerprintIndex, device::cmd::kWriteFingerprint,
                                   device::cmd::kSetTime, device::cmd::kWriteFace, device::cmd::kWriteFaceIndex});
        } else {
          o.faults.refused.insert(static_cast<std::uint16_t>(number(key, code.rfind("0x", 0) == 0 ? code : "0x" + code, 0xFFFF)));
        }
      }
    } else if (key == "drop-after") {
      o.faults.dropAfterBytes = number(key, value, UINT64_MAX);
    } else if (key == "silent") {
      o.faults.silent = true;
    } else if (key == "wrong-answer") {
      o.faults.wrongAnswer = static_cast<std::uint16_t>(number(key, value.rfind("0x", 0) == 0 ? value : "0x" + value, 0xFFFF));
    } else if (key == "huge-positions") {
      o.faults.hugePositions = true;
    } else if (key == "relay-only") {
      result.relayOnly = true;
    } else if (key == "loss") {
      // Stored as a fraction: loss=2.5 becomes 0.025.
      result.impairment.loss = percent(key, value) / 100;
    } else if (key == "delay") {
      result.impairment.delay = std::chrono::milliseconds(number(key, value, 10000));
    } else {
      bad("unknown clock option: " + key);
    }
  }
  if (!haveId) bad("a clock needs id=HHHHHHHH-HHHHHHHH");
  // The same clock loses the same datagrams from run to run.
  result.impairment.seed = static_cast<std::uint32_t>(o.uniqueId ^ (o.uniqueId >> 32));
  // Without seed= the optional stays empty and a new clock starts empty.
  if (seeded) result.seed = seed;
  return result;
}

// Options may come in any order; each --clock is parsed at once, and any bad argument still raises
// even when --help is present.
CommandLine parseCommandLine(const std::vector<std::string>& args, const device::LocalTime& today) {
  CommandLine line;
  std::set<std::uint64_t> ids;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Consumes the next argument by advancing i, so the loop skips it; a missing value raises.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) bad(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--server") {
      line.serverHost = value();
      unsigned a = 0, b = 0, c = 0, d = 0;
      char rest = 0;
      // Exactly four dotted numbers up to 255 with nothing after; a trailing character fills rest
      // and makes the count 5.
      if (std::sscanf(line.serverHost.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 ||
          b > 255 || c > 255 || d > 255)
        bad("--server needs an IPv4 address: " + line.serverHost);
    } else if (arg == "--clock-port") {
      line.clockPort = static_cast<std::uint16_t>(number(arg, value(), 65535));
    } else if (arg == "--state-dir") {
      line.stateDir = value();
    } else if (arg == "--clock") {
      line.clocks.push_back(parseClockDefinition(value(), today));
      // Duplicates are compared by numeric ID, so two spellings differing only in case count as
      // the same clock; args[i] is the definition just consumed.
      if (!ids.insert(line.clocks.back().options.uniqueId).second) bad("the same clock twice: " + args[i]);
    } else if (arg == "--create-only") {
      line.createOnly = true;
    } else {
      bad("unknown option: " + arg);
    }
  }
  // Help skips the check for a --clock.
  if (line.help) return line;
  if (line.clocks.empty()) bad("no --clock given");
  return line;
}

}  // namespace clocksim
