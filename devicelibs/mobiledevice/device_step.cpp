// Turning lockdown results into result codes, with the check for a connection that broke.
#include "device_step.h"

#include "amd_result_codes.h"

#include <usbmuxd.h>

#include <chrono>
#include <thread>

namespace amd {

bool listedByUsbmuxd(const std::string &udid)
{
    usbmuxd_device_info_t info;
    return usbmuxd_get_device_by_udid(udid.c_str(), &info) == 1;
}

namespace {

// try_lock in 1 ms steps rather than std::timed_mutex: its timed lock is pthread_mutex_clocklock,
// which ThreadSanitizer (GCC 12) does not see, so every unlock after it would be reported. The wait
// only happens when another step holds the device.
bool tryLockFor(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (lock.try_lock())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

bool lockDevice(Device &device, std::unique_lock<std::mutex> &lock, OnBusy onBusy)
{
    if (tryLockFor(lock, kStepWaitLimit))
        return true;
    if (onBusy == OnBusy::Wait && tryLockFor(lock, receiveLimit() + kStepWaitLimit))
        return true;
    interruptConnection(device);
    return tryLockFor(lock, kStepWaitLimit);
}

int32_t lockdownOutcome(Device &device, lockdownd_error_t error)
{
    if (error == LOCKDOWN_E_SUCCESS)
        return kAMDSuccess;
    // A receive timeout leaves a reply possibly still on its way, which the next request would take
    // for its own: the connection is unusable either way.
    const bool timedOut = error == LOCKDOWN_E_RECEIVE_TIMEOUT || device.timedOut.load();
    const bool broken = timedOut || (isTransportError(error) && connectionLost(device));
    if (!broken)
        return codeForLockdownError(error);
    // Cut short by another caller (not closed by the device): not to be run again on a new
    // connection, or the caller that cut it would wait for it once more.
    const bool interrupted = device.interrupted.load();
    // Nothing more is sent on a broken connection: freeing the client would otherwise send a
    // StopSession and wait up to 30 s for its answer.
    interruptConnection(device);
    dropLockdown(device);
    // Decide now whether the device is gone rather than waiting for the departure notification, so
    // a step queued behind this one on another thread gets the same answer.
    if (!device.present || !listedByUsbmuxd(device.udid)) {
        device.present = false;
        return kAMDDeviceDisconnectedError;
    }
    // Still attached: the device closed the connection itself (a real device does after 10 s idle).
    device.closedByDevice = !timedOut && !interrupted;
    return timedOut ? kAMDTimeOutError : kAMDNotConnectedError;
}

} // namespace amd
