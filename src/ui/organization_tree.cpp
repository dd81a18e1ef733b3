// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/organization_tree.h"

#include <QStandardItemModel>
#include <QTreeView>
#include <functional>
#include <set>

#include "base/format.h"
#include "base/texts.h"
#include "config/organization.h"
#include "config/text_forms.h"
#include "ui/controls.h"
#include "ui/detail/health_texts.h"
#include "ui/theme.h"

namespace ui {

namespace {

using Kind = operations::Node::Kind;
using detail::attentionCount;
using detail::causeTexts;
using detail::joined;
using detail::statusLine;

// Normal, hover and selected images of the tree's nodes.
struct NodeImages {
  int normal, hover, selected;
};
// update tells whether a clock is online by comparing its normal image with kOnlineImages.normal.
// The online and offline normal images must therefore differ.
constexpr NodeImages kCompanyImages{153, 215, 220};
constexpr NodeImages kGroupImages{144, 217, 222};
constexpr NodeImages kOnlineImages{143, 216, 221};
constexpr NodeImages kOfflineImages{224, 218, 223};

void setImages(QStandardItem* item, const NodeImages& images) {
  item->setData(images.normal, kImageRole);
  item->setData(images.hover, kHoverImageRole);
  item->setData(images.selected, kSelectedImageRole);
}

// Group ids and clock unique IDs share kNodeKeyRole as a qulonglong; the company's key is 0. Items
// are read-only, so the tree never edits their names in place.
QStandardItem* newNode(const QString& name, const QString& secondLine, int kind, std::uint64_t key,
                       const NodeImages& images) {
  auto* item = new QStandardItem(name);
  item->setEditable(false);
  item->setData(secondLine, kSecondLineRole);
  item->setData(kind, kNodeKindRole);
  item->setData(static_cast<qulonglong>(key), kNodeKeyRole);
  setImages(item, images);
  return item;
}

// A node as the configuration wants it, with the nodes under it.
struct WantedNode {
  int kind;
  std::uint64_t key;
  QString name, secondLine;
  std::vector<WantedNode> children;
};

// A node is identified only by its kind and key, never by its text, so a renamed group or clock
// still matches its existing item.
bool isNode(const QStandardItem* item, int kind, std::uint64_t key) {
  return item->data(kNodeKindRole).toInt() == kind && item->data(kNodeKeyRole).toULongLong() == key;
}

WantedNode wantedClock(const config::ClockRecord& clock) {
  return {Kind::Clock, clock.unique_id, qs(clock.name),
          qs(base::Format(base::loadText(152), clock.device_id, config::formatUniqueId(clock.unique_id))), {}};
}

// The company with its groups and clocks, in the tree's order.
WantedNode wantedTree(const config::Configuration& cfg) {
  // buildTree gives the display order. The company holds the groups first, each with its clocks,
  // and then the clocks that have no group.
  const config::Tree order = config::buildTree(cfg);
  WantedNode company{Kind::Company, 0, qs(cfg.company_name), QString(), {}};
  for (const auto& group : order.groups) {
    // The group id is cast to the key type; selected() casts it back to std::int32_t.
    WantedNode node{Kind::Group, static_cast<std::uint64_t>(group.group->id), qs(group.group->name),
                    qs(group.group->desc), {}};
    for (const auto* clock : group.clocks) node.children.push_back(wantedClock(*clock));
    company.children.push_back(std::move(node));
  }
  for (const auto* clock : order.ungrouped) company.children.push_back(wantedClock(*clock));
  return company;
}

// Makes the children of parent the wanted ones, in their order. An item
// still wanted is kept (its images, its health roles, the view's state of
// it) and only its texts are set; the others are removed or made.
void syncChildren(QStandardItem* parent, const std::vector<WantedNode>& wanted,
                  const std::function<QStandardItem*(const WantedNode&)>& make) {
  // For each wanted position i, the search starts at row i, because rows before it are already
  // settled. For example, with rows [A,B,C] and wanted [C,A]: at i=0, C is found at row 2 and
  // moved to row 0, giving [C,A,B]. At i=1, A is already at row 1. The leftover B is then removed.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const WantedNode& want = wanted[i];
    const int row = static_cast<int>(i);
    int found = -1;
    for (int r = row; r < parent->rowCount() && found < 0; ++r)
      if (isNode(parent->child(r), want.kind, want.key)) found = r;
    if (found < 0) {
      parent->insertRow(row, make(want));
    } else if (found != row) {
      // takeRow and insertRow move the existing item together with its children and data. The
      // item's images and health roles therefore survive a reorder.
      parent->insertRow(row, parent->takeRow(found));
    }
    QStandardItem* item = parent->child(row);
    if (item->text() != want.name) item->setText(want.name);
    if (item->data(kSecondLineRole).toString() != want.secondLine) item->setData(want.secondLine, kSecondLineRole);
    // Children are matched in the same way, and make is used to create new descendants as well.
    syncChildren(item, want.children, make);
  }
  // Any rows past the wanted count were never matched, so they are dropped.
  const int extra = parent->rowCount() - static_cast<int>(wanted.size());
  if (extra > 0) parent->removeRows(static_cast<int>(wanted.size()), extra);
}

void forEachNode(QStandardItem* item, const std::function<void(QStandardItem*)>& f) {
  f(item);
  for (int i = 0; i < item->rowCount(); ++i) forEachNode(item->child(i), f);
}

QStandardItem* findNode(QStandardItem* item, int kind, std::uint64_t key) {
  if (isNode(item, kind, key)) return item;
  for (int i = 0; i < item->rowCount(); ++i)
    if (QStandardItem* found = findNode(item->child(i), kind, key)) return found;
  return nullptr;
}

}  // namespace

// The model is parented to the view, so it is destroyed with the view.
OrganizationTree::OrganizationTree(const config::Configuration& cfg) : cfg_(cfg) {
  view_ = new QTreeView;
  themeTree(view_);
  view_->setHeaderHidden(true);
  view_->setAccessibleName(tr2(u"Organization", u"组织结构"));
  model_ = new QStandardItemModel(view_);
  view_->setModel(model_);
}

// Only two levels are walked: clocks directly under the company, and the children of each node
// there. A clock node has no children, so only groups add entries through the inner loop.
std::vector<std::uint64_t> OrganizationTree::clockIds() const {
  std::vector<std::uint64_t> ids;
  for (const WantedNode& node : wantedTree(cfg_).children) {
    if (node.kind == Kind::Clock) ids.push_back(node.key);
    for (const WantedNode& clock : node.children) ids.push_back(clock.key);
  }
  return ids;
}

void OrganizationTree::update(const std::map<std::uint64_t, bool>& online) {
  // The selection is read before the model changes, because moving or removing rows can change the
  // current index.
  const std::optional<operations::Node> before = selected();
  // Collapsed nodes stay collapsed; new ones open.
  std::set<std::pair<int, qulonglong>> collapsed;
  if (QStandardItem* top = company())
    forEachNode(top, [&](QStandardItem* item) {
      if (item->hasChildren() && !view_->isExpanded(item->index()))
        collapsed.emplace(item->data(kNodeKindRole).toInt(), item->data(kNodeKeyRole).toULongLong());
    });

  updating_ = true;
  // A new clock starts with the offline images. showOnline then sets its state, and a clock
  // missing from online counts as offline.
  auto make = [&online](const WantedNode& want) {
    auto* item = newNode(want.name, want.secondLine, want.kind, want.key,
                         want.kind == Kind::Company ? kCompanyImages
                         : want.kind == Kind::Group ? kGroupImages
                                                    : kOfflineImages);
    if (want.kind == Kind::Clock) {
      const auto known = online.find(want.key);
      showOnline(item, known != online.end() && known->second);
    }
    return item;
  };
  // The root's wanted list is a single node, the company.
  syncChildren(model_->invisibleRootItem(), {wantedTree(cfg_)}, make);
  // An item that was kept reaches this pass still showing its old state, and its images record
  // that state. Rebuilding the accessible text from the image keeps the state while taking the new
  // name.
  forEachNode(company(), [&](QStandardItem* item) {
    // A renamed clock is read by its new name.
    if (item->data(kNodeKindRole).toInt() == Kind::Clock)
      showOnline(item, item->data(kImageRole).toInt() == kOnlineImages.normal);
  });
  // A node is expanded unless it was recorded as collapsed. New nodes, and nodes that have just
  // gained children, therefore open.
  forEachNode(company(), [&](QStandardItem* item) {
    if (item->hasChildren())
      view_->setExpanded(item->index(), collapsed.count({item->data(kNodeKindRole).toInt(),
                                                         item->data(kNodeKeyRole).toULongLong()}) == 0);
  });
  const std::optional<operations::Node> now = selected();
  // The selection is restored only if the sync moved it. If the previously selected node no longer
  // exists, the company is selected instead.
  if (before && !(now && now->kind == before->kind && now->group == before->group && now->clock == before->clock)) {
    const std::uint64_t key = before->kind == Kind::Group   ? static_cast<std::uint64_t>(before->group)
                              : before->kind == Kind::Clock ? before->clock
                                                            : 0;
    if (!select(before->kind, key)) select(Kind::Company, 0);
  }
  updating_ = false;
}

// Before the first update the model is empty, and this returns null.
QStandardItem* OrganizationTree::company() const { return model_->rowCount() == 0 ? nullptr : model_->item(0); }

QStandardItem* OrganizationTree::clockItem(std::uint64_t uniqueId) const {
  QStandardItem* top = company();
  return top == nullptr ? nullptr : findNode(top, Kind::Clock, uniqueId);
}

bool OrganizationTree::select(int kind, std::uint64_t key) {
  QStandardItem* top = company();
  QStandardItem* item = top == nullptr ? nullptr : findNode(top, kind, key);
  if (item == nullptr) return false;
  // When the node is already current, the index is not set again.
  if (view_->currentIndex() == item->index()) return true;
  view_->setCurrentIndex(item->index());
  return true;
}

// A company node gets neither group nor clock set, so both keep the defaults of operations::Node.
std::optional<operations::Node> OrganizationTree::selected() const {
  const QModelIndex index = view_->currentIndex();
  if (!index.isValid()) return std::nullopt;
  operations::Node node;
  node.kind = static_cast<Kind>(index.data(kNodeKindRole).toInt());
  const std::uint64_t key = index.data(kNodeKeyRole).toULongLong();
  if (node.kind == Kind::Group) node.group = static_cast<std::int32_t>(key);
  if (node.kind == Kind::Clock) node.clock = key;
  return node;
}

void OrganizationTree::showOnline(QStandardItem* item, bool online) {
  const NodeImages& images = online ? kOnlineImages : kOfflineImages;
  // The images are replaced only when the normal image differs, so a clock whose state is
  // unchanged keeps its data.
  if (item->data(kImageRole).toInt() != images.normal) setImages(item, images);
  // What a screen reader says of the clock: what its image shows.
  const QString name = (online ? tr2(u"%1, online", u"%1，在线") : tr2(u"%1, offline", u"%1，离线")).arg(item->text());
  if (item->data(Qt::AccessibleTextRole).toString() != name) item->setData(name, Qt::AccessibleTextRole);
}

void OrganizationTree::showHealth(const std::map<std::uint64_t, operations::ClockHealth>& health,
                                  const std::map<std::uint64_t, std::vector<operations::Cause>>& causes,
                                  const std::map<std::uint64_t, bool>& online, std::int64_t now) {
  QStandardItem* top = company();
  if (top == nullptr) return;
  // Sets a node's roles; returns how many clocks under it need attention.
  std::function<int(QStandardItem*)> show = [&](QStandardItem* item) -> int {
    const int kind = item->data(kNodeKindRole).toInt();
    if (kind == Kind::Clock) {
      const std::uint64_t id = item->data(kNodeKeyRole).toULongLong();
      const config::ClockRecord* clock = cfg_.findClock(id);
      if (clock == nullptr) return 0;
      const auto known = online.find(id);
      // A clock missing from online has an unknown state, which statusLine is given as nullopt.
      const std::optional<bool> state = known == online.end() ? std::nullopt : std::optional<bool>(known->second);
      const auto found = causes.find(id);
      // A clock needs attention whenever it has an entry in causes, even an empty one.
      const bool attention = found != causes.end();
      const config::GroupRecord* group = cfg_.findGroup(clock->group);
      QStringList tip{qs(clock->name), tr2(u"Unique ID: %1", u"唯一 ID：%1").arg(qs(config::formatUniqueId(id))),
                      tr2(u"Device ID: %1", u"机号：%1").arg(clock->device_id),
                      tr2(u"Group: %1", u"分组：%1").arg(group ? qs(group->name) : tr2(u"none", u"无")),
                      statusLine(state)};
      QString description = statusLine(state);
      if (const auto h = health.find(id); h != health.end()) {
        // The status is said above, from the probes.
        operations::ClockHealth facts = h->second;
        // The online flag is cleared so that healthLines does not repeat the status line already
        // in the tooltip.
        facts.online.reset();
        const std::vector<operations::Cause> none;
        for (const auto& line : operations::healthLines(facts, attention ? found->second : none, cfg_.health, now))
          tip << qs(line);
        if (attention) {
          // The causes are prefixed to the description, so a screen reader gives the reason before
          // the status.
          const QString why = joined(causeTexts(h->second, found->second, cfg_.health, now), QStringLiteral(" "));
          description = tr2(u"Needs attention: %1", u"需要注意：%1").arg(why) + QLatin1Char(' ') + description;
        }
      }
      item->setData(attention, kAttentionRole);
      item->setData(plainTip(tip.join(QLatin1Char('\n'))), Qt::ToolTipRole);
      item->setData(description, Qt::AccessibleDescriptionRole);
      return attention ? 1 : 0;
    }
    // A group or the company counts the clocks needing attention among all its descendants. Its
    // attention role is true when that count is above zero.
    int count = 0;
    for (int i = 0; i < item->rowCount(); ++i) count += show(item->child(i));
    const QString summary = attentionCount(count);
    item->setData(count > 0, kAttentionRole);
    // The second line (a group's description) is cut to the tree's width:
    // the tooltip holds it whole.
    QStringList tip{item->text()};
    if (const QString second = item->data(kSecondLineRole).toString(); !second.isEmpty()) tip << second;
    tip << summary;
    item->setData(plainTip(tip.join(QLatin1Char('\n'))), Qt::ToolTipRole);
    item->setData(summary, Qt::AccessibleDescriptionRole);
    return count;
  };
  show(top);
}

}  // namespace ui
