// One connection to a lockdown service of a device (installation_proxy, springboardservices,
// notification_proxy…) for work that may last long: the service is started on the device's
// lockdown connection under the device's lock (one request), then spoken to on a connection of its
// own, without the lock, so the information read and other steps go on meanwhile.
//
// Every receive is under a limit for unexpected silence, stops within kSliceMs of a cancel request
// or of the device's departure, and refuses a message above kMaxServiceMessage. Messages are
// property lists behind a 4-byte big-endian length, as every plist service frames them.
#pragma once

#include "device_registry.h"

#include <plist/plist.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace amd {

// Largest message accepted from a service; a page of apps with every attribute is a few hundred KiB,
// an icon less.
inline constexpr uint32_t kMaxServiceMessage = 16 * 1024 * 1024;

class ServiceChannel {
public:
    static constexpr unsigned kSliceMs = 100;

    ServiceChannel() = default;
    ~ServiceChannel();
    ServiceChannel(const ServiceChannel &) = delete;
    ServiceChannel &operator=(const ServiceChannel &) = delete;

    // Starts serviceName on the device of handle (AMDeviceConnect first: the lockdown connection and
    // its session are used; the device's lock is held for that one request) and connects to it.
    // Returns 0, or: kAMDDeviceRefNoGood, kAMDNotConnectedError, kAMDDeviceDisconnectedError, the
    // lockdown refusal (kAMDInvalidServiceError, kAMDServiceProhibitedError, kAMDPasswordProtectedError…),
    // kAMDMuxConnectError when the service's port cannot be reached, kAMDCryptoError when its TLS fails.
    int32_t open(uint32_t handle, const char *serviceName);

    // Sends message (XML). 0, kAMDDeviceDisconnectedError, or kAMDSendMessageError.
    int32_t send(plist_t message);

    // Receives the next message into *message (caller frees). Waits at most silenceLimit for it to
    // begin and for each further part. cancel (may be NULL) is read every kSliceMs; when it is
    // nonzero the wait ends. Returns 0, or: kAMDUndefinedError (cancelled), kAMDTimeOutError (silent
    // past the limit), kAMDDeviceDisconnectedError (the device left or closed the service),
    // kAMDReceiveMessageError (too large, or not a property list). After a failure the channel is
    // unusable (a message may be half read).
    int32_t receive(plist_t *message, std::chrono::milliseconds silenceLimit, const int32_t *cancel);

    // Ends the connection (also done by the destructor).
    void close();

private:
    int32_t readSome(char *buffer, uint32_t wanted, uint32_t &got, std::chrono::milliseconds silenceLimit,
                     const int32_t *cancel);

    std::shared_ptr<Device> device_;
    idevice_t idevice_ = nullptr;
    idevice_connection_t connection_ = nullptr;
};

// limit, or the milliseconds of KELM_AMD_RECEIVE_LIMIT_MS when that is set and shorter (tests use it
// to try a silent device without waiting the full limit).
std::chrono::milliseconds serviceLimit(std::chrono::milliseconds limit);

} // namespace amd
