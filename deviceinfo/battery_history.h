// The battery history: one row per successful battery read, kept in a small database file in the
// user's data folder, and the chart of a device's health and cycle count drawn from it.
#pragma once

#include "platform/ui/line_chart.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct BatteryHistoryRow {
    std::string udid;                          // GBK
    int64_t time = 0;                          // seconds since 1970 (UTC)
    int64_t chargePercent = 0;                 // BatteryCurrentCapacity of the same refresh
    std::optional<int> healthPercent;          // as shown on the page; empty when not computable
    std::optional<int64_t> cycleCount;
    std::optional<int64_t> designCapacity;     // mAh
    std::optional<int64_t> fullChargeCapacity; // mAh
};

// The database file: the user's data folder + "battery-history.sqlite".
std::string BatteryHistoryPath();

// Appends `row` in one transaction. When the file cannot be used (locked by another program,
// damaged, not writable) the log gets one line saying so and the history is left alone for the rest
// of the run: false then, and for every later call.
bool AppendBatteryHistory(const BatteryHistoryRow &row);

// Every row of `udid`, oldest first; empty when there are none or the history is not available.
std::vector<BatteryHistoryRow> BatteryHistoryOf(const std::string &udid);

// The chart of health % (left axis) and cycle count (right axis) over time for `rows`.
platform::ui::ChartData BatteryHistoryChart(const std::vector<BatteryHistoryRow> &rows);

// Closes the file and forgets what was cached and that it was found unusable (tests that swap the
// file between runs).
void ResetBatteryHistoryState();
