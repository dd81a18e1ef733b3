// SPDX-License-Identifier: GPL-3.0-or-later
// The organization tree of the main window: the company, its groups and
// its clocks as items of a model shown in a tree view. It follows the
// configuration by touching only the nodes that changed, so the view's
// expanded groups, its selection and the clocks' online images stay, and
// it writes into the items what the pane learns of the clocks: their
// online state and their health (badges, tooltips, what a screen reader
// says). It knows no jobs and opens no dialogs: what happens to a node is
// the pane's.
#pragma once

#include <QString>
#include <qnamespace.h>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "config/configuration.h"
#include "operations/clock_health.h"
#include "operations/clock_selection.h"

class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace ui {

// Item roles of the tree's nodes beside the drawing roles.
enum NodeRole {
  kNodeKindRole = Qt::UserRole + 20,  // int: operations::Node::Kind
  kNodeKeyRole,                       // qulonglong: group id or unique ID
};

class OrganizationTree {
 public:
  // Makes the view and its model; the caller places the view.
  explicit OrganizationTree(const config::Configuration& cfg);
  OrganizationTree(const OrganizationTree&) = delete;
  OrganizationTree& operator=(const OrganizationTree&) = delete;

  QTreeView* view() const { return view_; }

  // The clocks' unique IDs in the tree's order, as the configuration has
  // them now.
  std::vector<std::uint64_t> clockIds() const;
  // Brings the items up to date with the configuration. A clock item made
  // new shows the online state known for it (offline when none is); the
  // others keep theirs. Collapsed groups stay collapsed, new ones open, and
  // the selected node stays selected while it exists (else the company).
  void update(const std::map<std::uint64_t, bool>& online);
  // True while update() works: the view's current item moves then.
  bool updating() const { return updating_; }

  // The company's item; null before the first update().
  QStandardItem* company() const;
  QStandardItem* clockItem(std::uint64_t uniqueId) const;
  // Selects a node: kind and key as the node roles hold them.
  bool select(int kind, std::uint64_t key);
  std::optional<operations::Node> selected() const;

  // Writes a clock's online state into its item (images, accessible name).
  static void showOnline(QStandardItem* item, bool online);
  // Writes the health into every item: a clock's badge, tooltip and
  // accessible description from its facts, causes and online state; a
  // group's and the company's from the clocks under them.
  void showHealth(const std::map<std::uint64_t, operations::ClockHealth>& health,
                  const std::map<std::uint64_t, std::vector<operations::Cause>>& causes,
                  const std::map<std::uint64_t, bool>& online, std::int64_t now);

 private:
  const config::Configuration& cfg_;
  QTreeView* view_;
  QStandardItemModel* model_;
  bool updating_ = false;
};

}  // namespace ui
