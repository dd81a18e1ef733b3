// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/layout.h"

namespace devmodel_m210 {

using namespace device;

// Regions: users 0, fingerprint index 20000, user attributes 24000, schedule
// 42000 (one unused byte after it), fingerprint templates 142004, attendance
// ring 1546004, management ring 2346012. No face blocks.
const FamilyLayout kLayout = {
    "M210",
    kModelM210,
    {
        {1, 1020, 100003, 42000, refresh::kSchedule, true},
        {18, 56, 1000, 24000, refresh::kUserAttributes, false},
        {20, 51, 1000, 0, refresh::kUsers, false},
        {4, 255, 1000, 20000, refresh::kFingerprintIndex, false},
        {8, 127, 100001, 1546004, refresh::kAttendanceLog, true},
        {12, 85, 3001, 2346012, refresh::kManagementLog, true},
        {1404, 1, 1000, 142004, refresh::kFingerprintTemplates, false},
        {27668, 1, 0, 0, refresh::kFaceTemplates, false},
        {4, 255, 0, 0, refresh::kFaceIndex, false},
    },
    2346012 + 3001 * 12,
};

}  // namespace devmodel_m210
