// The click of 按钮_应用管理, and the removal of staged packages at a phone's connection.
#include "apps/app_manager_button.h"

#include "apps/app_manager_window.h"
#include "apps/staged_packages.h"
#include "device/connection_lifecycle.h"
#include "device/device_context.h"
#include "device/present_devices.h"
#include "window/main_window.h"

namespace {

void OnAppManagerClicked()
{
    // The device the main window shows; the window stays bound to it whatever is selected later.
    const SelectedDevice selected = SelectedDeviceForWindow();
    const std::optional<PresentDevice> device = FindPresentDevice(selected.handle);
    const DeviceInfoRecord record = device ? device->record : DeviceInfoRecord{};
    OpenAppManager(selected.handle, record.ProductVersion, record.DeviceClass, record.DeviceName);
}

} // namespace

void AttachAppManagerHandlers(MainWindow &window)
{
    window.按钮_应用管理.onClick(OnAppManagerClicked);
    AddSessionStartedListener(RemoveStagedPackagesOnArrival);
}
