// SPDX-License-Identifier: GPL-3.0-or-later
// The shift workbook of several clocks: one image that holds every clock's
// users once (the first clock that has a user ID wins) with their schedules
// laid onto one base date, so that the workbook lists each employee once.
#pragma once

#include <cstdint>
#include <vector>

#include "clockdata/tabro_device_data.h"
#include "operations/download.h"

namespace operations {

// The merged image for a workbook whose first day is startDay (2000-01-01
// is day 1). Its schedule starts 63 days before startDay; a clock without
// a schedule contributes Monday-to-Friday shift 1 and free weekends. The
// settings and log capacity are the first clock's.
TabroDeviceData mergeShiftData(const std::vector<const TabroDeviceData*>& clocks, std::uint32_t startDay);

// Makes the context's engine run once over the merged image of the fetched
// clocks, with the report period starting on firstDay (a day number,
// 2000-01-01 is day 0).
void prepareShiftSettingDownload(ReportContext& context, std::int64_t firstDay);

}  // namespace operations
