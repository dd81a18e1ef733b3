// SPDX-License-Identifier: GPL-3.0-or-later
// The clock operations the clock-answer target runs against a clock it does
// not control, shared with the seed generator that records a simulated
// clock's real answers to the same operations.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/exceptions.h"
#include "devconn/provider.h"
#include "device/tabro_device.h"

namespace fuzzing {

constexpr int kClockOperations = 16;

// Opens whatever answers on `provider` and runs operation `op` (0-15) on it;
// bit 4 of `op` refreshes the cache's fetch bits first. Returns false when
// the clock's answers ended it with one of the protocol's failures.
inline bool runClockOperation(std::shared_ptr<devconn::Provider> provider, std::uint8_t op) {
  try {
    auto clock = openClock(std::move(provider));
    auto cache = clock->openCache({});
    if (op & 0x10) clock->refreshCache(*cache, device::refresh::kAll);
    const TabroDevice::ChangeMask all(3000, true);
    TabroDevice::Settings settings{};
    std::vector<std::uint8_t> buffer(64 * 1024);
    switch (op % kClockOperations) {
      case 0: clock->readSettings(settings); break;
      case 1: clock->readLogCapacity(); break;
      case 2: clock->readUsers(*cache, nullptr); break;
      case 3: clock->readAttendanceLog(*cache, nullptr); break;
      case 4: clock->readManagementLog(*cache, nullptr); break;
      case 5: clock->readSchedule(*cache, nullptr); break;
      case 6: clock->readFingerprint(*cache, buffer.data(), 3); break;
      case 7: clock->readUserAttributes(*cache, all, nullptr); break;
      case 8: clock->readFaces(*cache, TabroDevice::ChangeMask(4, true), nullptr); break;
      case 9: clock->setTime({2024, 6, 30, 12, 0, 0}); break;
      case 10: clock->verifyPassword(1234); break;
      case 11: clock->writeSettings(settings); break;
      case 12: {
        const TabroDevice::Bytes users = clock->readUsers(*cache, nullptr);
        clock->writeUsers(*cache, users, TabroDevice::ChangeMask(2, true), nullptr);
        break;
      }
      case 13:
        clock->disable();
        clock->enable();
        break;
      case 14: clock->readFingerprintIndex(*cache, nullptr); break;
      default: clock->readFaceIndex(*cache, nullptr); break;
    }
    return true;
  } catch (const base::Exception&) {
    return false;
  }
}

}  // namespace fuzzing
