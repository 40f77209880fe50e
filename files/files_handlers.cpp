// The button that opens the 照片与文件 window.
#include "files/files_handlers.h"

#include "commands/device_commands.h"
#include "device/connection_lifecycle.h"
#include "device/device_context.h"
#include "files/files_window.h"
#include "window/log_pane.h"
#include "window/main_window.h"

namespace {

void OpenForShownDevice()
{
    // The one place the window learns which device it acts on: the device the main window shows.
    const uint32_t handle = gDeviceContext ? gDeviceContext->deviceHandle.load() : 0;
    if (handle == 0 || !IsDeviceConnected(handle) || !gDeviceContext->info) {
        AppendLog(LogSourceTag, NoDeviceLogLine);
        return;
    }
    const DeviceInfoRecord record = ReadPublishedDeviceInfo();
    OpenFilesWindow(handle, record.DeviceName, record.UniqueDeviceID);
}

} // namespace

void AttachFilesHandlers(MainWindow &w) { w.按钮_照片与文件.onClick(OpenForShownDevice); }
