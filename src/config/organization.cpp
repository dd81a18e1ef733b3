// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/organization.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/texts.h"
#include "base/utf.h"
#include "config/text_forms.h"

namespace config {

// With text 0, the fixed range message ignores argument; otherwise argument fills {0} of the
// loaded text.
std::u16string Refusal::message() const {
  if (text == 0) {
    // The dialog framework's own range message.
    if (base::uiLanguage() == base::kLangEnglish) return u"Please enter an integer between 1 and 255.";
    return u"请输入一个介于 1 和 255 之间的整数。";
  }
  return base::Format(base::loadText(text), argument);
}

namespace {

// Tab through carriage return (tab, LF, VT, FF, CR), space and the ideographic space U+3000.
bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x3000; }

Refusal refuse(std::uint32_t textId, Field field, Icon icon, std::u16string argument = {}) {
  return Refusal{textId, std::move(argument), field, icon};
}

// The clock dialog's checks, in its order: device ID range, name, unique ID
// syntax, duplicate (adding only), then the password field.
std::optional<Refusal> checkClock(const Configuration& cfg, const ClockInput& input, bool adding,
                                  std::int32_t& deviceId, std::uint64_t& uniqueId, std::uint32_t& password) {
  // The checks run in order and return at the first refusal; each output parameter is written only
  // once its own check has passed.
  const auto id = parseDeviceId(input.device_id);
  if (!id) return refuse(0, Field::DeviceId, Icon::Warning);
  deviceId = *id;
  if (input.name.empty()) return refuse(text::kEnterDeviceName, Field::ClockName, Icon::Warning);
  // The unique ID is parsed and checked for duplicates only when adding, because an existing clock
  // keeps its ID.
  if (adding) {
    const auto uid = parseUniqueId(input.unique_id);
    if (!uid) return refuse(text::kInvalidUniqueId, Field::UniqueId, Icon::Warning, input.unique_id);
    if (cfg.findClock(*uid) != nullptr)
      return refuse(text::kDuplicateUniqueId, Field::UniqueId, Icon::Warning, input.unique_id);
    uniqueId = *uid;
  }
  const auto pw = parseCommPassword(input.password);
  if (!pw) return refuse(text::kInvalidPassword, Field::Password, Icon::Warning);
  password = *pw;
  return std::nullopt;
}

}  // namespace

std::u16string trimName(std::u16string_view name) {
  std::size_t b = 0, e = name.size();
  while (b < e && isSpace(name[b])) ++b;
  while (e > b && isSpace(name[e - 1])) --e;
  return std::u16string(name.substr(b, e - b));
}

std::optional<Refusal> editCompany(Configuration& cfg, std::u16string_view name, std::u16string desc) {
  std::u16string trimmed = trimName(name);
  // The company name reuses the group-name text and field.
  if (trimmed.empty()) return refuse(text::kEnterGroupName, Field::GroupName, Icon::Information);
  cfg.company_name = std::move(trimmed);
  cfg.company_desc = std::move(desc);
  return std::nullopt;
}

IdSource defaultIdSource() {
  // The steady clock's milliseconds, truncated to 32 bits, seed the generator once.
  const auto seed = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  // The engine is shared, so copies of the returned function continue one sequence instead of
  // repeating it.
  auto engine = std::make_shared<std::minstd_rand>(seed);
  return [engine]() { return static_cast<std::int32_t>((*engine)() % 32768); };
}

std::optional<Refusal> addGroup(Configuration& cfg, std::u16string_view name, std::u16string desc,
                                const IdSource& draw, std::int32_t* newId) {
  std::u16string trimmed = trimName(name);
  // A blank name is refused before the capacity check, and a refusal leaves cfg unchanged.
  if (trimmed.empty()) return refuse(text::kEnterGroupName, Field::GroupName, Icon::Information);
  // Every id taken would make the draw loop forever.
  if (cfg.groups.size() >= 32768) throw base::Exception(u"No free group id");
  std::int32_t id = 0;
  do {
    // The mask keeps any drawn value within 0..32767. Drawing repeats until the id is unused, so
    // ids stay unique.
    id = draw() & 0x7FFF;
  } while (cfg.findGroup(id) != nullptr);
  cfg.groups.push_back(GroupRecord{std::move(trimmed), std::move(desc), id});
  if (newId != nullptr) *newId = id;
  return std::nullopt;
}

std::optional<Refusal> editGroup(Configuration& cfg, std::int32_t id, std::u16string_view name, std::u16string desc) {
  GroupRecord* group = cfg.findGroup(id);
  // A missing group raises before the name is checked.
  if (group == nullptr) throw base::Exception(base::Format(u"There is no group {0}.", id));
  std::u16string trimmed = trimName(name);
  if (trimmed.empty()) return refuse(text::kEnterGroupName, Field::GroupName, Icon::Information);
  group->name = std::move(trimmed);
  group->desc = std::move(desc);
  return std::nullopt;
}

bool removeGroup(Configuration& cfg, std::int32_t id) {
  auto it = std::find_if(cfg.groups.begin(), cfg.groups.end(), [id](const GroupRecord& g) { return g.id == id; });
  if (it == cfg.groups.end()) return false;
  // The group's clocks are detached before the erase, so none keeps a dangling group id.
  for (auto& clock : cfg.devices)
    if (clock.group == id) clock.group = kNoGroup;
  cfg.groups.erase(it);
  return true;
}

std::int32_t defaultDeviceId(const Configuration& cfg) {
  std::vector<std::int32_t> ids;
  for (const auto& c : cfg.devices) ids.push_back(c.device_id);
  std::optional<std::int32_t> best;
  // Each used id d offers d + 1 when that is free, and the smallest offer wins. Ids {1, 2, 5}
  // offer 3 and 6, giving 3. Ids {3} give 4, because gaps below the lowest id are not offered.
  for (std::int32_t d : ids) {
    const std::int32_t v = d + 1;
    if (std::find(ids.begin(), ids.end(), v) != ids.end()) continue;
    if (!best || v < *best) best = v;
  }
  // With no clocks, or when the best offer is 256 or below kMinDeviceId, the result is 1.
  if (!best || *best >= 256 || *best < kMinDeviceId) return 1;
  return *best;
}

std::optional<Refusal> addClock(Configuration& cfg, const ClockInput& input) {
  std::int32_t deviceId = 1;
  std::uint64_t uniqueId = 0;
  std::uint32_t password = 0;
  if (auto r = checkClock(cfg, input, true, deviceId, uniqueId, password)) return r;
  // The name is stored as typed, without trimming, and the group as given.
  cfg.devices.push_back(ClockRecord{input.name, uniqueId, input.group, deviceId, password});
  return std::nullopt;
}

std::optional<Refusal> editClock(Configuration& cfg, std::uint64_t uniqueId, const ClockInput& input) {
  ClockRecord* clock = cfg.findClock(uniqueId);
  if (clock == nullptr)
    throw base::Exception(base::Format(u"There is no time clock {0}.", formatUniqueId(uniqueId)));
  std::int32_t deviceId = 1;
  // Receives nothing when editing, because checkClock skips the unique ID then.
  std::uint64_t unused = 0;
  std::uint32_t password = 0;
  if (auto r = checkClock(cfg, input, false, deviceId, unused, password)) return r;
  clock->name = input.name;
  clock->group = input.group;
  clock->device_id = deviceId;
  clock->password = password;
  return std::nullopt;
}

bool removeClock(Configuration& cfg, std::uint64_t uniqueId) {
  auto it = std::find_if(cfg.devices.begin(), cfg.devices.end(),
                         [uniqueId](const ClockRecord& c) { return c.unique_id == uniqueId; });
  if (it == cfg.devices.end()) return false;
  cfg.devices.erase(it);
  return true;
}

bool nameLess(std::u16string_view a, std::u16string_view b) { return a < b; }

namespace {

// Sorted by name; among equal names the later-added item first, because a
// new tree item goes before existing items with an equal name.
template <class T>
void sortByName(std::vector<const T*>& items) {
  // Reversing first and then sorting stably puts later-added items first among equal names. A, B,
  // A' (added in that order) become A', A, B.
  std::reverse(items.begin(), items.end());
  std::stable_sort(items.begin(), items.end(), [](const T* a, const T* b) { return nameLess(a->name, b->name); });
}

}  // namespace

Tree buildTree(const Configuration& cfg) {
  std::vector<const GroupRecord*> groups;
  for (const auto& g : cfg.groups) groups.push_back(&g);
  sortByName(groups);
  Tree tree;
  // Maps each group id to its index in tree.groups.
  std::map<std::int32_t, std::size_t> slot;
  for (const GroupRecord* g : groups) {
    slot.emplace(g->id, tree.groups.size());
    // The tree holds pointers into cfg's vectors, so it is valid only until cfg's groups or
    // devices change.
    tree.groups.push_back(TreeGroup{g, {}});
  }
  for (const auto& c : cfg.devices) {
    auto it = slot.find(c.group);
    // Clocks with kNoGroup or with an id matching no group both land in ungrouped.
    if (it == slot.end())
      tree.ungrouped.push_back(&c);
    else
      tree.groups[it->second].clocks.push_back(&c);
  }
  for (auto& g : tree.groups) sortByName(g.clocks);
  sortByName(tree.ungrouped);
  return tree;
}

std::vector<std::pair<std::int32_t, std::u16string>> groupChoices(const Configuration& cfg) {
  std::vector<std::pair<std::int32_t, std::u16string>> choices{{kNoGroup, base::loadText(text::kNoGroup)}};
  std::vector<const GroupRecord*> groups;
  for (const auto& g : cfg.groups) groups.push_back(&g);
  // Without the reversal, equal names here keep their added order, unlike the tree.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const GroupRecord* a, const GroupRecord* b) { return nameLess(a->name, b->name); });
  for (const GroupRecord* g : groups) choices.emplace_back(g->id, g->name);
  return choices;
}

namespace {

// Both parts are converted to UTF-8 before joining.
std::filesystem::path underWorkDir(const Configuration& cfg, const std::u16string& name) {
  return std::filesystem::path(base::toUtf8(cfg.work_dir)) / base::toUtf8(name);
}

}  // namespace

std::filesystem::path companyReportFolder(const Configuration& cfg) { return underWorkDir(cfg, u"organization"); }

std::filesystem::path groupReportFolder(const Configuration& cfg, std::int32_t id) {
  // Group 5 gives "group5" under the working folder.
  return underWorkDir(cfg, base::Format(u"group{0}", id));
}

std::filesystem::path clockReportFolder(const Configuration& cfg, std::uint64_t uniqueId) {
  return underWorkDir(cfg, base::Format(u"device{0}", formatUniqueId(uniqueId)));
}

}  // namespace config
