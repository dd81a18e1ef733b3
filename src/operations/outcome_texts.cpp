// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/outcome_texts.h"

#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/text_forms.h"
#include "operations/enroll_sync.h"
#include "operations/report_run.h"

namespace operations {

namespace {

std::u16string tr(const char16_t* english, const char16_t* chinese) {
  return base::uiLanguage() == base::kLangEnglish ? english : chinese;
}

std::u16string joinNames(const std::vector<config::ClockRecord>& clocks) {
  std::u16string out;
  for (const auto& c : clocks) {
    if (!out.empty()) out += tr(u", ", u"、");
    out += c.name;
  }
  return out;
}

SkipReason reasonOf(const std::vector<SkippedClock>& skipped, std::uint64_t uniqueId) {
  for (const auto& s : skipped)
    if (s.clock.unique_id == uniqueId) return s.reason;
  return SkipReason::kNone;
}

}  // namespace

std::u16string nodeName(const config::Configuration& cfg, const Node& node) {
  switch (node.kind) {
    case Node::Group:
      if (const auto* g = cfg.findGroup(node.group)) return g->name;
      break;
    case Node::Clock:
      if (const auto* c = cfg.findClock(node.clock)) return c->name;
      break;
    case Node::Company:
      break;
  }
  return cfg.company_name;
}

std::u16string skipReasonWords(SkipReason reason) {
  switch (reason) {
    case SkipReason::kOffline: return tr(u"not reachable (offline)", u"无法连接（离线）");
    case SkipReason::kRefused: return tr(u"refused by the P2P server", u"P2P 服务器拒绝连接");
    case SkipReason::kWrongPassword: return tr(u"wrong communication password", u"通信密码不正确");
    case SkipReason::kNone: break;
  }
  return tr(u"not reached", u"未连接");
}

std::u16string clockLabel(const config::ClockRecord& clock) {
  return clock.name + u" (" + config::formatUniqueId(clock.unique_id) + u")";
}

std::u16string writeQuestion(const std::u16string& fileName, const std::u16string& node,
                             const std::vector<config::ClockRecord>& clocks,
                             const std::vector<std::u16string>& planned) {
  const std::u16string count = base::toText(static_cast<std::int64_t>(clocks.size()));
  std::u16string text =
      clocks.size() == 1
          ? base::Format(tr(u"Write {0} to the clock {1}?", u"将 {0} 写入考勤机 {1}？"), fileName, clocks.front().name)
          : base::Format(tr(u"Write {0} to {1} clocks of {2}: {3}?", u"将 {0} 写入“{2}”的 {1} 台考勤机：{3}？"),
                         fileName, count, node, joinNames(clocks));
  for (const auto& line : planned) text += u"\n" + line;
  return text;
}

std::vector<std::u16string> skippedLines(const std::vector<SkippedClock>& skipped) {
  std::vector<std::u16string> lines;
  if (skipped.empty()) return lines;
  lines.push_back(tr(u"These clocks were skipped:", u"以下考勤机被跳过："));
  for (const auto& s : skipped) lines.push_back(clockLabel(s.clock) + tr(u": ", u"：") + skipReasonWords(s.reason));
  return lines;
}

std::vector<std::u16string> writtenLines(const std::vector<config::ClockRecord>& clocks,
                                         const std::vector<bool>& fetched, const std::vector<SkippedClock>& skipped) {
  std::vector<std::u16string> lines;
  for (std::size_t i = 0; i < clocks.size(); ++i) {
    const bool done = i < fetched.size() && fetched[i];
    lines.push_back(clockLabel(clocks[i]) + tr(u": ", u"：") +
                    (done ? tr(u"written", u"已写入")
                          : tr(u"skipped, ", u"已跳过，") + skipReasonWords(reasonOf(skipped, clocks[i].unique_id))));
  }
  return lines;
}

std::vector<std::u16string> timeSetLines(const std::vector<TimeSetOutcome>& outcomes) {
  std::vector<std::u16string> lines;
  for (const auto& o : outcomes)
    lines.push_back(clockLabel(o.clock) + tr(u": ", u"：") +
                    (o.set ? tr(u"time set", u"时间已同步") : tr(u"skipped, ", u"已跳过，") + skipReasonWords(o.reason)));
  return lines;
}

std::vector<std::u16string> downloadLines(const ReportRun& run) {
  const auto skipped = run.skipped();
  std::vector<std::u16string> lines = skippedLines(skipped);
  // A first download has nothing to say but the conflicts between clocks.
  const auto& changes = run.changes;
  if (changes && (changes->synchronized || !changes->notes.empty()))
    for (auto& line : enrollSummary(*changes, run.context.dryRun)) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::u16string> uploadLines(const ReportRun& run, const std::u16string& fileName) {
  std::vector<std::u16string> lines{base::Format(tr(u"{0}:", u"{0}："), fileName)};
  for (auto& line : writtenLines(run.clocks, run.outcome.fetched, run.skipped())) lines.push_back(std::move(line));
  return lines;
}

std::u16string punchesExported(std::size_t punches, const std::filesystem::path& file) {
  const std::u16string count = base::toText(static_cast<std::int64_t>(punches));
  if (file.empty())
    return base::Format(punches == 1 ? tr(u"1 punch exported", u"已导出 1 条打卡记录")
                                     : tr(u"{0} punches exported", u"已导出 {0} 条打卡记录"),
                        count);
  return base::Format(punches == 1 ? tr(u"1 punch exported to {1}.", u"已导出 1 条打卡记录到 {1}。")
                                   : tr(u"{0} punches exported to {1}.", u"已导出 {0} 条打卡记录到 {1}。"),
                      count, base::fromUtf8(file.string()));
}

}  // namespace operations
