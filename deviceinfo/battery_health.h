// Battery health of the connected device: the AppleSmartBattery entry of its IORegistry (read through
// the device library's diagnostics_relay query), the figures the phone's Settings shows from it, the
// six texts under the battery gauge, and the step of a refresh that reads, shows and records them.
#pragma once

#include "device/device_context.h"
#include "device/device_functions.h"
#include "deviceinfo/battery_history.h"

#include <cstdint>
#include <optional>
#include <string>

// What the device answered in its AppleSmartBattery entry. A figure it did not answer (or answered
// with another type) stays empty; nothing is made up.
struct BatteryHealthRecord {
    bool answered = false;                       // the entry was read at all
    std::optional<int64_t> cycleCount;           // CycleCount
    std::optional<int64_t> designCapacity;       // DesignCapacity, mAh
    std::optional<int64_t> nominalCapacity;      // NominalChargeCapacity, mAh
    std::optional<int64_t> rawMaxCapacity;       // AppleRawMaxCapacity, mAh
    std::optional<int64_t> rawCurrentCapacity;   // AppleRawCurrentCapacity, mAh
    std::optional<int64_t> temperature;          // Temperature, hundredths of a degree Celsius
    std::optional<int64_t> voltage;              // Voltage, millivolts
    std::string serial;                          // Serial (the battery's own), GBK; empty when not answered
};

// A capacity figure as the device gave it, in mAh, or empty when no battery can have it (below 0 or
// above 1,000,000 mAh): such a figure is treated as not answered.
std::optional<int64_t> PlausibleCapacity(const std::optional<int64_t> &mAh);

// The full-charge capacity the health figure is based on, in mAh: NominalChargeCapacity, else
// AppleRawMaxCapacity; empty when the device answered neither with a plausible capacity.
std::optional<int64_t> FullChargeCapacity(const BatteryHealthRecord &battery);

// DesignCapacity in mAh; empty when not answered, not plausible, or 0.
std::optional<int64_t> DesignCapacity(const BatteryHealthRecord &battery);

// "Maximum capacity" as Settings shows it: full-charge capacity / design capacity, in whole percent,
// never above 100. Empty when either figure is missing or not plausible (PlausibleCapacity), or the
// design capacity is 0; the arithmetic never overflows.
std::optional<int> BatteryHealthPercent(const BatteryHealthRecord &battery);

// The six lines under the battery gauge, each "<label>:<value>", "未读取" for what was not answered.
struct BatteryHealthTexts {
    std::string health;      // 电池健康度:87%
    std::string cycles;      // 充电次数:412
    std::string design;      // 设计容量:3110mAh
    std::string actual;      // 实际容量:2706mAh
    std::string temperature; // 温度:30.5°C
    std::string voltage;     // 电压:4.11V
};
BatteryHealthTexts ComputeBatteryHealthTexts(const BatteryHealthRecord &battery);

// The history row of one read of `battery`: the figures as the page shows them, a capacity that is
// not plausible (or a design capacity of 0) as missing.
BatteryHistoryRow BatteryHistoryRowOf(const BatteryHealthRecord &battery, const std::string &udid, int64_t time,
                                      int64_t chargePercent);

// The text shown for a value the device did not answer.
inline constexpr char kNotReadText[] = "未读取";

// Converts an AppleSmartBattery entry (a CFDictionary, not released here; 0 gives an empty record
// with answered false).
BatteryHealthRecord BatteryHealthFromEntry(CFDictionaryRef entry);

// Reads the battery entry of the device `device`: AppleSmartBattery, or AppleARMPMUCharger on a phone
// without it (iPhone 7 and older). The record is empty (answered false) when the device, the library
// or the entry gave nothing. Any thread; takes no lock of ours.
BatteryHealthRecord ReadBatteryHealth(uint32_t device);

// The battery step of a refresh of `device`, after the rows and gauges: read the entry, store a
// history row for the device (UDID and charge from `record`, copied) when the entry was read, keep
// the reading and the chart of the device's history as the device's own, and show the six texts and
// the chart when it is the shown device (IsShownDevice). Always on the device thread: called there (the arrival refresh) it
// runs at once; called on the window thread (a click of 获取) it is queued to the device thread's run
// loop and the call returns, so the window never waits for the device's diagnostics service (before
// any device has arrived there is nothing to wait for, and it runs at once). Controls are set on the
// window thread. The first call from a thread other than the window thread must come from the device
// thread.
void RefreshBatteryHealth(uint32_t device, const DeviceInfoRecord &record);

// Switches the battery step of every refresh off (false) and on again (measurements compare the
// refresh with and without it). On by default. Any thread.
void SetBatteryHealthStepEnabled(bool enabled);

// The battery figures the window shows: of the most recent battery step of the shown device, or of
// the device chosen since (empty before the first). Any thread.
BatteryHealthRecord LastBatteryHealth();

// Shows the last battery reading and chart kept for `device` (the texts say 未读取 and the chart is
// empty when it has none), as the battery page of the device just chosen. Window thread.
void ShowDeviceBattery(uint32_t device);
