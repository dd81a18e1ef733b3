// SPDX-License-Identifier: GPL-3.0-or-later
// The pane's view of the clocks' health: the probes' results to the
// archive, the facts from it, the causes the organization tree shows as
// badges, tooltips and accessible descriptions of its items, the detail
// line of the selected node, and the desktop notifications of new causes.
// The rules and the texts of the facts are operations::clock_health's;
// this file only places them.
#include <QTimer>
#include <algorithm>

#include "archive/archive.h"
#include "config/text_forms.h"
#include "ui/content_pane.h"
#include "ui/detail/health_texts.h"
#include "ui/theme.h"

namespace ui {

namespace {

using Kind = operations::Node::Kind;
using detail::attentionCount;
using detail::causeTexts;
using detail::joined;

// 1970-01-01 in FILETIME units (100 ns since 1601).
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000LL;
// A cause whose notice was already told is asked about again after this.
constexpr std::int64_t kNoticeRecheckSeconds = 3600;
// More clocks with new causes than this are told in one notification.
constexpr std::size_t kSeparateNotices = 3;
constexpr int kNamesListed = 5;

// The clock's last contact and newest download, as the facts' own lines.
std::vector<std::u16string> contactAndDownload(const operations::ClockHealth& h, std::int64_t now) {
  operations::ClockHealth brief;
  brief.clock = h.clock;
  brief.lastContact = h.lastContact;
  const std::pair<const std::string, std::int64_t>* newest = nullptr;
  for (const auto& success : h.lastSuccess)
    if (success.first.rfind("download:", 0) == 0 && (newest == nullptr || success.second > newest->second))
      newest = &success;
  if (newest != nullptr) brief.lastSuccess.insert(*newest);
  return operations::healthLines(brief, {}, {}, now);  // no causes: no thresholds needed
}

}  // namespace

std::int64_t MainContentPane::nowSeconds() const {
  return (hooks_.clock.nowUtc() - kUnixEpochFileTime) / 10000000;
}

const operations::ClockHealth* MainContentPane::health(std::uint64_t uniqueId) const {
  const auto it = health_.find(uniqueId);
  return it == health_.end() ? nullptr : &it->second;
}

void MainContentPane::reloadHealth() {
  healthReadAt_ = hooks_.clock.tickMs();
  health_.clear();
  try {
    for (auto& h : operations::loadHealth(cfg_, cfg_.devices, nowSeconds())) {
      const std::uint64_t id = h.clock.unique_id;
      health_.emplace(id, std::move(h));
    }
  } catch (...) {
    // The facts only inform: without them the window shows no health.
    health_.clear();
  }
  evaluateHealth();
  queueNotices();
}

void MainContentPane::evaluateHealth() {
  causes_.clear();
  const std::int64_t now = nowSeconds();
  for (auto& [id, h] : health_) {
    const auto online = online_.find(id);
    h.online = online == online_.end() ? std::nullopt : std::optional<bool>(online->second);
    if (const auto seen = seen_.find(id); seen != seen_.end() && (!h.lastContact || *h.lastContact < seen->second))
      h.lastContact = seen->second;
    auto causes = operations::needsAttention(h, cfg_.health, now);
    if (!causes.empty()) causes_.emplace(id, std::move(causes));
  }
  showHealth();
}

void MainContentPane::showHealth() {
  if (organization_->company() == nullptr) return;
  organization_->showHealth(health_, causes_, online_, nowSeconds());
  showDetail();
}

void MainContentPane::showDetail() {
  const auto node = selectedNode();
  if (!node || health_.empty()) {
    detail_->setLine({});
    return;
  }
  const std::int64_t now = nowSeconds();
  if (node->kind == Kind::Clock) {
    const operations::ClockHealth* h = health(node->clock);
    if (h == nullptr) {
      detail_->setLine({});
      return;
    }
    const auto causes = causes_.find(node->clock);
    const std::vector<operations::Cause> none;
    const auto& shown = causes == causes_.end() ? none : causes->second;
    const QString all = joined(operations::healthLines(*h, shown, cfg_.health, now), QStringLiteral("\n"));
    if (causes != causes_.end())
      detail_->setLine(joined(causeTexts(*h, causes->second, cfg_.health, now), QStringLiteral("  ")), all,
                       kAttentionImage);
    else
      detail_->setLine(joined(contactAndDownload(*h, now), QStringLiteral("   ")), all);
    return;
  }
  // A group or the company: the clocks under it that need attention.
  QStringList names, lines;
  for (const config::ClockRecord& clock : operations::clocksUnder(cfg_, *node)) {
    const auto causes = causes_.find(clock.unique_id);
    if (causes == causes_.end()) continue;
    names << qs(clock.name);
    for (const auto& text : causeTexts(health_.at(clock.unique_id), causes->second, cfg_.health, now))
      lines << qs(clock.name) + tr2(u": ", u"：") + qs(text);
  }
  if (names.isEmpty()) {
    detail_->setLine({});
    return;
  }
  const QString count = attentionCount(static_cast<int>(names.size()));
  detail_->setLine(count + QLatin1Char(' ') + names.join(tr2(u", ", u"、")), lines.join(QLatin1Char('\n')),
                   kAttentionImage);
}

void MainContentPane::queueNotices() {
  if (noticesQueued_ || causes_.empty()) return;
  noticesQueued_ = true;
  // After the event that found them: the window (and its tray) is complete
  // by then, also at start.
  QTimer::singleShot(0, this, [this] {
    noticesQueued_ = false;
    tellNewCauses();
  });
}

void MainContentPane::tellNewCauses() {
  // A running job writes to the archive; its end reads the facts again.
  if (stopping_ || job_ || causes_.empty() || !hooks_.notify) return;
  const std::int64_t now = nowSeconds();
  std::unique_ptr<archive::Archive> store;
  try {
    store = archive::openConfigured(cfg_);
  } catch (...) {
    return;
  }
  // The new causes by clock, in the tree's order.
  std::vector<std::pair<const operations::ClockHealth*, std::vector<operations::Cause>>> fresh;
  for (const config::ClockRecord& clock : operations::clocksUnder(cfg_, operations::Node{})) {
    const auto causes = causes_.find(clock.unique_id);
    if (causes == causes_.end()) continue;
    std::vector<operations::Cause> told;
    for (const operations::Cause cause : causes->second) {
      const auto key = std::make_pair(clock.unique_id, cause);
      const auto asked = noticeAsked_.find(key);
      if (asked != noticeAsked_.end() && now >= asked->second && now - asked->second < kNoticeRecheckSeconds) continue;
      noticeAsked_[key] = now;
      if (operations::claimNotice(*store, clock.unique_id, cause, now)) told.push_back(cause);
    }
    if (!told.empty()) fresh.emplace_back(&health_.at(clock.unique_id), std::move(told));
  }
  if (fresh.size() <= kSeparateNotices) {
    for (const auto& [h, causes] : fresh)
      hooks_.notify(qs(h->clock.name), joined(causeTexts(*h, causes, cfg_.health, now), QStringLiteral("\n")));
    return;
  }
  // Many at once (the first start after a long pause): one notification.
  QStringList lines;
  for (std::size_t i = 0; i < fresh.size() && i < static_cast<std::size_t>(kNamesListed); ++i)
    lines << qs(fresh[i].first->clock.name) + tr2(u": ", u"：") +
                 joined(causeTexts(*fresh[i].first, fresh[i].second, cfg_.health, now), QStringLiteral(" "));
  if (fresh.size() > static_cast<std::size_t>(kNamesListed))
    lines << tr2(u"... and %1 more.", u"……以及另外 %1 台。").arg(static_cast<int>(fresh.size()) - kNamesListed);
  hooks_.notify(attentionCount(static_cast<int>(fresh.size())), lines.join(QLatin1Char('\n')));
}

}  // namespace ui
