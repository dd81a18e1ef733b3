// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli status and sync-time.
#include "cli/clock_commands.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <thread>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/timeline.h"
#include "config/text_forms.h"
#include "archive/archive.h"
#include "operations/clock_health.h"
#include "operations/clock_network.h"
#include "operations/clock_status.h"
#include "operations/outcome_texts.h"
#include "operations/sync_time.h"
#include "platform/local_time.h"
#include "platform/signals.h"

namespace cli {
namespace {

// Text number passed to base::loadText when the chosen node holds no clocks.
constexpr std::uint32_t kTextNoClocks = 172;

// A password file's first line or the environment's value: up to 8 digits.
std::optional<std::uint32_t> parsePassword(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Trailing CR and LF are dropped first, so a password file with either line ending parses the
  // same. The digit rules belong to parseCommPassword.
  return config::parseCommPassword(utf16(text));
}

// Loads into the caller's cfg, which the caller keeps for the network and the health facts. It
// also reads --node and removes it from args before the caller's positional() check.
std::vector<config::ClockRecord> selectedClocks(Context& ctx, Args& args, config::Configuration& cfg) {
  cfg = ctx.loadConfiguration();
  return operations::clocksUnder(cfg, nodeOption(cfg, args));
}

}  // namespace

operations::Node nodeOption(const config::Configuration& cfg, Args& args) {
  operations::Node node;
  const auto value = args.option("--node");
  // With no --node, or with "company", the default Node is returned.
  if (!value || *value == "company") return node;
  // rfind at position 0 is a prefix test: "group:7" yields the id "7".
  if (value->rfind("group:", 0) == 0) {
    const std::string id = value->substr(6);
    const auto group = config::parseGroupId(utf16(id));
    // A malformed id is a usage mistake (exit 2). A well-formed id that names no group is a
    // base::Exception (exit 1).
    if (!group) throw UsageError{"'" + id + "' is not a group id (0.." + std::to_string(config::kMaxGroupId) + ")"};
    node.kind = operations::Node::Group;
    node.group = *group;
    if (cfg.findGroup(node.group) == nullptr) throw base::Exception(base::Format(u"There is no group {0}.", node.group));
    return node;
  }
  if (value->rfind("clock:", 0) == 0) {
    const auto uid = config::parseUniqueId(utf16(value->substr(6)));
    if (!uid) throw UsageError{"'" + value->substr(6) + "' is not a unique ID (XXXXXXXX-XXXXXXXX)"};
    node.kind = operations::Node::Clock;
    node.clock = *uid;
    if (cfg.findClock(*uid) == nullptr)
      throw base::Exception(base::Format(u"There is no time clock {0}.", config::formatUniqueId(*uid)));
    return node;
  }
  // Any other value, such as "clock" without a colon, is a usage error.
  throw UsageError{"--node takes company, group:ID or clock:UNIQUE_ID"};
}

std::optional<std::uint32_t> commPasswordOption(Args& args) {
  // The file wins over the environment: when --password-file is given, the variable is never read.
  // Only the first line counts, and an unreadable or empty file is a failure rather than a usage
  // error.
  if (const auto file = args.option("--password-file")) {
    std::ifstream in(*file);
    std::string line;
    if (!in || !std::getline(in, line)) throw base::Exception(utf16("Cannot read the password file " + *file + "."));
    const auto password = parsePassword(line);
    if (!password) throw UsageError{"the password file must hold up to 8 digits"};
    return password;
  }
  // A variable that is set but malformed is a usage error; it is not ignored.
  if (const char* env = std::getenv("VODUDE2R_COMM_PASSWORD")) {
    const auto password = parsePassword(env);
    if (!password) throw UsageError{"VODUDE2R_COMM_PASSWORD must hold up to 8 digits"};
    return password;
  }
  return std::nullopt;
}

// Each option is removed from args here, so call this before the command's positional() check.
// Without --answer the policy stays at the JobUiOptions default.
JobUiOptions jobUiOptions(Args& args) {
  JobUiOptions options;
  if (const auto list = args.option("--answer")) {
    std::string error;
    auto policy = AnswerPolicy::parse(*list, error);
    if (!policy) throw UsageError{error};
    options.policy = *policy;
  }
  options.showProgress = !args.flag("--quiet");
  options.commPassword = commPasswordOption(args);
  return options;
}

// The facts of the clocks after a probe round, as blocks or as JSON; true
// when some clock needs attention.
bool printHealth(Context& ctx, const config::Configuration& cfg, const std::vector<config::ClockRecord>& clocks,
                 const std::vector<operations::ClockStatusMonitor::Report>& states, bool json) {
  // One moment is used for every clock, so the attention checks and the printed facts all agree.
  const std::int64_t now = platform::nowSeconds();
  std::vector<operations::ClockHealth> health;
  try {
    health = operations::loadHealth(cfg, clocks, now);
  } catch (const archive::ArchiveError& e) {
    // The probe's answer still counts; the archive's facts are missing.
    ctx.error(e.message());
    // One bare entry per clock keeps health aligned by index with clocks and states.
    for (const auto& c : clocks) health.push_back({c});
  }
  bool attention = false;
  if (json) ctx.out << "{\"clocks\":[";
  // health, clocks and states share indexes. states comes from a monitor given the same clock list
  // in the same order.
  for (std::size_t i = 0; i < health.size(); ++i) {
    health[i].online = states[i].online;
    // attention stays true once any clock has a cause, and runStatus turns it into exit status 4.
    const auto causes = operations::needsAttention(health[i], cfg.health, now);
    attention = attention || !causes.empty();
    if (json) {
      // Each object gets its own line. The first is preceded by a newline and later ones by a
      // comma and newline, so the output is {"clocks":[, then one line per clock, then ]}.
      ctx.out << (i ? ",\n" : "\n") << operations::healthJson(health[i], causes, now);
      continue;
    }
    // In plain text each clock gets a heading line, blocks are separated by a blank line, and each
    // fact is indented two spaces.
    ctx.out << (i ? "\n" : "") << utf8(config::formatUniqueId(clocks[i].unique_id)) << "  " << utf8(clocks[i].name)
            << "\n";
    for (const auto& text : operations::healthLines(health[i], causes, cfg.health, now))
      ctx.out << "  " << utf8(text) << "\n";
  }
  if (json) ctx.out << "\n]}\n";
  ctx.out << std::flush;
  return attention;
}

// One round: every clock is probed until it answers or its probe is given
// up (about ten seconds), then the states are printed. With --watch the
// probes go on every two seconds and every change is printed, until Ctrl-C.
// --detail and --json print what is known of each clock besides (from the
// probe and the archive only: no session is opened) and end with status 4
// when a clock needs attention.
int runStatus(Context& ctx, const std::string&, Args& args) {
  // All flags and --node are taken before positional(0, 0), which then refuses anything left over.
  const bool watch = args.flag("--watch");
  const bool detail = args.flag("--detail");
  const bool json = args.flag("--json");
  if (watch && (detail || json)) throw UsageError{"--watch cannot be combined with --detail or --json"};
  if (detail && json) throw UsageError{"choose one of --detail and --json"};
  config::Configuration cfg;
  const auto clocks = selectedClocks(ctx, args, cfg);
  args.positional(0, 0);
  // An empty selection still prints valid JSON with --json.
  if (clocks.empty()) {
    if (json) ctx.out << "{\"clocks\":[]}\n";
    else ctx.out << "No time clocks.\n";
    return kSuccess;
  }
  std::vector<std::uint64_t> ids;
  for (const auto& c : clocks) ids.push_back(c.unique_id);
  const auto network = operations::ClockNetwork::fromConfiguration(cfg);
  // The monitor probes only the selected clocks. The contact recorder is given every known state
  // and is flushed before a single round prints.
  operations::ClockStatusMonitor monitor(network.newSession(), nullptr);
  monitor.setClocks(ids);
  operations::ContactRecorder contacts(archive::archiveLocation(cfg), nullptr);
  // Installed before the loop so stopRequested below can see Ctrl-C.
  platform::installStopSignals();

  auto line = [&](const config::ClockRecord& clock, bool online) {
    ctx.out << std::left << std::setw(10) << (online ? "online" : "offline") << " "
            << utf8(config::formatUniqueId(clock.unique_id)) << "  " << utf8(clock.name) << "\n"
            << std::flush;
  };
  // Each entry starts empty, so in watch mode each clock's first known state is printed and after
  // that only changes are.
  std::vector<std::optional<bool>> shown(clocks.size());
  const auto tickEvery = std::chrono::milliseconds(operations::ClockStatusMonitor::kTickMs);
  // monitor.tick() starts a probe round every kTickMs. Between ticks the snapshot is polled every
  // 50 ms, so a single round ends as soon as the last clock is known rather than at the next tick.
  for (;;) {
    monitor.tick();
    const auto next = std::chrono::steady_clock::now() + tickEvery;
    while (std::chrono::steady_clock::now() < next) {
      // Ctrl-C is how --watch normally ends (0); during a single round it means canceled (3).
      if (platform::stopRequested()) return watch ? kSuccess : kCanceled;
      const auto states = monitor.snapshot();
      bool allKnown = true;
      for (std::size_t i = 0; i < states.size(); ++i) {
        // A clock that is still being probed is neither recorded nor printed.
        if (!states[i].known) {
          allKnown = false;
          continue;
        }
        contacts.seen(clocks[i].unique_id, states[i].online);
        if (watch && shown[i] != states[i].online) {
          shown[i] = states[i].online;
          line(clocks[i], states[i].online);
        }
      }
      // A single round ends only when every clock is known; until then further ticks run. Contacts
      // are flushed before anything is printed.
      if (!watch && allKnown) {
        contacts.flush();
        // printHealth returns true when some clock needs attention, which gives exit status 4.
        if (detail || json) return printHealth(ctx, cfg, clocks, states, json) ? kSkipped : kSuccess;
        for (std::size_t i = 0; i < states.size(); ++i) line(clocks[i], states[i].online);
        return kSuccess;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

int runSyncTime(Context& ctx, const std::string&, Args& args) {
  const config::Configuration cfg = ctx.loadConfiguration();
  const operations::Node node = nodeOption(cfg, args);
  auto options = jobUiOptions(args);
  // Called after nodeOption and jobUiOptions, so their options are already removed.
  args.positional(0, 0);
  operations::SyncTimeInput input = operations::syncTimeInput(cfg, node, operations::ClockNetwork::fromConfiguration(cfg));
  if (input.clocks.empty()) {
    ctx.error(base::loadText(kTextNoClocks));
    return kFailure;
  }
  // Shared with the job, which fills in one result per clock as it runs.
  auto outcome = std::make_shared<operations::SyncTimeOutcome>();
  const int code = runJob(operations::createSyncTimeJob(std::move(input), outcome), std::move(options));
  // A canceled or failed job's code is passed through unchanged, and no per-clock lines are
  // printed.
  if (code != kExitSuccess) return code;
  for (const operations::TimeSetOutcome& o : outcome->clocks) {
    ctx.out << (o.set ? "time set  " : "skipped   ") << utf8(config::formatUniqueId(o.clock.unique_id)) << "  "
            << utf8(o.clock.name);
    if (!o.set) ctx.out << ": " << utf8(operations::skipReasonWords(o.reason));
    ctx.out << "\n";
  }
  // Any skipped clock turns the result into kSkipped.
  return outcome->allSet() ? kSuccess : kSkipped;
}

// Writes one line per skipped clock to err, with the reason text from skipReasonWords.
bool printSkipped(std::ostream& err, const std::vector<operations::SkippedClock>& skipped) {
  for (const auto& s : skipped)
    err << "vodude2r-cli: skipped " << utf8(config::formatUniqueId(s.clock.unique_id)) << "  " << utf8(s.clock.name)
        << ": " << utf8(operations::skipReasonWords(s.reason)) << "\n";
  return !skipped.empty();
}

std::unique_ptr<operations::ReportRun> runReport(Context& ctx, const config::Configuration& cfg,
                                                 const operations::RunRequest& request, JobUiOptions ui, int& code,
                                                 bool& anySkipped, bool timing) {
  // Every clock gets a server session of its own.
  auto run = operations::prepareReportRun(cfg, operations::ClockNetwork::fromConfiguration(cfg), request);
  // A node without clocks is reported with text 172 and kFailure before any job runs.
  if (run->clocks.empty()) {
    ctx.error(base::loadText(kTextNoClocks));
    code = kFailure;
    return nullptr;
  }
  // A timeline is attached only with timing, and the report below reads it.
  if (timing) run->context.timeline = std::make_shared<base::Timeline>();
  code = runJob(operations::createReportJob(*run), std::move(ui));
  // The timing report is printed before the code is checked, so it also appears after a failed or
  // canceled run.
  if (timing) ctx.err << "vodude2r-cli: timing\n" << run->context.timeline->report() << std::flush;
  if (code != kExitSuccess) return nullptr;
  // anySkipped is written only on this path; after a failure the caller's value stays as it was.
  anySkipped = printSkipped(ctx.err, run->skipped());
  return run;
}

}  // namespace cli
