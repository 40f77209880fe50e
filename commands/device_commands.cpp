// The device-control buttons: one library call each on the handle of the selected device.
#include "commands/device_commands.h"

#include "window/log_pane.h"
#include "window/main_window.h"
#include "device/connection_lifecycle.h"
#include "device/device_context.h"
#include "device/device_functions.h"
#include "device/present_devices.h"
#include "device/result_codes.h"
#include "platform/ui/message_box.h"

#include <string>

namespace ui = platform::ui;

namespace {

void Log(const std::string &message) { AppendLog(LogSourceTag, message); }

// The message shown when a command cannot be sent because no device is attached: none has arrived
// since the program started, or the chosen one has left.
constexpr char NoDeviceMessage[] = "没有已连接的设备，命令未发送。\r\n请用数据线连接设备后再操作。";
constexpr char DeviceLeftMessage[] = "所选的设备已断开连接，命令未发送。\r\n请重新连接设备后再操作。";

// A command the library refused is reported, never passed off as done: one line naming the result,
// as the connection steps name theirs. Returns whether the call succeeded.
bool LogIfFailed(int32_t result)
{
    if (result == 0)
        return true;
    Log("命令执行失败>>" + AmdErrorName(static_cast<int64_t>(result)));
    return false;
}

// The handle to command: the device the window shows (the selector's choice), never another one.
// 0 when it is not attached: none came, or it has left (the library must never get the handle of a
// device that has gone). The command then fails as it would on that handle, without the call: the
// no-device line, the command's failure line with the result the library gives for such a handle
// (kAMDDeviceRefNoGood for no handle at all, kAMDDeviceDisconnectedError for a device that has left:
// the library keeps a departed handle known and refuses every call on it with that result), and a
// message saying why nothing happened.
uint32_t AttachedDeviceHandle()
{
    const uint32_t handle = SelectedDeviceHandle();
    if (handle != 0 && IsDeviceConnected(handle))
        return handle;
    // Nothing selected although a device arrived earlier: the chosen device left and none is left
    // to move the selection to. The last arrival's handle is kept after its departure.
    const bool left = handle != 0 || gDeviceContext->deviceHandle.load() != 0;
    Log(NoDeviceLogLine);
    LogIfFailed(left ? kAMDDeviceDisconnectedError : kAMDDeviceRefNoGood);
    ui::messageBox(left ? DeviceLeftMessage : NoDeviceMessage, ui::MessageIcon::Warning, "提示");
    return 0;
}

} // namespace

void EnterRecoveryMode()
{
    const uint32_t handle = AttachedDeviceHandle();
    if (handle == 0)
        return;
    const int32_t result = MobileDevice::AMDeviceEnterRecovery(handle);
    Log("正在使设备进入恢复模式，请查看设备...");
    LogIfFailed(result);
}

void DisconnectDevice()
{
    const uint32_t handle = AttachedDeviceHandle();
    if (handle == 0)
        return;
    // The session and the lockdown connection only: the device stays attached and keeps its handle.
    const int32_t result = MobileDevice::AMDeviceDisconnect(handle);
    Log("此功能仅断开连接服务，但不会断开USB");
    LogIfFailed(result);
}

void ActivateDevice()
{
    const uint32_t handle = AttachedDeviceHandle();
    if (handle == 0)
        return;
    LogIfFailed(MobileDevice::AMDeviceActivate(handle));
}

void DeactivateDevice(MainWindow &w)
{
    // The first click only makes the confirmation box usable and explains it.
    w.选择框3.setEnabled(true);
    if (!w.选择框3.isTicked()) {
        ui::messageBox("反激活设备\r\n此功能会让你的" + ReadModelName() +
                           "设备回到未激活状态，如果你没记牢AppleID则会无法激活，出现激活锁与软件创作者无关！！！\r\n"
                           "如果你执意要这样做，请先把按钮下面的选择框给勾上再操作！",
                       ui::MessageIcon::None, "提示");
        return;
    }
    // Checked before the notice: it announces a command that is about to reach a device.
    const uint32_t handle = AttachedDeviceHandle();
    if (handle == 0)
        return;
    ui::messageBox("即将把你的" + ReadModelName() + "设备恢复未激活状态", ui::MessageIcon::None);
    if (LogIfFailed(MobileDevice::AMDeviceDeactivate(handle)))
        Log("执行命令成功！");
}
