// The click of 按钮_应用管理.
#include "apps/app_manager_button.h"

#include "apps/app_manager_window.h"
#include "device/device_context.h"
#include "window/main_window.h"

namespace {

void OnAppManagerClicked()
{
    // The device the window shows: read here, in this one place.
    const uint32_t handle = gDeviceContext ? gDeviceContext->deviceHandle.load() : 0;
    const DeviceInfoRecord record = ReadPublishedDeviceInfo();
    OpenAppManager(handle, record.ProductVersion, record.DeviceClass, record.DeviceName);
}

} // namespace

void AttachAppManagerHandlers(MainWindow &window) { window.按钮_应用管理.onClick(OnAppManagerClicked); }
