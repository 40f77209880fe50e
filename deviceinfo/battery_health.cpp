// Battery health: reading the AppleSmartBattery entry, the figures Settings shows, and the battery
// step of a refresh.
#include "deviceinfo/battery_health.h"

#include "window/main_window.h"
#include "deviceinfo/battery_history.h"
#include "device/result_codes.h"
#include "deviceinfo/device_value.h"
#include "deviceinfo/info_display.h"
#include "platform/datetime/clock.h"
#include "platform/ui/program_lock.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace {

std::atomic<bool> gStepEnabled{true};
// The device thread's run loop (retained, never released: the thread outlives every refresh), learnt
// from the first battery step that runs on a thread other than the window thread, which is the
// arrival refresh on the device thread. 0 until a device has arrived.
std::atomic<CFRunLoopRef> gDeviceLoop{nullptr};

// What the battery step needs of the refresh's record, copied so the step can run later elsewhere.
struct BatteryStepInput {
    uint32_t device = 0;
    std::string udid;
    int64_t chargePercent = 0;
};

// Each device's last reading and the chart drawn with it, so that choosing a device shows them
// without reading again (and without the history file on the window thread); and the reading of the
// device the window shows.
struct DeviceBattery {
    BatteryHealthRecord reading;
    platform::ui::ChartData chart;
};
platform::ui::ProgramMutex gLastMutex;
std::map<uint32_t, DeviceBattery> gByDevice;
BatteryHealthRecord gLast;

// The six texts and the chart on the battery page. Window thread.
void ShowBatteryTexts(const BatteryHealthTexts &texts, const platform::ui::ChartData &chart)
{
    if (!gMainWindow)
        return;
    MainWindow &w = *gMainWindow;
    w.透明标签_电池健康度.setCaption(texts.health);
    w.透明标签_充电次数.setCaption(texts.cycles);
    w.透明标签_设计容量.setCaption(texts.design);
    w.透明标签_实际容量.setCaption(texts.actual);
    w.透明标签_电池温度.setCaption(texts.temperature);
    w.透明标签_电池电压.setCaption(texts.voltage);
    w.电池历史图.setChart(chart);
}

std::optional<int64_t> IntegerProperty(CFDictionaryRef entry, const char *key)
{
    const CFTypeRef object = CoreFoundation::CFDictionaryGetValue(entry, MakeConstantCFString(key));
    if (object == nullptr || CoreFoundation::CFGetTypeID(object) != CoreFoundation::CFNumberGetTypeID())
        return std::nullopt;
    const DeviceValue value = ConvertCFValue(object);
    // The library gives every integer as a 64-bit number; a shorter type is taken too.
    const CFNumberType type = CoreFoundation::CFNumberGetType(object);
    if (type == 4 || type == 11)
        return value.int64Value;
    if (type == 6 || type == 13)
        return static_cast<int64_t>(value.doubleValue);
    if (type == 5 || type == 12 || type == 16)
        return static_cast<int64_t>(value.floatValue);
    return value.int32Value;
}

// A number of the entry, or, when the entry lacks it, of its BatteryData dictionary, where newer
// systems keep the capacities (go-ios and public idevicediagnostics outputs show both shapes).
std::optional<int64_t> BatteryProperty(CFDictionaryRef entry, const char *key)
{
    if (std::optional<int64_t> flat = IntegerProperty(entry, key))
        return flat;
    const CFTypeRef nested = CoreFoundation::CFDictionaryGetValue(entry, MakeConstantCFString("BatteryData"));
    if (nested == nullptr || CoreFoundation::CFGetTypeID(nested) != CoreFoundation::CFDictionaryGetTypeID())
        return std::nullopt;
    return IntegerProperty(static_cast<CFDictionaryRef>(nested), key);
}

std::string TextProperty(CFDictionaryRef entry, const char *key)
{
    const CFTypeRef object = CoreFoundation::CFDictionaryGetValue(entry, MakeConstantCFString(key));
    if (object == nullptr || CoreFoundation::CFGetTypeID(object) != CoreFoundation::CFStringGetTypeID())
        return {};
    return ConvertCFValue(object).textValue;
}

std::string Or(const std::optional<std::string> &text) { return text ? *text : std::string(kNotReadText); }

std::optional<std::string> Integer(const std::optional<int64_t> &value, const char *unit)
{
    if (!value)
        return std::nullopt;
    return std::to_string(*value) + unit;
}

// `value` / `divisor` with `decimals` decimal places ("%.*f": halves rounded as printf does).
std::string Scaled(int64_t value, double divisor, int decimals)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value) / divisor);
    return buffer;
}

} // namespace

std::optional<int64_t> PlausibleCapacity(const std::optional<int64_t> &mAh)
{
    // The largest batteries in phones and tablets hold about 11,000 mAh; a figure beyond a million,
    // or below zero, is a damaged or hostile entry, and taking it would overflow the arithmetic.
    constexpr int64_t kLargestCapacity = 1000000;
    if (!mAh || *mAh < 0 || *mAh > kLargestCapacity)
        return std::nullopt;
    return mAh;
}

std::optional<int64_t> FullChargeCapacity(const BatteryHealthRecord &battery)
{
    const std::optional<int64_t> nominal = PlausibleCapacity(battery.nominalCapacity);
    return nominal ? nominal : PlausibleCapacity(battery.rawMaxCapacity);
}

std::optional<int64_t> DesignCapacity(const BatteryHealthRecord &battery)
{
    // A design capacity of 0 is no capacity at all: the gauge has not been told it.
    const std::optional<int64_t> design = PlausibleCapacity(battery.designCapacity);
    return design && *design > 0 ? design : std::nullopt;
}

std::optional<int> BatteryHealthPercent(const BatteryHealthRecord &battery)
{
    // Settings' "Maximum Capacity" is the battery's full-charge capacity against its design capacity.
    // NominalChargeCapacity is the gauge's filtered full-charge figure that current iOS versions base
    // it on; AppleRawMaxCapacity is an instant estimate that swings with temperature and load, so it
    // serves only when the device does not give the nominal one (older iOS). Settings rounds to a
    // whole percent and never shows more than 100 % (a new battery often holds a little more than
    // its design capacity).
    const std::optional<int64_t> full = FullChargeCapacity(battery);
    const std::optional<int64_t> design = DesignCapacity(battery);
    if (!full || !design)
        return std::nullopt;
    const int64_t percent = (*full * 100 + *design / 2) / *design;
    return static_cast<int>(percent > 100 ? 100 : percent);
}

BatteryHistoryRow BatteryHistoryRowOf(const BatteryHealthRecord &battery, const std::string &udid, int64_t time,
                                      int64_t chargePercent)
{
    BatteryHistoryRow row;
    row.udid = udid;
    row.time = time;
    row.chargePercent = chargePercent;
    row.healthPercent = BatteryHealthPercent(battery);
    row.cycleCount = battery.cycleCount;
    row.designCapacity = DesignCapacity(battery);
    row.fullChargeCapacity = FullChargeCapacity(battery);
    return row;
}

BatteryHealthTexts ComputeBatteryHealthTexts(const BatteryHealthRecord &battery)
{
    BatteryHealthTexts texts;
    const std::optional<int> health = BatteryHealthPercent(battery);
    texts.health = "电池健康度:" + Or(health ? std::optional<std::string>(std::to_string(*health) + "%") : std::nullopt);
    texts.cycles = "充电次数:" + Or(Integer(battery.cycleCount, ""));
    texts.design = "设计容量:" + Or(Integer(DesignCapacity(battery), "mAh"));
    texts.actual = "实际容量:" + Or(Integer(FullChargeCapacity(battery), "mAh"));
    // The gauge reports hundredths of a degree Celsius and millivolts.
    texts.temperature = "温度:" + Or(battery.temperature ? std::optional<std::string>(Scaled(*battery.temperature, 100, 1) + "°C")
                                                          : std::nullopt);
    texts.voltage = "电压:" + Or(battery.voltage ? std::optional<std::string>(Scaled(*battery.voltage, 1000, 2) + "V")
                                                  : std::nullopt);
    return texts;
}

BatteryHealthRecord BatteryHealthFromEntry(CFDictionaryRef entry)
{
    BatteryHealthRecord battery;
    if (entry == nullptr || CoreFoundation::CFGetTypeID(entry) != CoreFoundation::CFDictionaryGetTypeID())
        return battery;
    battery.answered = true;
    battery.cycleCount = BatteryProperty(entry, "CycleCount");
    battery.designCapacity = BatteryProperty(entry, "DesignCapacity");
    battery.nominalCapacity = BatteryProperty(entry, "NominalChargeCapacity");
    battery.rawMaxCapacity = BatteryProperty(entry, "AppleRawMaxCapacity");
    battery.rawCurrentCapacity = BatteryProperty(entry, "AppleRawCurrentCapacity");
    battery.temperature = BatteryProperty(entry, "Temperature");
    battery.voltage = BatteryProperty(entry, "Voltage");
    battery.serial = TextProperty(entry, "Serial");
    return battery;
}

BatteryHealthRecord ReadBatteryHealth(uint32_t device)
{
    CFDictionaryRef entry = nullptr;
    int32_t read = MobileDevice::kelm_device_copy_ioregistry_entry(device, MakeConstantCFString("AppleSmartBattery"), &entry);
    // iPhone 7 and older keep the battery in the charger's entry, with the same keys (libimobiledevice
    // #1095: "AppleARMPMUCharger for older models (iPhone 7 and older)", AppleSmartBattery from iPhone 8
    // on; #660, #570). Asked only when the phone has no AppleSmartBattery entry (or an empty one).
    if (read == kAMDMissingValueError)
        read = MobileDevice::kelm_device_copy_ioregistry_entry(device, MakeConstantCFString("AppleARMPMUCharger"), &entry);
    if (read != 0 || entry == nullptr)
        return {};
    BatteryHealthRecord battery = BatteryHealthFromEntry(entry);
    CoreFoundation::CFRelease(entry);
    return battery;
}

void SetBatteryHealthStepEnabled(bool enabled) { gStepEnabled = enabled; }

namespace {

void RunBatteryStep(const BatteryStepInput &input)
{
    const BatteryHealthRecord battery = ReadBatteryHealth(input.device);
    if (battery.answered && !input.udid.empty())
        AppendBatteryHistory(
            BatteryHistoryRowOf(battery, input.udid, platform::datetime::unixTimeNow(), input.chargePercent));
    const BatteryHealthTexts texts = ComputeBatteryHealthTexts(battery);
    const platform::ui::ChartData chart = BatteryHistoryChart(BatteryHistoryOf(input.udid));
    {
        std::lock_guard lock(gLastMutex);
        gByDevice[input.device] = {battery, chart};
    }
    platform::ui::runOnWindowThread([&] {
        // A device read while another is shown keeps its reading for when it is chosen.
        if (!IsShownDevice(input.device))
            return;
        {
            std::lock_guard lock(gLastMutex);
            gLast = battery;
        }
        ShowBatteryTexts(texts, chart);
    });
}

} // namespace

void RefreshBatteryHealth(uint32_t device, const DeviceInfoRecord &record)
{
    if (!gStepEnabled)
        return;
    BatteryStepInput input{device, record.UniqueDeviceID, record.BatteryCurrentCapacity};
    if (!platform::ui::isWindowThread()) {
        // The device thread: read right here, after its refresh has shown everything else.
        if (!gDeviceLoop.load()) {
            CFRunLoopRef loop = CoreFoundation::CFRunLoopGetCurrent();
            CFRunLoopRef none = nullptr;
            if (loop && gDeviceLoop.compare_exchange_strong(none, loop))
                CoreFoundation::CFRetain(loop);
        }
        RunBatteryStep(input);
        return;
    }
    // A click of 获取: the window thread does not wait for the device's diagnostics service; the read
    // goes to the device thread, which runs it after whatever it is doing now.
    auto *posted = new BatteryStepInput(std::move(input));
    const CFRunLoopRef loop = gDeviceLoop.load();
    if (loop && CoreFoundation::CFRunLoopPerformFunction(
                    loop, [](void *context) {
                        const std::unique_ptr<BatteryStepInput> step(static_cast<BatteryStepInput *>(context));
                        RunBatteryStep(*step);
                    },
                    posted))
        return;
    // No device thread known yet (no device has arrived) or no way to reach it: read here.
    const std::unique_ptr<BatteryStepInput> step(posted);
    RunBatteryStep(*step);
}

BatteryHealthRecord LastBatteryHealth()
{
    std::lock_guard lock(gLastMutex);
    return gLast;
}

void ShowDeviceBattery(uint32_t device)
{
    DeviceBattery battery;
    {
        std::lock_guard lock(gLastMutex);
        if (const auto at = gByDevice.find(device); at != gByDevice.end())
            battery = at->second;
        gLast = battery.reading;
    }
    ShowBatteryTexts(ComputeBatteryHealthTexts(battery.reading), battery.chart);
}
