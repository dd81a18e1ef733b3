// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/layout.h"

namespace devmodel_m640 {

using namespace device;

// Regions: users 0, fingerprint index 20000, user attributes 40000, schedule
// 58000 (one unused byte after it), fingerprint templates 158004, face
// templates 7178004, face index 21012004, attendance ring 21014004,
// management ring 23414012.
const FamilyLayout kLayout = {
    "M640",
    kModelM640,
    {
        {1, 1020, 100003, 58000, refresh::kSchedule, true},
        {18, 56, 1000, 40000, refresh::kUserAttributes, false},
        {20, 51, 1000, 0, refresh::kUsers, false},
        {4, 255, 5000, 20000, refresh::kFingerprintIndex, false},
        {8, 127, 300001, 21014004, refresh::kAttendanceLog, true},
        {12, 85, 10001, 23414012, refresh::kManagementLog, true},
        {1404, 1, 5000, 158004, refresh::kFingerprintTemplates, false},
        {27668, 1, 500, 7178004, refresh::kFaceTemplates, false},
        {4, 255, 500, 21012004, refresh::kFaceIndex, false},
    },
    23414012 + 10001 * 12,
};

}  // namespace devmodel_m640
