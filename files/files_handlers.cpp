// The button that opens the 照片与文件 window.
#include "files/files_handlers.h"

#include "commands/device_commands.h"
#include "device/connection_lifecycle.h"
#include "device/device_context.h"
#include "device/present_devices.h"
#include "files/files_window.h"
#include "window/log_pane.h"
#include "window/main_window.h"

namespace {

void OpenForShownDevice()
{
    // The one place the window learns which device it acts on: the device the main window shows. The
    // window stays bound to it whatever is selected later.
    const SelectedDevice selected = SelectedDeviceForWindow();
    const uint32_t handle = selected.handle;
    const std::optional<PresentDevice> device = FindPresentDevice(handle);
    if (handle == 0 || !IsDeviceConnected(handle) || !device) {
        AppendLog(LogSourceTag, NoDeviceLogLine);
        return;
    }
    DeviceInfoRecord record = device->record;
    if (record.UniqueDeviceID.empty())
        record.UniqueDeviceID = selected.udid;
    OpenFilesWindow(handle, record.DeviceName, record.UniqueDeviceID);
}

} // namespace

void AttachFilesHandlers(MainWindow &w) { w.按钮_照片与文件.onClick(OpenForShownDevice); }
