// The common frame of every step on a device: validate the handle, take the device's lock, refuse
// a departed or unconnected device, and turn a lockdown result into a result code (dropping the
// connection when it turns out to be broken).
#pragma once

#include "device_registry.h"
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
// (it closed the connection) or kAMDTimeOutError. A step that passed its receive limit (the
// watchdog interrupted it) is such a timeout, whatever error it saw. Anything else goes through the
// code table.
int32_t lockdownOutcome(Device &device, lockdownd_error_t error);

// How long a call waits for another step on the same device before it cuts that step short, and
// again after that. A step stuck on a silent device would otherwise hold every other caller (the
// window thread among them) for up to the receive limit.
inline constexpr std::chrono::milliseconds kStepWaitLimit{200};

// Takes device.mutex into `lock` (deferred): waits up to kStepWaitLimit; then interrupts the
// connection of the step holding it (which then fails at once and drops the connection) and waits up
// to kStepWaitLimit more. False when the lock is still held after that (a step stuck where no
// connection can be interrupted yet, such as inside the connect handshake).
bool lockDevice(Device &device, std::unique_lock<std::timed_mutex> &lock);

enum class Needs { Device, Connection };

// Runs step(Device&) -> int32_t under the device's lock, with the receive limit armed. Before it:
// unknown handle -> kAMDDeviceRefNoGood; the lock not free in time (lockDevice) -> kAMDTimeOutError;
// departed device -> kAMDDeviceDisconnectedError (whatever was left open is freed);
// Needs::Connection without AMDeviceConnect -> kAMDNotConnectedError.
template <class Step>
int32_t runStep(uint32_t handle, Needs needs, Step step)
{
    std::shared_ptr<Device> device = findDevice(handle);
    if (!device)
        return kAMDDeviceRefNoGood;
    std::unique_lock lock(device->mutex, std::defer_lock);
    if (!lockDevice(*device, lock))
        return kAMDTimeOutError;
    const StepDeadline deadline(device);
    if (!device->present) {
        closeConnection(*device);
        return kAMDDeviceDisconnectedError;
    }
    if (needs == Needs::Connection && device->lockdown == nullptr)
        return kAMDNotConnectedError;
    return step(*device);
}

} // namespace amd
