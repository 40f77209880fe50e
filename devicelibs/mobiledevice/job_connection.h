// A service connection for a job (AFC, house_arrest): lockdown starts the service under the device's
// lock, and everything after that runs on the service's own socket without the lock, so a long
// transfer never holds up the device thread's steps and their 200 ms cut-short never ends a transfer.
// The socket is under a ServiceWatch (service_connection.h) of ServiceScope::Job: each receive is
// under the receive limit, and the device's departure shuts it down, so a call blocked on it returns
// at once.
#pragma once

#include "service_connection.h"

#include <libimobiledevice/libimobiledevice.h>
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace amd {

struct Device;

// Starts serviceName through lockdown on the device's open connection, under the device's lock for
// that one request: the port to connect to and whether the service wants TLS. 0, or the code of the
// lockdown step (its refusal, the device's departure...). Shared by JobConnection and ServiceChannel
// (service_channel.h), which differ only in how they receive.
int32_t startLockdownService(uint32_t handle, const char *serviceName, uint16_t &port, bool &ssl);

class JobConnection {
public:
    // Starts serviceName through lockdown (on the device's open connection; a real phone wants a
    // session) and connects to it. 0 and the connection in out, or the code of the failed step.
    static int32_t open(uint32_t handle, const char *serviceName, std::unique_ptr<JobConnection> &out);
    ~JobConnection();
    JobConnection(const JobConnection &) = delete;
    JobConnection &operator=(const JobConnection &) = delete;

    // 0, or kAMDDeviceDisconnectedError / kAMDNotConnectedError (the peer closed) / kAMDTimeOutError.
    int32_t send(const void *data, size_t size);
    int32_t receive(void *data, size_t size); // exactly size bytes

    // Property-list messages (4-byte big-endian length, then the plist), as lockdown's services frame
    // them. receivePlist refuses a length above maxLength (kAMDInvalidResponseError) and a body that
    // is not a plist.
    int32_t sendPlist(plist_t message);
    int32_t receivePlist(plist_t *message, uint32_t maxLength);

private:
    explicit JobConnection(std::shared_ptr<Device> device) : device_(std::move(device)) {}
    // The outcome after a failed transfer: departure, silence or a closed peer.
    int32_t failure(bool timedOut) const;

    std::shared_ptr<Device> device_;
    idevice_t idevice_ = nullptr;
    idevice_connection_t connection_ = nullptr;
    std::unique_ptr<ServiceWatch> watch_;
};

} // namespace amd
