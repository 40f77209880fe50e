// The device selector and the switch between devices (device_selector.h).
#include "deviceinfo/device_selector.h"

#include "window/main_window.h"
#include "device/connection_lifecycle.h"
#include "device/present_devices.h"
#include "deviceinfo/battery_health.h"
#include "deviceinfo/info_display.h"
#include "platform/ui/control.h"

#include <string>
#include <vector>

namespace {

// Lists the present devices in the selector, the selected one chosen. Window thread.
void FillSelector()
{
    if (!gMainWindow)
        return;
    const std::vector<PresentDevice> devices = PresentDevices();
    const uint32_t selected = SelectedDeviceHandle();
    std::vector<std::string> items;
    int chosen = -1;
    for (const PresentDevice &device : devices) {
        if (device.handle == selected)
            chosen = static_cast<int>(items.size());
        items.push_back(DeviceSelectorText(device));
    }
    ui::DropDownList &selector = gMainWindow->设备选择框;
    // Refilled only when something changed: the user's own choice has already changed the list.
    if (selector.items() == items && selector.selectedIndex() == chosen)
        return;
    selector.setItems(items, chosen);
}

void OnPresentDevicesChanged() { platform::ui::runOnWindowThread(FillSelector); }

void OnDeviceChosen(int index)
{
    const std::vector<PresentDevice> devices = PresentDevices();
    if (index < 0 || index >= static_cast<int>(devices.size()))
        return;
    const uint32_t handle = devices[static_cast<size_t>(index)].handle;
    if (handle == SelectedDeviceHandle() || !SelectPresentDevice(handle))
        return;
    ShowDeviceState(handle, true);
}

// A new arrival replaced the shown device (withRows: the list is emptied for it), or the shown device
// left and another one is selected (the list stays empty, as after any departure of the shown
// device); everything else shows the newly selected device.
void OnSelectionMoved(uint32_t device, bool withRows) { ShowDeviceState(device, withRows); }

} // namespace

void ShowDeviceState(uint32_t device, bool withRows)
{
    if (!gMainWindow)
        return;
    MainWindow &w = *gMainWindow;
    const std::optional<PresentDevice> present = FindPresentDevice(device);
    if (withRows)
        w.超级列表框1.clear();
    if (present && present->read) {
        const DeviceInfoRecord &record = present->record;
        const StorageFigures figures = ComputeStorageFigures(record);
        const StorageCaptions captions = ComputeStorageCaptions(figures);
        ShowStorageCaptions(device, captions);
        if (withRows)
            AppendDeviceInfoRows(device, DeviceInfoRows(record, captions.free));
        ShowGaugesAndIdentifiers(device, record, figures);
    } else {
        // Nothing read of it yet (it waits for trust, or its read is still to come).
        PublishDeviceInfo(DeviceInfoRecord{});
        for (ui::TransparentLabel *label : {&w.透明标签13, &w.透明标签9, &w.透明标签28})
            label->setCaption("无数据");
        w.进度条1.setPosition(0);
        w.透明标签4.setCaption("00%");
        w.进度条2.setPosition(0);
        for (ui::EditBox *box : {&w.编辑框3, &w.编辑框4, &w.编辑框5})
            box->setCaption("");
    }
    ShowDeviceBattery(device);
}

void AttachDeviceSelector(MainWindow &window)
{
    window.设备选择框.onChoose(OnDeviceChosen);
    SetPresentDevicesChangedHandler(OnPresentDevicesChanged);
    SetSelectionMovedHandler(OnSelectionMoved);
}
