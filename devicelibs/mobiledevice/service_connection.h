// A connection to one service of a device (AFC, house_arrest, ...), separate from the device's
// lockdown connection. Lockdown starts the service under the device's lock; everything after that
// runs on the service's own socket without the lock, so a long transfer never holds up the device
// thread's steps and the 200 ms cut-short of a step never ends a transfer. Every receive is under
// the receive limit (serviceReceiveLimit), and the socket is shut down when the device leaves, so a
// call blocked on it returns at once.
#pragma once

#include <libimobiledevice/libimobiledevice.h>
#include <plist/plist.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace amd {

struct Device;

// How long a service may stay silent in the middle of an answer: the same limit as a lockdown step
// (step_deadline.h; KELM_AMD_RECEIVE_LIMIT_MS in tests). The one place service sockets get it.
std::chrono::milliseconds serviceReceiveLimit();

class ServiceConnection {
public:
    // Starts serviceName through lockdown (a session must be running) and connects to it. 0 and the
    // connection in out, or the code of the failed step (see device_afc.h).
    static int32_t open(uint32_t handle, const char *serviceName, std::unique_ptr<ServiceConnection> &out);
    ~ServiceConnection();
    ServiceConnection(const ServiceConnection &) = delete;
    ServiceConnection &operator=(const ServiceConnection &) = delete;

    // 0, or kAMDDeviceDisconnectedError / kAMDNotConnectedError (the peer closed) / kAMDTimeOutError.
    int32_t send(const void *data, size_t size);
    int32_t receive(void *data, size_t size); // exactly size bytes

    // Property-list messages (4-byte big-endian length, then the plist), as lockdown's services frame
    // them. receivePlist refuses a length above maxLength (kAMDInvalidResponseError) and a body that
    // is not a plist.
    int32_t sendPlist(plist_t message);
    int32_t receivePlist(plist_t *message, uint32_t maxLength);

    // The outcome after a failed transfer: departure, silence or a closed peer.
    int32_t failure(bool timedOut) const;

private:
    ServiceConnection(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    std::shared_ptr<Device> device_;
    idevice_t idevice_ = nullptr;
    idevice_connection_t connection_ = nullptr;
    int fd_ = -1;
};

// Called by the departure path: shuts down every service socket of that device (never closes them;
// their owners do).
void shutDownServiceSockets(uint32_t handle);

} // namespace amd
