// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/detail/health_texts.h"

#include "ui/theme.h"

namespace ui {

namespace detail {

// Each line is converted with qs() and joined with the separator; an empty list gives an empty
// string.
QString joined(const std::vector<std::u16string>& lines, const QString& separator) {
  QStringList out;
  for (const auto& line : lines) out << qs(line);
  return out.join(separator);
}

QString statusLine(const std::optional<bool>& online) {
  // An empty optional means no answer has come yet, which is shown apart from offline.
  if (!online) return tr2(u"Status: not known yet", u"状态：尚未知");
  return *online ? tr2(u"Status: online", u"状态：在线") : tr2(u"Status: offline", u"状态：离线");
}

QString attentionCount(int n) {
  if (n == 0) return tr2(u"No clock needs attention.", u"没有需要注意的考勤机。");
  if (n == 1) return tr2(u"1 clock needs attention.", u"1 台考勤机需要注意。");
  // Zero and one have sentences of their own; other counts are put in, so 3 gives "3 clocks need
  // attention."
  return tr2(u"%1 clocks need attention.", u"%1 台考勤机需要注意。").arg(n);
}

std::vector<std::u16string> causeTexts(const operations::ClockHealth& h, const std::vector<operations::Cause>& causes,
                                       const config::HealthThresholds& limits, std::int64_t now) {
  std::vector<std::u16string> out;
  // One text per cause, in the order given, each from the same health, limits and time.
  for (const operations::Cause c : causes) out.push_back(operations::causeText(h, c, limits, now));
  return out;
}

}  // namespace detail

}  // namespace ui
