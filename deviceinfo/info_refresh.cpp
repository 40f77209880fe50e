// The order of a refresh, and the turn that keeps two refreshes apart.
#include "deviceinfo/info_refresh.h"

#include "device/device_thread.h"
#include "device/present_devices.h"
#include "deviceinfo/battery_health.h"
#include "deviceinfo/connection_record.h"
#include "deviceinfo/device_key_table.h"
#include "deviceinfo/device_value.h"
#include "deviceinfo/info_display.h"
#include "platform/json/json_reader.h"
#include "platform/ui/control.h"
#include "resources/tables.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace {

// The refresh turn. `running` is true while a refresh (with the clicks queued behind it) runs;
// `queuedClicks` holds the devices of the clicks of 按钮27 that came while it did.
std::mutex gTurnMutex;
std::condition_variable gTurnFree;
bool gRunning = false;
std::deque<uint32_t> gQueuedClicks;

// The marketing-name and colour-name tables, parsed at the first refresh and then looked up by every
// refresh, on whichever thread it runs (lookups only read). Made once (the initialisation of the
// local static is thread-safe) and intentionally never freed: the device thread is not joined before
// exit, so a refresh may still look names up while exit runs, and nothing it reads may be an object
// that exit destroys.
struct NameTables {
    platform::json::JsonKeyValueReader models;
    platform::json::JsonKeyValueReader colours;
};

const NameTables &ParsedNameTables()
{
    static const NameTables *const tables = [] {
        auto *parsed = new NameTables;
        parsed->models.load(resources::modelNameTable());
        parsed->colours.load(resources::colorNameTable());
        return parsed;
    }();
    return *tables;
}

void RefreshPass(uint32_t device)
{
    if (!gDeviceContext || !gDeviceContext->info)
        return;
    DeviceInfoRecord &record = *gDeviceContext->info;
    ReadDeviceInfo(device, record);
    StorePresentDeviceRecord(device, record);

    const StorageFigures figures = ComputeStorageFigures(record);
    const StorageCaptions captions = ComputeStorageCaptions(figures);
    ShowStorageCaptions(device, captions);
    AppendDeviceInfoRows(device, DeviceInfoRows(record, captions.free));
    WriteConnectionRecord(record);
    ReportRefreshOutcome(device, record);
    ShowGaugesAndIdentifiers(device, record, figures);
    // The battery's health is a second service round trip: read after everything above is on screen,
    // so it never holds up the rows.
    RefreshBatteryHealth(device, record);
}

// Runs the clicks queued behind the refresh that just finished, on the window thread, then gives the
// turn back.
void FinishTurn()
{
    std::unique_lock lock(gTurnMutex);
    while (!gQueuedClicks.empty()) {
        const uint32_t device = gQueuedClicks.front();
        gQueuedClicks.pop_front();
        lock.unlock();
        platform::ui::runOnWindowThread([device] { RefreshPass(device); });
        lock.lock();
    }
    gRunning = false;
    gTurnFree.notify_all();
}

} // namespace

void ReadDeviceInfo(uint32_t device, DeviceInfoRecord &record)
{
    DeviceValue slot;
    const NameTables &tables = ParsedNameTables();
    for (size_t i = 0; i < DeviceKeyTable.size(); ++i) {
        const DeviceKey &key = DeviceKeyTable[i];
        // A key the device does not answer leaves the slot as it was, holding the previous key's
        // value; that value is not this key's, so the field is emptied instead of taking it (an iPad
        // would otherwise show its activation state as IMEI, ICCID and board serial number).
        static const DeviceValue kNothing;
        bool answered = ReadDeviceValue(device, key.domain, key.key, slot);
        if (!answered && key.renamedKey)
            answered = ReadDeviceValue(device, key.domain, key.renamedKey, slot);
        StoreDeviceValue(key, answered ? slot : kNothing, record);
        if (key.stringField == &DeviceInfoRecord::ProductType) {
            record.MarketingName = tables.models.text("//" + record.ProductType);
        } else if (key.stringField == &DeviceInfoRecord::DeviceEnclosureColor) {
            record.ColorName = tables.colours.text("//color." + record.ProductType + "." + record.DeviceColor + "-" +
                                           record.DeviceEnclosureColor);
        }
    }
}

void RefreshDeviceInfo(uint32_t device)
{
    // A click of 获取: the refresh is handed to the device thread, where it runs after the notification
    // or refresh being handled now, so the window keeps handling events while the device answers
    // (slowly, or not at all). Only without a running device thread (its set-up failed) does the
    // click refresh here, where no device can keep it waiting.
    if (platform::ui::isWindowThread() &&
        RunOnDeviceThread([](void *context) { RefreshDeviceInfo(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context))); },
                          reinterpret_cast<void *>(static_cast<uintptr_t>(device))))
        return;
    {
        std::unique_lock lock(gTurnMutex);
        if (platform::ui::isWindowThread()) {
            if (gRunning) {
                gQueuedClicks.push_back(device);
                return;
            }
        } else {
            gTurnFree.wait(lock, [] { return !gRunning; });
        }
        gRunning = true;
    }
    RefreshPass(device);
    FinishTurn();
}

uint32_t DeviceToRefreshOnClick()
{
    if (const uint32_t selected = SelectedDeviceHandle(); selected != 0)
        return selected;
    return gDeviceContext ? gDeviceContext->deviceHandle.load() : 0;
}
