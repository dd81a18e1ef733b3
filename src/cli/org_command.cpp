// SPDX-License-Identifier: GPL-3.0-or-later
// vodude2r-cli org: the organization tree and its add, edit and remove
// operations, refused with the same texts the dialogs show.
#include <ostream>

#include "base/exceptions.h"
#include "base/format.h"
#include "base/texts.h"
#include "cli/cli.h"
#include "config/organization.h"
#include "config/report_folder.h"
#include "config/text_forms.h"

namespace cli {

namespace {

// Shows only whether a clock has a password, never its value.
void printClock(std::ostream& out, const config::ClockRecord& c, const char* indent) {
  out << indent << utf8(config::formatUniqueId(c.unique_id)) << "  " << utf8(c.name) << "  (device " << c.device_id
      << (c.password != 0 ? ", password set" : "") << ")\n";
}

// Prints each group with its clocks indented beneath it, then the clocks in no group at a
// shallower indent. Descriptions appear only when not empty.
int list(Context& ctx) {
  const config::Configuration cfg = ctx.loadConfiguration();
  ctx.out << utf8(cfg.company_name) << "\n";
  if (!cfg.company_desc.empty()) ctx.out << "  # " << utf8(cfg.company_desc) << "\n";
  const config::Tree tree = config::buildTree(cfg);
  for (const auto& g : tree.groups) {
    ctx.out << "  [" << g.group->id << "] " << utf8(g.group->name) << "\n";
    if (!g.group->desc.empty()) ctx.out << "      # " << utf8(g.group->desc) << "\n";
    for (const auto* c : g.clocks) printClock(ctx.out, *c, "      ");
  }
  for (const auto* c : tree.ungrouped) printClock(ctx.out, *c, "  ");
  return kSuccess;
}

// Prints the refusal's message, the same text the dialog shows, and fails.
int refused(Context& ctx, const config::Refusal& r) {
  ctx.error(r.message());
  return kFailure;
}

// "none" and "-1" both mean no group. Any other text must parse as a group id, or a UsageError
// names the allowed range.
std::int32_t groupIdOrNone(const std::string& text) {
  if (text == "none" || text == "-1") return config::kNoGroup;
  const auto id = config::parseGroupId(utf16(text));
  if (!id) throw UsageError{"'" + text + "' is not a group id (0.." + std::to_string(config::kMaxGroupId) + " or none)"};
  return *id;
}

// Also requires the group to exist. kNoGroup passes unchecked, so a clock can be put in no group.
std::int32_t existingGroup(const config::Configuration& cfg, const std::string& text) {
  const std::int32_t id = groupIdOrNone(text);
  if (id != config::kNoGroup && cfg.findGroup(id) == nullptr)
    throw base::Exception(base::Format(u"There is no group {0}.", id));
  return id;
}

// Refuses text that does not parse as a unique id before looking the clock up. Both problems throw
// base::Exception with a readable message.
std::uint64_t existingClock(const config::Configuration& cfg, const std::string& text) {
  const auto uid = config::parseUniqueId(utf16(text));
  if (!uid) throw base::Exception(base::Format(base::loadText(config::text::kInvalidUniqueId), utf16(text)));
  if (cfg.findClock(*uid) == nullptr)
    throw base::Exception(base::Format(u"There is no time clock {0}.", config::formatUniqueId(*uid)));
  return *uid;
}

// Tells what became of the removed node's report folder; the removal itself
// is saved either way, but a folder left behind by a failure fails the
// command so that a script notices.
int folderOutcome(Context& ctx, const config::FolderDisposal& folder) {
  // A failed folder step goes to the error stream and fails the command. Otherwise a message is
  // printed only when something was done to the folder.
  if (folder.failed()) {
    ctx.error(folder.message());
    return kFailure;
  }
  if (folder.outcome != config::FolderDisposal::Outcome::None) ctx.out << utf8(folder.message()) << "\n";
  return kSuccess;
}

}  // namespace

// Each changing subcommand loads the configuration, changes it, and saves only when the operation
// is not refused, so a refusal leaves the stored configuration as it was. A subcommand it does not
// know is a UsageError.
int runOrg(Context& ctx, const std::string& sub, Args& args) {
  if (sub == "list") {
    args.positional(0, 0);
    return list(ctx);
  }
  if (sub == "company") {
    const auto desc = args.option("--desc");
    const auto pos = args.positional(1, 1);
    config::Configuration cfg = ctx.loadConfiguration();
    // Without --desc, the current description is kept.
    if (auto r = config::editCompany(cfg, utf16(pos[0]), desc ? utf16(*desc) : cfg.company_desc)) return refused(ctx, *r);
    ctx.saveConfiguration(cfg);
    return kSuccess;
  }
  if (sub == "add-group") {
    const auto desc = args.option("--desc");
    const auto pos = args.positional(1, 1);
    config::Configuration cfg = ctx.loadConfiguration();
    std::int32_t id = 0;
    // id receives the new group's id, which is printed for scripts to use.
    if (auto r = config::addGroup(cfg, utf16(pos[0]), utf16(desc.value_or("")), config::defaultIdSource(), &id))
      return refused(ctx, *r);
    ctx.saveConfiguration(cfg);
    ctx.out << id << "\n";
    return kSuccess;
  }
  if (sub == "edit-group") {
    const auto name = args.option("--name");
    const auto desc = args.option("--desc");
    const auto pos = args.positional(1, 1);
    config::Configuration cfg = ctx.loadConfiguration();
    const std::int32_t id = existingGroup(cfg, pos[0]);
    // "none" parses as a group but is no group that can be edited.
    if (id == config::kNoGroup) throw UsageError{"a group id is needed"};
    const config::GroupRecord* g = cfg.findGroup(id);
    // Any field not given keeps the group's current value.
    if (auto r = config::editGroup(cfg, id, name ? utf16(*name) : g->name, desc ? utf16(*desc) : g->desc))
      return refused(ctx, *r);
    ctx.saveConfiguration(cfg);
    return kSuccess;
  }
  if (sub == "remove-group") {
    const bool yes = args.flag("--yes");
    const auto pos = args.positional(1, 1);
    config::Configuration cfg = ctx.loadConfiguration();
    const std::int32_t id = existingGroup(cfg, pos[0]);
    if (id == config::kNoGroup) throw UsageError{"a group id is needed"};
    // Without --yes, the user is asked; declining exits with kCanceled and a hint.
    if (!yes && !ctx.confirm(config::removeGroupQuestion(cfg, id))) {
      ctx.err << "vodude2r-cli: canceled (confirm with --yes)\n";
      return kCanceled;
    }
    const config::Removal removal =
        config::removeGroupAndFolder(cfg, id, [&ctx](const config::Configuration& c) { ctx.saveConfiguration(c); });
    return folderOutcome(ctx, removal.folder);
  }
  if (sub == "add-clock" || sub == "edit-clock") {
    const bool adding = sub == "add-clock";
    const auto name = args.option("--name");
    const auto group = args.option("--group");
    const auto deviceId = args.option("--device-id");
    const auto password = args.option("--password");
    const auto pos = args.positional(adding ? 2 : 1, adding ? 2 : 1);
    config::Configuration cfg = ctx.loadConfiguration();
    config::ClockInput input;
    if (adding) {
      // When adding, the name is the second positional argument, so --name is refused.
      if (name) throw UsageError{"the name is the second argument"};
      input.unique_id = utf16(pos[0]);
      input.name = utf16(pos[1]);
      input.group = group ? existingGroup(cfg, *group) : config::kNoGroup;
      // The default device id is turned into text so it goes through the same parsing as a typed
      // one.
      input.device_id = utf16(deviceId.value_or(std::to_string(config::defaultDeviceId(cfg))));
      input.password = utf16(password.value_or(""));
      if (auto r = config::addClock(cfg, input)) return refused(ctx, *r);
    } else {
      const std::uint64_t uid = existingClock(cfg, pos[0]);
      const config::ClockRecord& c = *cfg.findClock(uid);
      input.name = name ? utf16(*name) : c.name;
      input.group = group ? existingGroup(cfg, *group) : c.group;
      input.device_id = utf16(deviceId.value_or(std::to_string(c.device_id)));
      // Unchanged fields are passed back as their text, so editClock checks them just like typed
      // input.
      input.password = password ? utf16(*password) : utf16(std::to_string(c.password));
      if (auto r = config::editClock(cfg, uid, input)) return refused(ctx, *r);
    }
    ctx.saveConfiguration(cfg);
    return kSuccess;
  }
  if (sub == "remove-clock") {
    const bool yes = args.flag("--yes");
    const auto pos = args.positional(1, 1);
    config::Configuration cfg = ctx.loadConfiguration();
    const std::uint64_t uid = existingClock(cfg, pos[0]);
    if (!yes && !ctx.confirm(config::removeClockQuestion(cfg, uid))) {
      ctx.err << "vodude2r-cli: canceled (confirm with --yes)\n";
      return kCanceled;
    }
    const config::Removal removal = config::removeClockAndFolder(
        cfg, uid, [&ctx](const config::Configuration& c) { ctx.saveConfiguration(c); });
    return folderOutcome(ctx, removal.folder);
  }
  throw UsageError{"unknown subcommand '" + sub + "'"};
}

}  // namespace cli
