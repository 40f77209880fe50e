// The devices this library knows: one record per handle, the per-device lock, the open lockdown /
// AFC connections, and the bookkeeping shared by the notification path and the steps.
#pragma once

#include "host_identity.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace amd {

struct Device {
    Device(uint32_t h, std::string u) : handle(h), udid(std::move(u)) {}
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const uint32_t handle;
    const std::string udid;
    // Cleared (never set again) by the departure notification, on libusbmuxd's event thread.
    std::atomic<bool> present{true};

    // Set by the step watchdog when the running step passed the receive limit (step_deadline.h);
    // cleared when a step starts.
    std::atomic<bool> timedOut{false};
    // Set by interruptConnection (another caller cut the running step short, or the device left);
    // cleared when a step starts.
    std::atomic<bool> interrupted{false};

    // Serialises every step on this device; guards everything below except the sockets. Taken
    // through lockDevice (device_step.h), so a caller never waits long for a step stuck on a device.
    std::mutex mutex;
    idevice_t idevice = nullptr;
    // The phone's iOS version (major, minor, patch), read once per arrival before its first session
    // (learnVersion in live_lockdown.cpp) and recorded in every device object a connection is made
    // on, so sessions offer TLS beyond 1.0. Until it is learnt, each session start tries again.
    std::array<int, 3> version{};
    bool versionLearnt = false;
    lockdownd_client_t lockdown = nullptr;
    afc_client_t afc = nullptr;
    // The host identity made for pairing this arrival when usbmuxd held no record (host_identity.h):
    // every Pair of the plug carries it, until a record is stored.
    std::unique_ptr<NewHostIdentity> newIdentity;
    std::string sessionId; // empty: no session on the open connection
    // What the caller asked for: a lockdown connection (AMDeviceConnect, until AMDeviceDisconnect)
    // and a session on it (AMDeviceStartSession, until AMDeviceStopSession). They outlive the
    // connection itself, which the device may close at any time: the next step re-opens it.
    bool connectWanted = false;
    bool sessionWanted = false;
    // Set when a step found the connection closed by a device that is still attached (the step
    // frame then re-opens and runs the step once more).
    bool closedByDevice = false;

    // Socket descriptors of the open connections (-1: none). The departure path shuts them down
    // (never closes them) to wake a step blocked in a receive; it must not wait for `mutex` for
    // that, so they have their own small lock.
    std::mutex socketMutex;
    int lockdownSocket = -1;
    int afcSocket = -1;
    // Service connections under a ServiceWatch (service_connection.h): those opened inside a step,
    // which interruptConnection shuts down with the step's own, and those of long jobs, which only the
    // departure shuts down.
    std::vector<int> stepServiceSockets;
    std::vector<int> jobServiceSockets;
};

// The device for a handle, or nullptr for 0 / a handle never given out. Any thread.
std::shared_ptr<Device> findDevice(uint32_t handle);

// Called by the notification path only. deviceArrived gives the new handle, or 0 when that UDID is
// already present and alive (a repeated announcement). When the UDID's handle was already found
// dead by a step (its departure not yet reported), that handle is retired and returned in
// *retired (else 0) so its departure can be posted first. deviceLeft marks the present device of
// that UDID gone, wakes its blocked steps and gives its handle, or 0 when none is present.
uint32_t deviceArrived(const std::string &udid, uint32_t *retired);
uint32_t deviceLeft(const std::string &udid);
// Handles of the devices present now, in arrival order.
std::vector<uint32_t> presentDevices();

// --- used by the steps, with device.mutex held ---
// Remember the socket of a newly opened connection for the departure path.
void watchLockdownSocket(Device &device, int fd);
void watchAfcSocket(Device &device, int fd);
// Any thread: remember / forget the socket of a service connection (ServiceWatch). `inStep`: opened
// inside a step that holds device.mutex. A device that already left gets the socket shut down at once.
void watchServiceSocket(Device &device, int fd, bool inStep);
void forgetServiceSocket(Device &device, int fd);
// Frees AFC, lockdown client (which ends a session on the wire if one is open) and device
// connection, and forgets that they were wanted; safe on a device with nothing open.
void closeConnection(Device &device);
// Frees the lockdown client and device connection only, keeping connectWanted / sessionWanted so
// the next step can re-open them.
void dropLockdown(Device &device);
// The present handle of udid, or 0.
uint32_t presentHandle(const std::string &udid);
void closeAfc(Device &device);
// True when the device left or the peer (device or usbmuxd) closed the lockdown connection.
bool connectionLost(Device &device);

// Any thread, with or without device.mutex: shuts the open connections down (never closes them), so
// a step blocked on the device returns at once and finds its connection lost. Service connections of
// the running step go with them; those of long jobs only when the device has left. The step that owns the
// connection then closes it; nothing can be sent on it any more (no StopSession waits for an answer).
void interruptConnection(Device &device);

} // namespace amd
