// SPDX-License-Identifier: GPL-3.0-or-later
#include "operations/outcome_texts.h"

#include <algorithm>

#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/text_forms.h"
#include "operations/enroll_sync.h"
#include "operations/report_run.h"

namespace operations {

namespace {

// Picks the English text only when English is the interface language and Chinese otherwise, as
// fetch_progress.cpp does.
std::u16string tr(const char16_t* english, const char16_t* chinese) {
  return base::uiLanguage() == base::kLangEnglish ? english : chinese;
}

std::u16string number(std::uint64_t v) { return base::toText(static_cast<std::int64_t>(v)); }

// Separates names with ", " in English and the Chinese enumeration comma 、 otherwise; an empty
// list gives an empty string.
std::u16string joinNames(const std::vector<config::ClockRecord>& clocks) {
  std::u16string out;
  for (const auto& c : clocks) {
    if (!out.empty()) out += tr(u", ", u"、");
    out += c.name;
  }
  return out;
}

// Returns the reason of the first skipped entry with the same unique ID, or kNone when the clock
// is not among them, which skipReasonWords turns into the generic "not reached".
SkipReason reasonOf(const std::vector<SkippedClock>& skipped, std::uint64_t uniqueId) {
  for (const auto& s : skipped)
    if (s.clock.unique_id == uniqueId) return s.reason;
  return SkipReason::kNone;
}

}  // namespace

// Falls back to the configuration's company name for a Company node, and also when the group or
// clock no longer exists in the configuration.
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

// kNone falls through to the generic wording so a clock with no recorded reason still gets a
// readable cause.
std::u16string skipReasonWords(SkipReason reason) {
  switch (reason) {
    case SkipReason::kOffline: return tr(u"not reachable (offline)", u"无法连接（离线）");
    case SkipReason::kRefused: return tr(u"refused by the P2P server", u"P2P 服务器拒绝连接");
    case SkipReason::kWrongPassword: return tr(u"wrong communication password", u"通信密码不正确");
    case SkipReason::kNone: break;
  }
  return tr(u"not reached", u"未连接");
}

// Adds the formatted unique ID so two clocks with the same name can be told apart in the result
// lines.
std::u16string clockLabel(const config::ClockRecord& clock) {
  return clock.name + u" (" + config::formatUniqueId(clock.unique_id) + u")";
}

// With one clock the question names only that clock; with several it gives the count, the node and
// every clock name. The Chinese pattern uses the placeholders in a different order ({2} before
// {1}), which works because base::Format substitutes by index. Each planned line is appended on a
// line of its own.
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

// Writes the heading only when something was skipped, so an all-reached run adds no lines.
std::vector<std::u16string> skippedLines(const std::vector<SkippedClock>& skipped) {
  std::vector<std::u16string> lines;
  if (skipped.empty()) return lines;
  lines.push_back(tr(u"These clocks were skipped:", u"以下考勤机被跳过："));
  for (const auto& s : skipped) lines.push_back(clockLabel(s.clock) + tr(u": ", u"：") + skipReasonWords(s.reason));
  return lines;
}

// fetched runs parallel to clocks by index; a clock past the end of fetched counts as skipped, and
// its reason is looked up by unique ID.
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

// Skipped clocks come first. The enroll summary follows only when the run synchronized or produced
// notes, and a dry run gets the planned ("would add") wording.
std::vector<std::u16string> downloadLines(const ReportRun& run) {
  const auto skipped = run.skipped();
  std::vector<std::u16string> lines = skippedLines(skipped);
  // A first download has nothing to say but the conflicts between clocks.
  const auto& changes = run.changes;
  if (changes && (changes->synchronized || !changes->notes.empty()))
    for (auto& line : enrollSummary(*changes, run.context.dryRun)) lines.push_back(std::move(line));
  return lines;
}

// The first line names the file, and each line after it reports one clock of the run as written or
// skipped.
std::vector<std::u16string> uploadLines(const ReportRun& run, const std::u16string& fileName) {
  std::vector<std::u16string> lines{base::Format(tr(u"{0}:", u"{0}："), fileName)};
  for (auto& line : writtenLines(run.clocks, run.outcome.fetched, run.skipped())) lines.push_back(std::move(line));
  return lines;
}

// The singular patterns write the literal 1 and use only {1} for the path, so the count argument
// is ignored there. An empty path leaves the file out of the text.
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

// ---- The employee synchronization

namespace {

// kPrivilege and any value outside the enumerators both come out as "privilege".
std::u16string fieldName(FieldDisagreement::Field field) {
  switch (field) {
    case FieldDisagreement::kName: return tr(u"name", u"姓名");
    case FieldDisagreement::kDepartment: return tr(u"department", u"部门");
    case FieldDisagreement::kPrivilege: break;
  }
  return tr(u"privilege", u"管理权限");
}

// kEdited quotes the value the user typed. kGuessed explains that an older workbook lacks the
// shown values. kUntilEdited and any other value say each clock keeps its own.
std::u16string settledText(const FieldDisagreement& d) {
  switch (d.settled) {
    case FieldDisagreement::kEdited:
      return base::Format(tr(u"the edited '{0}' goes to every clock", u"修改后的“{0}”写入每台考勤机"), d.edited);
    case FieldDisagreement::kGuessed:
      return tr(u"each clock keeps its own: the workbook does not record what the row showed, so a value that "
                u"one clock holds counts as unedited",
                u"各考勤机保留各自的值：表格未记录写出时的值，与任一考勤机相同的值视为未修改");
    case FieldDisagreement::kUntilEdited: break;
  }
  return tr(u"each clock keeps its own until the row is edited", u"修改该行之前各考勤机保留各自的值");
}

}  // namespace

std::u16string enrollClockText(const std::u16string& clock, std::uint32_t machine) {
  return base::Format(tr(u"time clock '{0}' (machine {1})", u"考勤机“{0}”（机号 {1}）"), clock, number(machine));
}

std::u16string sharedMachineText(std::uint32_t machine, const std::u16string& first, const std::u16string& second) {
  return base::Format(tr(u"machine number {0} belongs to two time clocks, '{1}' and '{2}'; give each its own number",
                         u"机号 {0} 同时属于考勤机“{1}”和“{2}”，请为每台考勤机设置不同的机号"),
                      number(machine), first, second);
}

std::u16string unknownMachineText(std::uint32_t machine) {
  return base::Format(
      tr(u"machine number {0} matches no time clock of this node", u"机号 {0} 不属于本节点的任何考勤机"),
      number(machine));
}

// subject is an employee ID for the user, face and fingerprint shortages but a count for the two
// manager shortages; most is the limit in every case.
std::u16string shortageText(EnrollShortage what, std::uint64_t subject, std::uint64_t most) {
  const char16_t* english = u"";
  const char16_t* chinese = u"";
  switch (what) {
    case EnrollShortage::kUser:
      english = u"no room for employee {0} (at most {1} users)";
      chinese = u"无法存储员工 {0}（最多 {1} 名用户）";
      break;
    case EnrollShortage::kFace:
      english = u"no room for the face of employee {0} (at most {1} faces)";
      chinese = u"员工 {0} 的人脸无法存储（最多 {1} 个人脸）";
      break;
    case EnrollShortage::kFingerprints:
      english = u"no room for the fingerprints of employee {0} (at most {1} fingerprints)";
      chinese = u"员工 {0} 的指纹无法存储（最多 {1} 枚指纹）";
      break;
    case EnrollShortage::kManagers:
      english = u"{0} managers (at most {1})";
      chinese = u"{0} 名管理员（最多 {1} 名）";
      break;
    case EnrollShortage::kSuperManagers:
      english = u"{0} super managers (at most {1})";
      chinese = u"{0} 名超级管理员（最多 {1} 名）";
      break;
  }
  return base::Format(tr(english, chinese), number(subject), number(most));
}

// Names each holder only by machine number and gives no settlement text, so it is shorter than
// disagreementNote. Fields are separated by "; " and holders by commas.
std::u16string disagreementCell(const std::vector<FieldDisagreement>& fields) {
  std::u16string text;
  for (const FieldDisagreement& d : fields) {
    std::u16string holders;
    for (const FieldDisagreement::Holder& h : d.holders) {
      if (!holders.empty()) holders += tr(u", ", u"、");
      holders += base::Format(tr(u"'{1}' on machine {0}", u"{0}号机“{1}”"), number(h.machine), h.value);
    }
    text += (text.empty() ? u"" : tr(u"; ", u"；")) + fieldName(d.field) + u" " + holders;
  }
  return base::Format(tr(u"Not the same on every clock: {0}; edit the row to make them the same",
                         u"各考勤机不一致：{0}；修改本行即可统一"),
                      text);
}

// Names each holder by clock name and machine number. When every field has the same settlement,
// that settlement is said once at the end. For example, name and department both kUntilEdited give
// "name …; department …; each clock keeps its own until the row is edited"; otherwise each field
// carries its own settlement after a comma.
std::u16string disagreementNote(std::uint32_t id, const std::vector<FieldDisagreement>& fields) {
  std::vector<std::pair<std::u16string, std::u16string>> clauses;  // who holds what, how it is settled
  for (const FieldDisagreement& d : fields) {
    std::u16string holders;
    for (const FieldDisagreement::Holder& h : d.holders) {
      if (!holders.empty()) holders += tr(u", ", u"、");
      holders += base::Format(tr(u"'{0}' on {1}", u"{1}为“{0}”"), h.value, enrollClockText(h.clock, h.machine));
    }
    clauses.emplace_back(fieldName(d.field) + u" " + holders, settledText(d));
  }
  // One settlement said once when it holds for every field.
  const bool same = std::all_of(clauses.begin(), clauses.end(),
                                [&](const auto& c) { return c.second == clauses.front().second; });
  std::u16string text;
  for (const auto& [holders, settled] : clauses)
    text += (text.empty() ? u"" : tr(u"; ", u"；")) + holders + (same ? u"" : tr(u", ", u"，") + settled);
  // all_of is true on an empty range, so the emptiness check keeps front() from being read when
  // there are no fields.
  if (same && !clauses.empty()) text += tr(u"; ", u"；") + clauses.front().second;
  return base::Format(tr(u"Employee {0} is not the same on every time clock: {1}.", u"员工 {0} 在各考勤机上不一致：{1}。"),
                      number(id), text);
}

// holders pairs a clock text with its company name. A null edited pointer means nothing was edited
// and each clock keeps its own name; otherwise the edited name is quoted as going to every clock.
std::u16string companyNamesNote(const std::vector<std::pair<std::u16string, std::u16string>>& holders,
                                const std::u16string* edited) {
  std::u16string names;
  for (const auto& [clock, company] : holders)
    names += (names.empty() ? u"" : tr(u", ", u"、")) + base::Format(tr(u"'{0}' on {1}", u"{1}为“{0}”"), company, clock);
  const std::u16string settled =
      edited != nullptr
          ? base::Format(tr(u"the edited '{0}' goes to every clock", u"修改后的“{0}”写入每台考勤机"), *edited)
          : tr(u"each clock keeps its own until the company name is edited", u"修改公司名之前各考勤机保留各自的值");
  return base::Format(tr(u"The time clocks have different company names: {0}, {1}.", u"各考勤机的公司名不一致：{0}，{1}。"),
                      names, settled);
}

std::u16string otherCredentialsNote(std::uint32_t id, const std::u16string& otherClock,
                                    const std::u16string& copiedClock) {
  return base::Format(tr(u"Employee {0} has other credentials on {1}; those of {2} were copied.",
                         u"员工 {0} 在{1}上的登记数据不同；已复制{2}上的数据。"),
                      number(id), otherClock, copiedClock);
}

std::u16string faceNotCopiedNote(std::uint32_t id, const std::u16string& clock) {
  return base::Format(tr(u"The face of employee {0} was not copied to {1}: it has no face recognition.",
                         u"员工 {0} 的人脸未复制到{1}：该考勤机不支持人脸识别。"),
                      number(id), clock);
}

std::u16string notRemovedNote(std::uint32_t id, const std::u16string& clock) {
  return base::Format(tr(u"Employee {0} was kept on {1}: the workbook does not record which machines it "
                         u"listed when it was written, so nothing is removed.",
                         u"员工 {0} 仍保留在{1}上：表格未记录写出时所列的注册机号，因此不做删除。"),
                      number(id), clock);
}

std::vector<std::u16string> enrollSummary(const EnrollSyncResult& result, bool planned) {
  std::vector<std::u16string> lines;
  // Lists at most ten IDs, adding an ellipsis past that: twelve IDs give " (1, 2, …, 10, …)" with
  // the first ten numbers shown. An empty list adds nothing after the count.
  auto ids = [](const std::vector<std::uint32_t>& list) {
    std::u16string text;
    for (std::size_t i = 0; i < list.size() && i < 10; ++i) text += (i == 0 ? u"" : u", ") + number(list[i]);
    if (list.size() > 10) text += u", …";
    return list.empty() ? std::u16string() : u" (" + text + u")";
  };
  // A new workbook changed no clock, so it reports only that plus any disagreement notes, with no
  // per-clock lines.
  if (!result.synchronized) {
    lines.push_back(tr(u"New employee workbook: no time clock was changed.", u"新建员工信息表：未更改任何考勤机。"));
    lines.insert(lines.end(), result.notes.begin(), result.notes.end());
    return lines;
  }
  for (const EnrollClockChanges& c : result.clocks) {
    std::u16string line = base::Format(tr(u"Machine {0} '{1}': ", u"机号 {0}“{1}”："), number(c.machine), c.clock);
    if (!c.any()) {
      line += tr(u"no change", u"无变化");
    } else {
      // planned selects the future-tense wording for the question asked before the write phase,
      // and the past tense for the result after it.
      const std::u16string changes = planned ? tr(u"would add {0}{1}, update {2}{3}, remove {4}{5}",
                                                  u"将添加 {0} 人{1}，更新 {2} 人{3}，删除 {4} 人{5}")
                                             : tr(u"added {0}{1}, updated {2}{3}, removed {4}{5}",
                                                  u"已添加 {0} 人{1}，更新 {2} 人{3}，删除 {4} 人{5}");
      line += base::Format(changes, number(c.added.size()), ids(c.added), number(c.updated.size()), ids(c.updated),
                           number(c.removed.size()), ids(c.removed));
      const std::u16string copies =
          planned
              ? tr(u"; fingerprint templates to copy: {0}, faces to copy: {1}", u"；将复制指纹模板 {0} 枚、人脸 {1} 个")
              : tr(u"; fingerprint templates copied: {0}, faces copied: {1}", u"；已复制指纹模板 {0} 枚、人脸 {1} 个");
      // The copy counts are appended only when at least one fingerprint template or face was
      // copied, so most lines stay short.
      if (c.fingerprintsCopied + c.facesCopied > 0)
        line += base::Format(copies, number(c.fingerprintsCopied), number(c.facesCopied));
      if (c.company)
        line += planned ? tr(u"; company name to set", u"；将设置公司名") : tr(u"; company name set", u"；已设置公司名");
    }
    lines.push_back(line);
  }
  // Notes come after every clock line, in the order the merge recorded them.
  lines.insert(lines.end(), result.notes.begin(), result.notes.end());
  return lines;
}

}  // namespace operations
