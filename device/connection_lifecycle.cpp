// The connection steps of an arriving device and the handling of a departure.
#include "device/connection_lifecycle.h"

#include "window/log_pane.h"
#include "window/main_window.h"
#include "device/device_context.h"
#include "device/device_functions.h"
#include "device/present_devices.h"
#include "device/result_codes.h"
#include "device/trust_wait.h"

#include <atomic>
#include <string>

namespace {

std::atomic<void (*)(uint32_t)> gSessionStartedHandler{nullptr};
std::atomic<void (*)(uint32_t, bool)> gSelectionMovedHandler{nullptr};
std::atomic<void (*)(uint32_t)> gSessionListeners[4] = {};

void Log(const std::string &message) { AppendLog(LogSourceTag, message); }

// Said once when a phone no longer accepts this computer's pairing.
const char *const kTrustRemovedLine = "手机已不再信任此电脑(可能在手机上还原了位置与隐私),将重新配对,请在手机上选择“信任”";

// A failure line: the fixed prefix ending in ">>" and the name of the result.
void LogResult(const char *prefix, int32_t result) { Log(prefix + AmdErrorName(static_cast<int64_t>(result))); }

// "【name】" for the arrival and departure lines, so that with several phones the log says which one
// came or went; nothing when the library names no device for the handle.
std::string NameSuffix(uint32_t handle)
{
    const std::string name = DeviceDisplayName(handle);
    return name.empty() ? std::string() : "【" + name + "】";
}

// The UDID the library knows the handle by (no request reaches the device); empty when it names none.
std::string UdidOf(uint32_t handle)
{
    const CFStringRef text = MobileDevice::AMDeviceCopyDeviceIdentifier(handle);
    if (!text)
        return {};
    std::string udid;
    const CFIndex length = CoreFoundation::CFStringGetLength(text);
    if (length > 0 && length <= 256) {
        std::u16string units(static_cast<size_t>(length), u'\0');
        CoreFoundation::CFStringGetCharacters(text, CFRange{0, length}, units.data());
        for (const char16_t unit : units) // a UDID is ASCII; anything else is not kept
            if (unit >= 0x21 && unit < 0x7F)
                udid += static_cast<char>(unit);
    }
    CoreFoundation::CFRelease(text);
    return udid;
}

// A session has started: the information read, of `device`.
void ContinueInSession(uint32_t device)
{
    Log("创建连接成功");
    if (auto handler = gSessionStartedHandler.load())
        handler(device);
    for (auto &listener : gSessionListeners)
        if (auto call = listener.load())
            call(device);
}

// From a valid pairing to the end of the arrival: session, then the information read, both of
// `device`: after a trust wait that is the device that was trusted, whichever arrived since.
void ContinuePaired(uint32_t device)
{
    SetPresentDeviceWaitingForTrust(device, false);
    Log("设备配对成功");

    const int32_t session = MobileDevice::AMDeviceStartSession(device);
    if (session == 0) {
        ContinueInSession(device);
        return;
    }
    LogResult("创建连接失败>>", session);
    if (session == kAMDInvalidHostIDError)
        return;
    // Paired, yet the session is refused as locked: the phone restarted and has not been unlocked
    // since. The read goes on once it is.
    if (session == kAMDPasswordProtectedError && BeginUnlockWait(device, ContinueInSession))
        return;
    // Any other refusal: reconnect without a session, silently.
    MobileDevice::AMDeviceDisconnect(device);
    MobileDevice::AMDeviceConnect(device);
    MobileDevice::AFCConnectionCreate(device);
}

void OnDeviceArrived(uint32_t handle)
{
    // Stored first, whatever happens next: the newest device, as the program has always kept it.
    gDeviceContext->deviceHandle.store(handle);
    AddPresentDevice(handle, UdidOf(handle));
    // The newest arrival is the one the window shows. Chosen on the window thread, where the
    // selector, the commands and the windows of the device page read the choice. When the window
    // showed another device still attached, the page is emptied for this one (its read fills it), so
    // the list never holds the rows of two devices.
    ui::runOnWindowThread([handle] {
        const uint32_t shown = SelectedDeviceHandle();
        SelectPresentDevice(handle);
        if (shown != 0 && shown != handle && IsDeviceConnected(shown)) {
            if (auto moved = gSelectionMovedHandler.load())
                moved(handle, true);
        }
    });
    const uint32_t device = handle;

    if (const int32_t result = MobileDevice::AMDeviceConnect(device); result != 0) {
        LogResult("设备连接失败>>", result);
        return;
    }
    Log("设备连接成功" + NameSuffix(device));

    if (const int32_t result = MobileDevice::AMDeviceValidatePairing(device); result != 0) {
        LogResult("验证配对失败,需要配对>>", result);
        // The phone refuses the stored pairing (its trust was removed on the phone): the pairing
        // below, with the same identity, asks the user again.
        if (result == kAMDInvalidHostIDError)
            Log(kTrustRemovedLine);
        if (const int32_t paired = MobileDevice::AMDevicePair(device); paired != 0) {
            LogResult("验证配对失败,停止配对>>", paired);
            // A locked phone, or one showing "Trust this computer?": wait for the user's answer
            // and go on from here once trusted, without a replug.
            if (BeginTrustWait(device, paired, ContinuePaired))
                SetPresentDeviceWaitingForTrust(device, true);
            return;
        }
    }
    ContinuePaired(device);
}

void OnDeviceDeparted(uint32_t handle)
{
    const std::string suffix = NameSuffix(handle);
    // Gone from the present devices before the line says so (a command after it finds no device);
    // on the window thread, where the selection lives.
    uint32_t shown = 0;
    ui::runOnWindowThread([&] {
        shown = SelectedDeviceHandle();
        RemovePresentDevice(handle);
    });
    Log("设备断开连接" + suffix);
    ui::runOnWindowThread([&] {
        // The list empties when it showed the device that left (with one device, always); a device
        // that was not shown changes nothing but the selector, which then moves on from the one
        // that left to the most recent remaining arrival.
        if (shown == handle || shown == 0) {
            if (gMainWindow)
                gMainWindow->超级列表框1.clear();
        }
        const uint32_t next = MoveSelectionFromDeparted();
        if (shown == handle && next != 0) {
            if (auto moved = gSelectionMovedHandler.load())
                moved(next, false);
        }
    });
    OnTrustWaitDeparture(handle);
}

} // namespace

void OnDeviceNotification(const DeviceNotificationRecord *record)
{
    if (!record || !gDeviceContext)
        return;
    const uint32_t handle = record->deviceHandle;
    const int32_t message = record->message;
    if (message == 1)
        OnDeviceArrived(handle);
    else if (message == 2)
        OnDeviceDeparted(handle);
    else if (message == 3)
        OnTrustWaitPaired(handle);
}

void SetSessionStartedHandler(void (*handler)(uint32_t device)) { gSessionStartedHandler.store(handler); }

void AddSessionStartedListener(void (*listener)(uint32_t device))
{
    for (auto &slot : gSessionListeners) {
        void (*empty)(uint32_t) = nullptr;
        if (slot.load() == listener || slot.compare_exchange_strong(empty, listener))
            return;
    }
}

void SetSelectionMovedHandler(void (*handler)(uint32_t device, bool withRows)) { gSelectionMovedHandler.store(handler); }

bool IsDeviceConnected(uint32_t handle) { return handle != 0 && FindPresentDevice(handle).has_value(); }
