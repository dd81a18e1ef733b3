// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/clock_health.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/bytes.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/text_forms.h"
#include "platform/local_time.h"

namespace operations {

namespace {

// The facts' keys in the archive.
namespace key {
// Read by loadHealth; kContact and kWatched are written by ContactRecorder, and the rest by
// recordRun.
constexpr const char* kContact = "contact";
constexpr const char* kWatched = "watched";
constexpr const char* kFailureWhen = "failure.when";
constexpr const char* kFailureWorkflow = "failure.workflow";
constexpr const char* kFailureReport = "failure.report";
constexpr const char* kFailureMessage = "failure.message";
constexpr const char* kSuccess = "success.";  // + workflow, or + "download:" + report
// Seconds the clock's newest counted record lay ahead of its fetch; 0 means no offset was seen.
constexpr const char* kAhead = "offset.ahead";
constexpr const char* kAheadWhen = "offset.when";
constexpr const char* kTables = "tables.when";
}  // namespace key

// Seconds per day, used for spans, for the rate window and for the notice interval.
constexpr std::int64_t kDay = 86400;
// recordRun counts the archived records of this many days before a fetch; loadLog divides that
// count by it to get a daily rate.
constexpr std::uint32_t kRateDays = 14;
// Records dated this little after their fetch are the fetch's own second,
// not an offset.
constexpr std::int64_t kAheadTolerance = 2;

// The language is read on every call, so text follows a language change without a restart.
bool english() { return base::uiLanguage() == base::kLangEnglish; }
std::u16string tr(const char16_t* en, const char16_t* zh) { return english() ? en : zh; }

std::u16string number(std::int64_t n) { return base::toText(n); }

// Integer percent, truncated: 950 of 1000 gives 95. Zero capacity gives "0" and avoids a division
// by zero.
std::u16string percent(const TableUse& use) {
  if (use.capacity == 0) return u"0";
  return number(static_cast<std::int64_t>(use.used * 100 / use.capacity));
}

// "2026-12-13 09:05" in local time.
std::u16string moment(std::int64_t when) {
  const std::tm t = platform::localTime(when);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min);
  return base::fromUtf8(text);
}

// "3 d 4 h", "5 min", "40 s" for a span of seconds.
std::u16string span(std::int64_t seconds) {
  // A negative span, a moment after now, reads as 0 s.
  seconds = std::max<std::int64_t>(seconds, 0);
  // Example: 90061 s gives 1 d 1 h, where the minutes are dropped once days show; 3720 s gives 1 h
  // 2 min.
  const std::int64_t days = seconds / kDay, hours = seconds % kDay / 3600, minutes = seconds % 3600 / 60;
  if (days > 0)
    return number(days) + tr(u" d", u" 天") + (hours > 0 ? u" " + number(hours) + tr(u" h", u" 小时") : u"");
  if (hours > 0)
    return number(hours) + tr(u" h", u" 小时") + (minutes > 0 ? u" " + number(minutes) + tr(u" min", u" 分钟") : u"");
  if (minutes > 0) return number(minutes) + tr(u" min", u" 分钟");
  return number(seconds) + tr(u" s", u" 秒");
}

std::u16string ago(std::int64_t when, std::int64_t now) {
  return moment(when) + u" (" + base::Format(tr(u"{0} ago", u"{0}前"), span(now - when)) + u")";
}

const char16_t* pathWords(ConnectPath path) {
  switch (path) {
    case ConnectPath::kDirectUdp: return english() ? u"direct" : u"直连";
    case ConnectPath::kTcp: return u"TCP";
    case ConnectPath::kRelay: return english() ? u"relay" : u"中继";
  }
  return u"";
}

// An unknown workflow name is shown as it was stored.
std::u16string workflowWords(const std::string& workflow, const std::string& report) {
  std::u16string words;
  if (workflow == workflow::kScheduledDownload) words = tr(u"scheduled download", u"自动下载");
  else if (workflow == workflow::kDownload) words = tr(u"download", u"下载");
  else if (workflow == workflow::kUpload) words = tr(u"upload", u"上传");
  else if (workflow == workflow::kSyncTime) words = tr(u"time synchronization", u"同步时间");
  else words = base::fromUtf8(workflow);
  if (!report.empty()) words += u" " + base::fromUtf8(report);
  return words;
}

// Absent gives nothing, so callers can tell a missing fact from a stored 0.
std::optional<std::int64_t> numberOf(const archive::ClockFacts& facts, const std::string& name) {
  const auto it = facts.find(name);
  if (it == facts.end()) return std::nullopt;
  return it->second.number;
}

std::u16string textOf(const archive::ClockFacts& facts, const std::string& name) {
  const auto it = facts.find(name);
  return it == facts.end() ? std::u16string() : it->second.text;
}

// The keys of a log's facts: "attendance.held", ...
std::string logKey(const char* log, const char* field) { return std::string(log) + "." + field; }

// Nothing when the log was never fetched, since there is no "when" fact. Example: recent 70 gives
// perDay 5; fetched 3 days ago gives unarchived 15; capacity 100 gives daysLeft 100/5 - 3 = 17.
std::optional<LogFill> loadLog(const archive::ClockFacts& facts, const char* log, std::int64_t now) {
  const auto fetched = numberOf(facts, logKey(log, "when"));
  if (!fetched) return std::nullopt;
  LogFill fill;
  fill.fetched = *fetched;
  fill.held = static_cast<std::uint64_t>(numberOf(facts, logKey(log, "held")).value_or(0));
  fill.capacity = static_cast<std::uint64_t>(numberOf(facts, logKey(log, "capacity")).value_or(0));
  // Counted when the fetch was recorded: the records of the 14 days before it.
  const auto recent = numberOf(facts, logKey(log, "recent")).value_or(0);
  fill.perDay = static_cast<double>(recent) / kRateDays;
  const double daysSince = static_cast<double>(std::max<std::int64_t>(now - fill.fetched, 0)) / kDay;
  fill.unarchived = static_cast<std::uint64_t>(std::llround(fill.perDay * daysSince));
  // The ring keeps its newest `capacity` records: the first record logged
  // after the fetch goes once `capacity` more have followed it.
  if (fill.perDay > 0) fill.daysLeft = static_cast<double>(fill.capacity) / fill.perDay - daysSince;
  return fill;
}

// Records a ring logged since the clock's last time synchronization, as of
// this fetch: those counted at the last reading of the ring (the
// synchronization's own: 0) and the ones it moved on by since, capped at
// the ring's size (from there on every record it holds is newer). None
// when no synchronization is known, or its facts do not fit the ring: then
// every record counts. A ring cleared since gives some number too; it can
// only leave records out, never take an older one in.
std::optional<std::uint64_t> loggedSinceSync(const archive::ClockFacts& facts, const char* log,
                                             const SessionFacts::Log& fetched) {
  const auto synced = numberOf(facts, logKey(log, "synced"));
  const auto end = numberOf(facts, logKey(log, "end"));
  const std::uint64_t ring = fetched.capacity;
  // The stored end and the fetched end must both be ring positions below capacity, or the distance
  // moved cannot be computed.
  if (!synced || !end || *synced < 0 || *end < 0 || static_cast<std::uint64_t>(*end) >= ring || fetched.end >= ring)
    return std::nullopt;
  // The distance the write end moved, modulo the ring. Example: ring 1000, earlier end 990, now 10
  // gives (10 + 1000 - 990) % 1000 = 20; with 5 synced before, the result is 25.
  const std::uint64_t moved = (fetched.end + ring - static_cast<std::uint64_t>(*end)) % ring;
  return std::min(static_cast<std::uint64_t>(*synced) + moved, ring);
}

// The newest record time among the ring's last `count` records.
std::optional<std::uint32_t> newestOfLast(const SessionFacts::Log& log, std::uint64_t count) {
  std::optional<std::uint32_t> newest;
  for (const auto& [n, time] : log.newest) {
    // Example: steps (1,100), (4,150), (9,200) with count 5 give 150, the newest time within the
    // last 5 records.
    if (n > count) break;
    newest = time;
  }
  return newest;
}

// The fact named by the table holds the used count and "<table>.capacity" holds the capacity;
// either one missing reads as 0.
TableUse loadTable(const archive::ClockFacts& facts, const char* table) {
  return {static_cast<std::uint64_t>(numberOf(facts, std::string(table)).value_or(0)),
          static_cast<std::uint64_t>(numberOf(facts, std::string(table) + ".capacity").value_or(0))};
}

bool over(const TableUse& use, std::uint32_t percent) {
  // Strictly over, compared by cross-multiplying to avoid rounding. With 90 %: 900 of 1000 gives
  // 90000 > 90000, which is false; 901 is over. Zero capacity is never over.
  return use.capacity > 0 && use.used * 100 > static_cast<std::uint64_t>(percent) * use.capacity;
}

// The smaller daysLeft of the two logs, skipping a log that is absent or has no rate.
std::optional<double> fewestDaysLeft(const ClockHealth& h) {
  std::optional<double> fewest;
  for (const auto* log : {&h.attendance, &h.management})
    if (*log && (*log)->daysLeft && (!fewest || *(*log)->daysLeft < *fewest)) fewest = (*log)->daysLeft;
  return fewest;
}

// Floored and clamped at 0 for text, so an overdue log reads "0 days".
std::u16string days(double d) {
  return number(static_cast<std::int64_t>(std::floor(std::max(d, 0.0)))) + tr(u" days", u" 天");
}

void appendKey(std::string& out, const char* name) {
  out += '"';
  out += name;
  out += "\":";
}

// Every value is written with a trailing comma; the caller swaps the last comma for the closing
// brace.
void appendNumberOrNull(std::string& out, const char* name, const std::optional<std::int64_t>& value) {
  appendKey(out, name);
  out += value ? std::to_string(*value) : "null";
  out += ',';
}

// RFC 3339 in UTC, or null.
void appendMoment(std::string& out, const char* name, const std::optional<std::int64_t>& when) {
  appendKey(out, name);
  if (!when) {
    out += "null,";
    return;
  }
  // Formatted in UTC with a Z suffix, unlike the local `moment` text.
  const std::tm utc = platform::utcTime(*when);
  char text[96];
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02dZ\",", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  out += text;
}

void appendLog(std::string& out, const char* name, const std::optional<LogFill>& log) {
  appendKey(out, name);
  if (!log) {
    out += "null,";
    return;
  }
  out += '{';
  appendMoment(out, "fetched", log->fetched);
  appendNumberOrNull(out, "held", static_cast<std::int64_t>(log->held));
  appendNumberOrNull(out, "capacity", static_cast<std::int64_t>(log->capacity));
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", log->perDay);
  appendKey(out, "records_per_day");
  out += rate;
  out += ',';
  appendNumberOrNull(out, "unarchived_estimate", static_cast<std::int64_t>(log->unarchived));
  // Floored but not clamped, so the JSON can carry a negative days_left where the text shows 0.
  appendNumberOrNull(out, "days_left", log->daysLeft ? std::optional<std::int64_t>(static_cast<std::int64_t>(
                                                          std::floor(*log->daysLeft)))
                                                    : std::nullopt);
  // Replaces the comma after days_left, the last field, with the object's closing brace.
  out.back() = '}';
  out += ',';
}

// Null when tables were never fetched or the capacity is 0, which makes an absent table distinct
// from an empty one.
void appendTable(std::string& out, const char* name, const TableUse& use, bool known) {
  appendKey(out, name);
  if (!known || use.capacity == 0) {
    out += "null,";
    return;
  }
  out += "{\"used\":" + std::to_string(use.used) + ",\"capacity\":" + std::to_string(use.capacity) + "},";
}

}  // namespace

std::vector<Cause> needsAttention(const ClockHealth& h, const config::HealthThresholds& limits, std::int64_t now) {
  std::vector<Cause> causes;
  // Only a known offline counts; an unknown online state never raises kOffline.
  if (h.online == false) {
    // Without any contact, the offline time counts from the first probe ever, and with neither
    // there is no cause. Example: offline_hours 24 with the last contact 25 h ago gives kOffline.
    const std::optional<std::int64_t> since = h.lastContact ? h.lastContact : h.watchedSince;
    if (since && now - *since > std::int64_t{limits.offline_hours} * 3600) causes.push_back(Cause::kOffline);
  }
  if (h.lastFailure && h.lastFailure->workflow == workflow::kScheduledDownload) {
    const auto ok = h.lastSuccess.find(workflow::kScheduledDownload);
    // A scheduled success at the same second as the failure or later clears it.
    if (ok == h.lastSuccess.end() || ok->second < h.lastFailure->when) causes.push_back(Cause::kScheduledFailed);
  }
  if (h.aheadSeconds && std::llabs(*h.aheadSeconds) > std::int64_t{limits.offset_seconds})
    causes.push_back(Cause::kTimeOffset);
  // The fewer days left of the two logs, compared with loss_days; a negative value, already
  // overdue, also counts.
  if (const auto left = fewestDaysLeft(h); left && *left < limits.loss_days) causes.push_back(Cause::kRecordsAtRisk);
  if (over(h.users, limits.capacity_percent) || over(h.fingerprints, limits.capacity_percent) ||
      over(h.faces, limits.capacity_percent))
    causes.push_back(Cause::kCapacity);
  return causes;
}

// These keys are stable: they appear in the JSON attention list and in the notice fact names used
// by claimNotice.
const char* causeKey(Cause cause) {
  switch (cause) {
    case Cause::kOffline: return "offline";
    case Cause::kScheduledFailed: return "scheduled-download-failed";
    case Cause::kTimeOffset: return "time-offset";
    case Cause::kRecordsAtRisk: return "records-at-risk";
    case Cause::kCapacity: return "capacity";
  }
  return "";
}

std::u16string causeText(const ClockHealth& h, Cause cause, const config::HealthThresholds& limits,
                         std::int64_t now) {
  switch (cause) {
    case Cause::kOffline: {
      const std::optional<std::int64_t> since = h.lastContact ? h.lastContact : h.watchedSince;
      // With no reference moment, since defaults to now, so the text reads 0 s.
      return base::Format(tr(u"Offline for {0}.", u"已离线 {0}。"), span(now - since.value_or(now)));
    }
    case Cause::kScheduledFailed:
      return tr(u"The last scheduled download failed: ", u"上次自动下载失败：") +
             (h.lastFailure ? h.lastFailure->message : std::u16string());
    case Cause::kTimeOffset:
      return base::Format(tr(u"Its time is at least {0} ahead; synchronize its time.",
                             u"时间至少快了 {0}，请同步时间。"),
                          span(h.aheadSeconds.value_or(0)));
    case Cause::kRecordsAtRisk: {
      // At zero or fewer days left, records may already be lost, so the text asks for an immediate
      // download.
      const double left = fewestDaysLeft(h).value_or(0);
      if (left <= 0)
        return tr(u"Records not yet downloaded may already have been overwritten; download the logs now.",
                  u"未下载的记录可能已被覆盖，请立即下载记录。");
      return base::Format(tr(u"Records not yet downloaded will be overwritten in about {0}; download the logs.",
                             u"未下载的记录约 {0}后将被覆盖，请下载记录。"),
                          days(left));
    }
    case Cause::kCapacity: {
      // The tables that made it a cause: a table well below the threshold
      // beside them would read as a warning too.
      std::vector<std::u16string> full;
      if (over(h.users, limits.capacity_percent)) full.push_back(tr(u"users ", u"用户 ") + percent(h.users) + u" %");
      if (over(h.fingerprints, limits.capacity_percent))
        full.push_back(tr(u"fingerprints ", u"指纹 ") + percent(h.fingerprints) + u" %");
      if (over(h.faces, limits.capacity_percent)) full.push_back(tr(u"faces ", u"人脸 ") + percent(h.faces) + u" %");
      std::u16string list;
      for (const auto& f : full) list += (list.empty() ? u"" : tr(u", ", u"，")) + f;
      return tr(u"Nearly full: ", u"容量将满：") + list + tr(u".", u"。");
    }
  }
  return {};
}

std::vector<ClockHealth> loadHealth(archive::Archive& store, const std::vector<config::ClockRecord>& clocks,
                                    std::int64_t now) {
  std::vector<std::uint64_t> ids;
  // One archive query covers every clock; an empty list skips the query entirely.
  for (const auto& c : clocks) ids.push_back(c.unique_id);
  const std::map<std::uint64_t, archive::ClockFacts> all = ids.empty() ? std::map<std::uint64_t, archive::ClockFacts>{}
                                                                        : store.facts(ids);
  std::vector<ClockHealth> out;
  for (const auto& clock : clocks) {
    ClockHealth h;
    h.clock = clock;
    // The last connection comes from a separate per-clock file, so it is shown even for a clock
    // with no archive facts.
    h.lastConnection = loadPathRecord(connectPathFile(clock.unique_id));
    const auto found = all.find(clock.unique_id);
    if (found != all.end()) {
      const archive::ClockFacts& f = found->second;
      h.lastContact = numberOf(f, key::kContact);
      h.watchedSince = numberOf(f, key::kWatched);
      for (const auto& [name, fact] : f)
        if (name.rfind(key::kSuccess, 0) == 0) h.lastSuccess[name.substr(std::string(key::kSuccess).size())] = fact.number;
      // A failure is loaded only when its moment exists; the missing texts read as empty.
      if (const auto when = numberOf(f, key::kFailureWhen))
        h.lastFailure = RunEnd{*when, base::toUtf8(textOf(f, key::kFailureWorkflow)),
                               base::toUtf8(textOf(f, key::kFailureReport)), textOf(f, key::kFailureMessage)};
      h.aheadSeconds = numberOf(f, key::kAhead);
      h.aheadMeasured = numberOf(f, key::kAheadWhen);
      h.attendance = loadLog(f, "attendance", now);
      h.management = loadLog(f, "management", now);
      h.tablesFetched = numberOf(f, key::kTables);
      h.users = loadTable(f, "users");
      h.fingerprints = loadTable(f, "fingerprints");
      h.faces = loadTable(f, "faces");
    }
    // Output order and count follow `clocks`, and a clock without facts keeps its defaults.
    out.push_back(std::move(h));
  }
  return out;
}

std::vector<ClockHealth> loadHealth(const config::Configuration& cfg, const std::vector<config::ClockRecord>& clocks,
                                    std::int64_t now) {
  // Opens the configured archive for this one call.
  return loadHealth(*archive::openConfigured(cfg), clocks, now);
}

std::vector<std::u16string> healthLines(const ClockHealth& h, const std::vector<Cause>& causes,
                                       const config::HealthThresholds& limits, std::int64_t now) {
  std::vector<std::u16string> lines;
  for (Cause c : causes) lines.push_back(u"! " + causeText(h, c, limits, now));
  // Written only when the online state is known.
  if (h.online) lines.push_back(tr(u"Status: ", u"状态：") + (*h.online ? tr(u"online", u"在线") : tr(u"offline", u"离线")));
  lines.push_back(tr(u"Last contact: ", u"最近联系：") +
                  (h.lastContact ? ago(*h.lastContact, now) : tr(u"never", u"从未")));
  if (h.lastConnection)
    lines.push_back(base::Format(tr(u"Last connection: {0}, {1}, {2} ms", u"最近连接：{0}，{1}，{2} 毫秒"),
                                 ago(h.lastConnection->when, now), pathWords(h.lastConnection->path),
                                 number(h.lastConnection->tookMs)));
  // The downloads per report kind, newest first.
  std::vector<std::pair<std::int64_t, std::string>> downloads;
  for (const auto& [name, when] : h.lastSuccess)
    if (name.rfind("download:", 0) == 0) downloads.emplace_back(when, name.substr(9));
  // Sorting in reverse over (when, report) puts the newest first; equal moments fall in descending
  // report order.
  std::sort(downloads.rbegin(), downloads.rend());
  for (const auto& [when, report] : downloads)
    lines.push_back(base::Format(tr(u"Last download of {0}: {1}", u"最近下载 {0}：{1}"), base::fromUtf8(report),
                                 ago(when, now)));
  if (const auto s = h.lastSuccess.find(workflow::kScheduledDownload); s != h.lastSuccess.end())
    lines.push_back(tr(u"Last scheduled download: ", u"最近自动下载：") + ago(s->second, now));
  if (h.lastFailure)
    lines.push_back(base::Format(tr(u"Last failure: {0}, {1}: {2}", u"最近失败：{0}，{1}：{2}"),
                                 ago(h.lastFailure->when, now),
                                 workflowWords(h.lastFailure->workflow, h.lastFailure->report), h.lastFailure->message));
  // Both facts are needed, since the offset means nothing without the moment it was measured.
  if (h.aheadSeconds && h.aheadMeasured)
    lines.push_back(*h.aheadSeconds == 0
                        ? base::Format(tr(u"Time: no offset seen ({0})", u"时间：未见偏差（{0}）"), moment(*h.aheadMeasured))
                        : base::Format(tr(u"Time: at least {0} ahead ({1})", u"时间：至少快 {0}（{1}）"),
                                       span(*h.aheadSeconds), moment(*h.aheadMeasured)));
  auto logLine = [&](const std::optional<LogFill>& log, const char16_t* en, const char16_t* zh) {
    if (!log) return;
    std::u16string line = base::Format(tr(u"{0}: {1} of {2} records, {3} a day", u"{0}：{1} / {2} 条，每天 {3} 条"),
                                       tr(en, zh), number(static_cast<std::int64_t>(log->held)),
                                       number(static_cast<std::int64_t>(log->capacity)),
                                       number(std::llround(log->perDay)));
    // The unarchived estimate is shown only when a rate is known, since with a rate of 0 it would
    // always read 0.
    if (log->daysLeft)
      line += base::Format(tr(u"; about {0} not downloaded, overwritten in {1}", u"；约 {0} 条未下载，{1}后被覆盖"),
                           number(static_cast<std::int64_t>(log->unarchived)), days(*log->daysLeft));
    lines.push_back(line + u" (" + moment(log->fetched) + u")");
  };
  logLine(h.attendance, u"Attendance log", u"考勤记录");
  logLine(h.management, u"Management log", u"管理记录");
  // Shown only after tables were fetched; users always appear, while fingerprints and faces are
  // left out when their capacity is 0.
  if (h.tablesFetched) {
    std::u16string line = tr(u"Capacity: users ", u"容量：用户 ") + number(static_cast<std::int64_t>(h.users.used)) + u"/" +
                          number(static_cast<std::int64_t>(h.users.capacity));
    if (h.fingerprints.capacity)
      line += tr(u", fingerprints ", u"，指纹 ") + number(static_cast<std::int64_t>(h.fingerprints.used)) + u"/" +
              number(static_cast<std::int64_t>(h.fingerprints.capacity));
    if (h.faces.capacity)
      line += tr(u", faces ", u"，人脸 ") + number(static_cast<std::int64_t>(h.faces.used)) + u"/" +
              number(static_cast<std::int64_t>(h.faces.capacity));
    lines.push_back(line + u" (" + moment(*h.tablesFetched) + u")");
  }
  return lines;
}

std::string healthJson(const ClockHealth& h, const std::vector<Cause>& causes, std::int64_t) {
  // Built by appending, with a comma after each value; the final comma becomes the closing brace.
  std::string out = "{";
  appendKey(out, "unique_id");
  archive::appendJsonString(out, config::formatUniqueId(h.clock.unique_id));
  out += ',';
  appendKey(out, "name");
  archive::appendJsonString(out, h.clock.name);
  out += ',';
  // A clock with no group gives null rather than the sentinel number.
  appendNumberOrNull(out, "group", h.clock.group == config::kNoGroup ? std::nullopt
                                                                     : std::optional<std::int64_t>(h.clock.group));
  appendKey(out, "online");
  // Three states: true, false, or null when unknown.
  out += h.online ? (*h.online ? "true," : "false,") : "null,";
  appendKey(out, "healthy");
  out += causes.empty() ? "true," : "false,";
  appendKey(out, "attention");
  out += '[';
  // A separator is added only when the previous character is not the opening bracket.
  for (Cause c : causes) out += std::string(out.back() == '[' ? "" : ",") + "\"" + causeKey(c) + "\"";
  out += "],";
  appendMoment(out, "last_contact", h.lastContact);
  appendKey(out, "last_connection");
  if (h.lastConnection) {
    out += '{';
    appendMoment(out, "when", h.lastConnection->when);
    appendKey(out, "path");
    out += std::string("\"") + connectPathName(h.lastConnection->path) + "\",";
    appendNumberOrNull(out, "took_ms", h.lastConnection->tookMs);
    out.back() = '}';
    out += ',';
  } else {
    out += "null,";
  }
  appendKey(out, "last_download");
  out += '{';
  for (const auto& [name, when] : h.lastSuccess)
    if (name.rfind("download:", 0) == 0) appendMoment(out, name.substr(9).c_str(), when);
  // Removes the trailing comma of the last entry; with no downloads the object stays {}.
  if (out.back() == ',') out.pop_back();
  out += "},";
  const auto scheduled = h.lastSuccess.find(workflow::kScheduledDownload);
  appendMoment(out, "last_scheduled_download",
               scheduled == h.lastSuccess.end() ? std::nullopt : std::optional<std::int64_t>(scheduled->second));
  appendKey(out, "last_failure");
  if (h.lastFailure) {
    out += '{';
    appendMoment(out, "when", h.lastFailure->when);
    appendKey(out, "workflow");
    archive::appendJsonString(out, base::fromUtf8(h.lastFailure->workflow));
    out += ',';
    appendKey(out, "report");
    archive::appendJsonString(out, base::fromUtf8(h.lastFailure->report));
    out += ',';
    appendKey(out, "message");
    archive::appendJsonString(out, h.lastFailure->message);
    // The message is the last field and carries no comma, so the brace is appended directly.
    out += '}';
    out += ',';
  } else {
    out += "null,";
  }
  appendNumberOrNull(out, "time_ahead_seconds", h.aheadSeconds);
  appendMoment(out, "time_measured", h.aheadMeasured);
  appendLog(out, "attendance_log", h.attendance);
  appendLog(out, "management_log", h.management);
  appendMoment(out, "tables_fetched", h.tablesFetched);
  appendTable(out, "users", h.users, h.tablesFetched.has_value());
  appendTable(out, "fingerprints", h.fingerprints, h.tablesFetched.has_value());
  appendTable(out, "faces", h.faces, h.tablesFetched.has_value());
  // The comma after the faces entry becomes the closing brace of the object.
  out.back() = '}';
  return out;
}

// Allows at most one notice per clock and cause within a day. Example: the last notice at 10:00
// and now 09:00 the next day gives 23 h, so false. A stored moment later than now does not block.
bool claimNotice(archive::Archive& store, std::uint64_t uniqueId, Cause cause, std::int64_t now) {
  const std::string name = std::string("notice.") + causeKey(cause);
  try {
    const auto facts = store.facts({uniqueId});
    if (const auto it = facts.find(uniqueId); it != facts.end())
      if (const auto last = numberOf(it->second, name); last && now - *last < kDay && now >= *last) return false;
    // The claim is written before true is returned; when the archive cannot be read or written, no
    // notice is sent.
    store.note({{uniqueId, {archive::Fact{name, now, {}}}}});
    return true;
  } catch (...) {
    return false;
  }
}

// Each record's time is the u32 at its start. Example with times in ring order 50, 200, 100, 150:
// n=1 gives (1,150), n=3 gives (3,200), and n=2 and n=4 add no step.
SessionFacts::Log fetchedLog(const std::vector<std::uint8_t>& records, std::size_t width, std::uint64_t capacity,
                             std::uint32_t end) {
  SessionFacts::Log log;
  log.capacity = capacity;
  log.end = end;
  // Width 0 leaves held at 0 and no steps.
  if (width == 0) return log;
  log.held = records.size() / width;
  // From the newest record back: a step wherever a record is newer than
  // every record after it.
  for (std::uint64_t n = 1; n <= log.held; ++n) {
    const std::uint32_t time = base::getU32(records.data() + (log.held - n) * width);
    if (log.newest.empty() || time > log.newest.back().second) log.newest.emplace_back(n, time);
  }
  return log;
}

void recordRun(archive::Archive& store, const RunFacts& run) {
  auto fact = [](std::string name, std::int64_t n, std::u16string text = {}) {
    return archive::Fact{std::move(name), n, std::move(text)};
  };
  // What the earlier readings of the fetched rings left: whether the
  // clock's time was synchronized since, and where the rings ended.
  std::map<std::uint64_t, archive::ClockFacts> earlier;
  std::vector<std::uint64_t> fetchedLogs;
  // Only sessions that fetched a log need the earlier ring facts.
  for (const SessionFacts& s : run.sessions)
    if (s.attendance || s.management) fetchedLogs.push_back(s.uniqueId);
  try {
    if (!fetchedLogs.empty()) earlier = store.facts(fetchedLogs);
  } catch (...) {
    // Unreadable: every record counts for the offset, as before any synchronization.
  }
  archive::FactUpdate update;
  for (const SessionFacts& s : run.sessions) {
    std::vector<archive::Fact>& facts = update[s.uniqueId];
    // operator[] gives empty facts for a clock the query did not return, so loggedSinceSync yields
    // nothing for it.
    const archive::ClockFacts& known = earlier[s.uniqueId];
    std::optional<std::uint32_t> newest;
    auto log = [&](const char* name, const std::optional<SessionFacts::Log>& l) {
      if (!l) return;
      facts.push_back(fact(logKey(name, "when"), s.when));
      facts.push_back(fact(logKey(name, "held"), static_cast<std::int64_t>(l->held)));
      facts.push_back(fact(logKey(name, "capacity"), static_cast<std::int64_t>(l->capacity)));
      // The end is stored so that the next fetch can measure how far the ring moved.
      facts.push_back(fact(logKey(name, "end"), l->end));
      // Only the records logged since the last time synchronization show
      // the clock's time now.
      const std::optional<std::uint64_t> since = loggedSinceSync(known, name, *l);
      if (since) facts.push_back(fact(logKey(name, "synced"), static_cast<std::int64_t>(*since)));
      // The count is capped at the records actually read; with no sync known, every held record
      // counts.
      const std::optional<std::uint32_t> last = newestOfLast(*l, since ? std::min(*since, l->held) : l->held);
      if (last && (!newest || *last > *newest)) newest = last;
      // The rate as of this fetch, in the clock's own seconds: counted once
      // here (the archive holds what the fetch brought), read cheaply later.
      const std::uint32_t local = s.localClockTime;
      // The window is the 14 days before the clock's own time at the fetch, clamped at 0; local +
      // 1 includes the fetch's second. Example: local 2000000 gives from 790400.
      const std::uint32_t from = local > kRateDays * kDay ? local - kRateDays * kDay : 0;
      std::uint64_t recent = 0;
      try {
        recent = std::string(name) == "attendance" ? store.countAttendance(s.uniqueId, from, local + 1)
                                                   : store.countManagement(s.uniqueId, from, local + 1);
      } catch (...) {
        // An unreadable archive leaves the rate unknown (0).
      }
      facts.push_back(fact(logKey(name, "recent"), static_cast<std::int64_t>(recent)));
    };
    log("attendance", s.attendance);
    log("management", s.management);
    // A record dated after the moment it was fetched shows how far the
    // clock runs ahead at least; a fetch of the logs without one (among the
    // records that count) shows no offset (a clock that runs behind cannot
    // be told).
    if (s.attendance || s.management) {
      // Example: newest 1005 with a local time of 1000 gives 5 > 2, so 5 is stored; newest 1001
      // gives 1, so 0 is stored; no record counted gives 0.
      const std::int64_t ahead = newest ? std::int64_t{*newest} - std::int64_t{s.localClockTime} : 0;
      facts.push_back(fact(key::kAhead, ahead > kAheadTolerance ? ahead : 0));
      facts.push_back(fact(key::kAheadWhen, s.when));
    }
    // Table use is stored for every session, whether or not it fetched logs.
    facts.push_back(fact(key::kTables, s.when));
    for (const auto& [name, use] : {std::pair{"users", &s.users}, std::pair{"fingerprints", &s.fingerprints},
                                    std::pair{"faces", &s.faces}}) {
      facts.push_back(fact(name, static_cast<std::int64_t>(use->used)));
      facts.push_back(fact(std::string(name) + ".capacity", static_cast<std::int64_t>(use->capacity)));
    }
  }
  for (const std::uint64_t id : run.succeeded) {
    std::vector<archive::Fact>& facts = update[id];
    facts.push_back(fact(key::kSuccess + run.workflow, run.when));
    // A report download also gets its own success key per report, except for an upload.
    if (!run.report.empty() && run.workflow != workflow::kUpload)
      facts.push_back(fact(std::string(key::kSuccess) + "download:" + run.report, run.when));
    if (run.workflow == workflow::kSyncTime) {
      // A successful synchronization resets the known offset to none, as of the run.
      facts.push_back(fact(key::kAhead, 0));
      facts.push_back(fact(key::kAheadWhen, run.when));
    }
  }
  for (const auto& [id, ends] : run.synchronized) {
    std::vector<archive::Fact>& facts = update[id];
    for (const auto& [name, end] :
         {std::pair{"attendance", ends.attendance}, std::pair{"management", ends.management}}) {
      // The ring ends at synchronization with a count of 0, so later fetches count only the
      // records logged after it.
      facts.push_back(fact(logKey(name, "end"), end));
      facts.push_back(fact(logKey(name, "synced"), 0));
    }
  }
  for (const auto& [id, why] : run.failed) {
    std::vector<archive::Fact>& facts = update[id];
    // Each failure overwrites the clock's previous failure facts, so only the latest is kept.
    facts.push_back(fact(key::kFailureWhen, run.when));
    facts.push_back(fact(key::kFailureWorkflow, 0, base::fromUtf8(run.workflow)));
    facts.push_back(fact(key::kFailureReport, 0, base::fromUtf8(run.report)));
    facts.push_back(fact(key::kFailureMessage, 0, why));
  }
  try {
    // All the clocks' facts go to the archive in one note call.
    store.note(update);
  } catch (...) {
    // The facts only inform; the run's own result stands.
  }
}

void recordRun(const std::filesystem::path& archiveFile, const RunFacts& run) {
  try {
    const auto store = archive::openLocation(archiveFile.string());
    recordRun(*store, run);
  } catch (...) {
    // As above: an archive that cannot be opened costs the facts only.
  }
}

ContactRecorder::ContactRecorder(std::filesystem::path archiveFile, std::function<std::int64_t()> now)
    : file_(std::move(archiveFile)), now_(now ? std::move(now) : std::function<std::int64_t()>(platform::nowSeconds)) {}

// Facts still pending are written when the recorder is destroyed.
ContactRecorder::~ContactRecorder() { flush(); }

void ContactRecorder::seen(std::uint64_t uniqueId, bool online) {
  const std::int64_t now = now_();
  std::vector<archive::Fact>& facts = pending_[uniqueId];
  // watched_ lives in memory, so the watched fact is queued once per clock for each recorder.
  if (watched_.insert(uniqueId).second) {
    // "Offline for long" counts from the first probe ever: an earlier
    // moment stays.
    archive::Fact watched{key::kWatched, now, {}};
    watched.keep = true;
    facts.push_back(std::move(watched));
  }
  if (online) {
    const auto last = written_.find(uniqueId);
    // A contact is written at most once per kContactEvery for each clock; offline probes add
    // nothing after the first watched fact.
    if (last == written_.end() || now - last->second >= kContactEvery) {
      written_[uniqueId] = now;
      facts.push_back({key::kContact, now, {}});
    }
  }
  // Drops the empty entry that operator[] created, so nothing empty is flushed.
  if (facts.empty()) pending_.erase(uniqueId);
  // From seen, flushes happen at most once per kContactEvery; what is left goes out on a later
  // seen or at destruction.
  if (!pending_.empty() && now - lastFlush_ >= kContactEvery) flush();
}

void ContactRecorder::flush() {
  if (pending_.empty()) return;
  // The flush moment is set before the write, so a failed write still waits a full interval before
  // the next try.
  lastFlush_ = now_();
  try {
    archive::openLocation(file_.string())->note(pending_);
  } catch (...) {
    // Contacts are informative only.
  }
  // Cleared even when the write failed, so those facts are dropped and not retried.
  pending_.clear();
}

}  // namespace operations
