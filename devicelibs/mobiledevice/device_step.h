// The common frame of every step on a device: validate the handle, take the device's lock, refuse
// a departed or unconnected device, and turn a lockdown result into a result code (dropping the
// connection when it turns out to be broken).
#pragma once

#include "device_registry.h"
#include "live_lockdown.h"
#include "mobiledevice.h"
#include "step_deadline.h"

#include <chrono>
#include <cstdint>
#include <mutex>

namespace amd {

// Result code for a lockdown result of a step on `device` (device.mutex held). Success gives 0. A
// transport failure on a connection found closed, or a receive timeout, drops the connection; then
// a device that left (or that usbmuxd no longer lists, or a usbmuxd that is gone) is marked gone
// and gives kAMDDeviceDisconnectedError, a device still attached gives kAMDNotConnectedError
// (it closed the connection: device.closedByDevice is set) or kAMDTimeOutError. A step that passed
// its receive limit (the watchdog interrupted it) is such a timeout, whatever error it saw; a step
// cut short by another caller (interruptConnection) gives kAMDNotConnectedError without
// closedByDevice, so it is not run again. Anything else goes through the code table.
int32_t lockdownOutcome(Device &device, lockdownd_error_t error);

// Asks usbmuxd whether it still lists the device (one short request; false when usbmuxd itself
// cannot be reached). Used only after a connection broke, never on the normal path.
bool listedByUsbmuxd(const std::string &udid);

// How long a call first waits for another step on the same device.
inline constexpr std::chrono::milliseconds kStepWaitLimit{200};

// What a call does when another step holds the device past kStepWaitLimit.
enum class OnBusy {
    // Waits its turn: the step holding the device is working (a phone may take seconds for a
    // StartSession and its TLS handshake) and is ended by its own receive limit only if the phone
    // stays silent for that long, so the wait is bounded by that limit. Reads and commands wait.
    Wait,
    // Cuts the step holding the device short (interruptConnection): for the calls that end the
    // connection anyway (AMDeviceDisconnect, AMDeviceStopSession), which the close handler and
    // 断开连接 make and which must never wait for a silent phone.
    CutShort,
};

// Takes device.mutex into `lock` (deferred): waits up to kStepWaitLimit; then, with OnBusy::Wait,
// up to the step's receive limit more (receiveLimit() plus kStepWaitLimit: by then the watchdog has
// ended a step stuck on a silent phone); then, or at once with OnBusy::CutShort, interrupts the
// connection of the step holding it (which then fails at once and drops the connection) and waits up
// to kStepWaitLimit more. False when the lock is still held after that (a step stuck where no
// connection can be interrupted yet, such as inside the connect handshake).
bool lockDevice(Device &device, std::unique_lock<std::mutex> &lock, OnBusy onBusy);

// Runs body(Device&) -> int32_t for the device of handle under its lock (lockDevice with onBusy),
// with SIGPIPE blocked and the receive limit armed for the whole call. Unknown handle ->
// kAMDDeviceRefNoGood; the lock not free in time -> kAMDTimeOutError. Nothing else is checked:
// runStep adds the checks of a step.
template <class Body>
int32_t withDeviceLocked(uint32_t handle, Body body, OnBusy onBusy = OnBusy::Wait)
{
    std::shared_ptr<Device> device = findDevice(handle);
    if (!device)
        return kAMDDeviceRefNoGood;
    // From here on: even freeing what a departed device left open writes to its socket (the
    // StopSession of a TLS session), and a write to a closed socket must not end the program.
    SigpipeGuard noSigpipe;
    std::unique_lock lock(device->mutex, std::defer_lock);
    if (!lockDevice(*device, lock, onBusy))
        return kAMDTimeOutError;
    const StepDeadline deadline(device);
    return body(*device);
}

enum class Needs { Device, Connection };

// Runs step(Device&) -> int32_t through withDeviceLocked (one receive limit for the whole step, a
// re-opened connection included). Before it: unknown handle -> kAMDDeviceRefNoGood; the lock not
// free in time (lockDevice) -> kAMDTimeOutError; departed device -> kAMDDeviceDisconnectedError
// (whatever was left open is freed); Needs::Connection without AMDeviceConnect ->
// kAMDNotConnectedError. With Needs::Connection the step gets a live connection (liveLockdown; its
// failure code is returned instead), and when the device turns out to have closed it during the
// step, the step runs once more on a new one. So a step may run twice: it must not assume it runs
// once.
template <class Step>
int32_t runStep(uint32_t handle, Needs needs, Step step, OnBusy onBusy = OnBusy::Wait)
{
    return withDeviceLocked(handle, [&](Device &device) -> int32_t {
        if (!device.present) {
            closeConnection(device);
            return kAMDDeviceDisconnectedError;
        }
        if (needs == Needs::Device)
            return step(device);
        if (!device.connectWanted)
            return kAMDNotConnectedError;
        for (int attempt = 0;; ++attempt) {
            if (const int32_t live = liveLockdown(device); live != kAMDSuccess)
                return live;
            device.closedByDevice = false;
            const int32_t result = step(device);
            if (!device.closedByDevice || attempt > 0 || !device.present)
                return result;
        }
    }, onBusy);
}

} // namespace amd
