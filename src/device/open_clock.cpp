// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/exceptions.h"
#include "devconn/provider.h"
#include "device/tabro_device.h"

namespace {

// The only name length limit accepted. It is also the answer assumed when the clock cannot be
// queried.
constexpr std::uint32_t kExpectedNameLength = 4;

// The M210's name length limit; firmware without the query answers with a
// result code other than 1 and keeps the usual limit.
std::uint32_t readNameLengthLimit(device::CommandSession& session) {
  // A code other than 1 means the query is unsupported. Otherwise the manager sends the value 1 to
  // the machine that answered and reads a 4-byte limit back from any machine.
  try {
    if (!session.sendAnyCommand(device::cmd::kReadNameLengthLimit, 0)) throw devconn::DeviceException();
    const auto result = session.rawResult();
    if (!result) throw devconn::DeviceException();
    if (result->code != 1) return kExpectedNameLength;
    std::uint8_t value[4];
    clockdata::putU32(value, 1);
    session.sendDataAs(result->machineId, value, sizeof value);
    session.receiveDataAnyMachine(value, sizeof value);
    return clockdata::getU32(value);
  } catch (const base::Exception&) {
    throw devconn::DeviceException(u"Error checking device compatibility");
  }
}

}  // namespace

// probe addresses any machine, and the ID from its acknowledgement becomes the session's machine
// ID for all later commands.
std::unique_ptr<TabroDevice> openClock(std::shared_ptr<devconn::Provider> provider) {
  device::CommandSession session(provider);
  const auto machineId = session.probe();
  if (!machineId) throw devconn::DeviceException(u"Error checking device status");
  session.setMachineId(*machineId);

  std::uint8_t code[4];
  session.sendCommand(device::cmd::kReadModelCode);
  session.receiveData(code, sizeof code);
  const std::uint32_t modelCode = clockdata::getU32(code);

  // The hash-off bit is masked only to choose the family. The full code goes to the device:
  // 0xA1A7021B selects M210 with the bit set, and the name query is skipped.
  switch (modelCode & ~device::kHashOffBit) {
    case device::kModelM210: {
      const std::uint32_t limit =
          (modelCode & device::kHashOffBit) != 0 ? kExpectedNameLength : readNameLengthLimit(session);
      if (limit != kExpectedNameLength) throw DeviceIncompatibleException(u"Name length limit does not match");
      return std::make_unique<TabroDeviceM210>(std::move(provider), *machineId, modelCode);
    }
    case device::kModelM640:
      return std::make_unique<TabroDeviceM640>(std::move(provider), *machineId, modelCode);
    default:
      throw DeviceIncompatibleException(u"Unknown device model");
  }
}
