// SPDX-License-Identifier: GPL-3.0-or-later
// The add, edit and remove operations on the organization, independent of
// any dialog: each checks its input in the dialogs' order and either
// changes the record or returns the refusal (the numbered text and the field
// the dialog would show). The caller saves the configuration after a
// change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"

namespace config {

enum class Field { GroupName, ClockName, UniqueId, DeviceId, Password };
enum class Icon { Information, Warning };

struct Refusal {
  std::uint32_t text = 0;  // numbered text; 0 for the device-id range message
  std::u16string argument;  // {0} of the text
  Field field = Field::GroupName;
  Icon icon = Icon::Warning;
  // The message in the user-interface language.
  std::u16string message() const;
};

// Text numbers of the organization's messages.
namespace text {
constexpr std::uint32_t kInvalidUniqueId = 121;
constexpr std::uint32_t kEnterDeviceName = 122;
constexpr std::uint32_t kDuplicateUniqueId = 123;
constexpr std::uint32_t kEnterGroupName = 129;
constexpr std::uint32_t kConfirmRemoveGroup = 130;
constexpr std::uint32_t kConfirmRemoveClock = 133;
constexpr std::uint32_t kDefaultCompanyName = 137;
constexpr std::uint32_t kNoGroup = 142;
constexpr std::uint32_t kCouldNotSaveConfiguration = 165;
constexpr std::uint32_t kInvalidPassword = 168;
constexpr std::uint32_t kCannotCreateDirectory = 174;
constexpr std::uint32_t kFailedToExport = 176;
constexpr std::uint32_t kFailedToImport = 177;
}  // namespace text

// The name with white space removed at both ends.
std::u16string trimName(std::u16string_view name);

std::optional<Refusal> editCompany(Configuration& cfg, std::u16string_view name, std::u16string desc);

// Draws group ids 0..32767 (the C library generator's range).
using IdSource = std::function<std::int32_t()>;
// A generator seeded once from the clock, as the main window does.
IdSource defaultIdSource();

// Appends a group with a fresh random id (returned through newId).
std::optional<Refusal> addGroup(Configuration& cfg, std::u16string_view name, std::u16string desc,
                                const IdSource& draw, std::int32_t* newId = nullptr);
// Raises base::Exception when there is no such group.
std::optional<Refusal> editGroup(Configuration& cfg, std::int32_t id, std::u16string_view name, std::u16string desc);
// Moves the group's clocks out of it and erases it; false when there is no
// such group.
bool removeGroup(Configuration& cfg, std::int32_t id);

// The device id a new clock is offered.
std::int32_t defaultDeviceId(const Configuration& cfg);

// What the clock dialog returns, as typed.
struct ClockInput {
  std::u16string name;
  std::u16string unique_id;  // ignored when editing
  std::int32_t group = kNoGroup;
  std::u16string device_id;
  std::u16string password;
};

std::optional<Refusal> addClock(Configuration& cfg, const ClockInput& input);
// Replaces name, group, device id and password. Raises base::Exception when
// there is no such clock.
std::optional<Refusal> editClock(Configuration& cfg, std::uint64_t uniqueId, const ClockInput& input);
bool removeClock(Configuration& cfg, std::uint64_t uniqueId);

// The organization tree in display order.
struct TreeClock {
  const ClockRecord* clock;
};
struct TreeGroup {
  const GroupRecord* group;
  std::vector<const ClockRecord*> clocks;
};
struct Tree {
  std::vector<TreeGroup> groups;
  std::vector<const ClockRecord*> ungrouped;  // including clocks of unknown groups
};
Tree buildTree(const Configuration& cfg);

// Ordinal comparison of UTF-16 code units (case matters).
bool nameLess(std::u16string_view a, std::u16string_view b);

// The clock dialog's group list: "(No Group)" (-1) first, then the groups by
// name.
std::vector<std::pair<std::int32_t, std::u16string>> groupChoices(const Configuration& cfg);

// Report folders under the working folder.
std::filesystem::path companyReportFolder(const Configuration& cfg);
std::filesystem::path groupReportFolder(const Configuration& cfg, std::int32_t id);
std::filesystem::path clockReportFolder(const Configuration& cfg, std::uint64_t uniqueId);

}  // namespace config
