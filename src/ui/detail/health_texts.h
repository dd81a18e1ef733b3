// SPDX-License-Identifier: GPL-3.0-or-later
// The few sentences on the clocks' health that both the tree's items and
// the pane's detail line and notifications say, so that they say them
// alike.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "operations/clock_health.h"

namespace ui::detail {

QString joined(const std::vector<std::u16string>& lines, const QString& separator);
QString statusLine(const std::optional<bool>& online);
QString attentionCount(int n);
std::vector<std::u16string> causeTexts(const operations::ClockHealth& h, const std::vector<operations::Cause>& causes,
                                       const config::HealthThresholds& limits, std::int64_t now);

}  // namespace ui::detail
