// The common frame of every step on a device: validate the handle, take the device's lock, refuse
// a departed or unconnected device, and turn a lockdown result into a result code (dropping the
// connection when it turns out to be broken).
#pragma once

#include "device_registry.h"
#include "live_lockdown.h"
#include "mobiledevice.h"

#include <cstdint>

namespace amd {

// Result code for a lockdown result of a step on `device` (device.mutex held). Success gives 0. A
// transport failure on a connection found closed, or a receive timeout, drops the connection; then
// a device that left (or that usbmuxd no longer lists, or a usbmuxd that is gone) is marked gone
// and gives kAMDDeviceDisconnectedError, a device still attached gives kAMDNotConnectedError
// (it closed the connection: device.closedByDevice is set) or kAMDTimeOutError. Anything else goes
// through the code table.
int32_t lockdownOutcome(Device &device, lockdownd_error_t error);

enum class Needs { Device, Connection };

// Runs step(Device&) -> int32_t under the device's lock. Before it: unknown handle ->
// kAMDDeviceRefNoGood; departed device -> kAMDDeviceDisconnectedError (whatever was left open is
// freed); Needs::Connection without AMDeviceConnect -> kAMDNotConnectedError. With
// Needs::Connection the step gets a live connection (liveLockdown; its failure code is returned
// instead), and when the device turns out to have closed it during the step, the step runs once
// more on a new one. So a step may run twice: it must not assume it runs once.
template <class Step>
int32_t runStep(uint32_t handle, Needs needs, Step step)
{
    std::shared_ptr<Device> device = findDevice(handle);
    if (!device)
        return kAMDDeviceRefNoGood;
    std::lock_guard lock(device->mutex);
    if (!device->present) {
        closeConnection(*device);
        return kAMDDeviceDisconnectedError;
    }
    SigpipeGuard noSigpipe;
    if (needs == Needs::Device)
        return step(*device);
    if (!device->connectWanted)
        return kAMDNotConnectedError;
    for (int attempt = 0;; ++attempt) {
        if (const int32_t live = liveLockdown(*device); live != kAMDSuccess)
            return live;
        device->closedByDevice = false;
        const int32_t result = step(*device);
        if (!device->closedByDevice || attempt > 0 || !device->present)
            return result;
    }
}

} // namespace amd
