// A service connection of its own for long device work: started under the device's lock, spoken
// to without it, every receive bounded by a silence limit, a cancel flag and the device's departure.
#include "service_channel.h"

#include "device_step.h"
#include "frame_guard.h"
#include "job_connection.h"
#include "mobiledevice.h"
#include "plist_to_cf.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace amd {

std::chrono::milliseconds serviceLimit(std::chrono::milliseconds limit)
{
    static const long fromEnvironment = [] {
        const char *text = std::getenv("KELM_AMD_RECEIVE_LIMIT_MS");
        return text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    if (fromEnvironment > 0 && std::chrono::milliseconds(fromEnvironment) < limit)
        return std::chrono::milliseconds(fromEnvironment);
    return limit;
}

ServiceChannel::~ServiceChannel() { close(); }

void ServiceChannel::close()
{
    if (connection_ != nullptr)
        idevice_disconnect(connection_);
    connection_ = nullptr;
    if (idevice_ != nullptr)
        idevice_free(idevice_);
    idevice_ = nullptr;
}

int32_t ServiceChannel::open(uint32_t handle, const char *serviceName)
{
    close();
    uint16_t port = 0;
    bool ssl = false;
    const int32_t started = startLockdownService(handle, serviceName, port, ssl);
    if (started != kAMDSuccess)
        return started;
    device_ = findDevice(handle);
    if (!device_)
        return kAMDDeviceRefNoGood;
    // A device object of our own: the record's may be freed by a step on another thread meanwhile.
    if (idevice_new_with_options(&idevice_, device_->udid.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) {
        idevice_ = nullptr;
        return device_->present ? kAMDMuxConnectError : kAMDDeviceDisconnectedError;
    }
    if (idevice_connect(idevice_, port, &connection_) != IDEVICE_E_SUCCESS) {
        connection_ = nullptr;
        return device_->present ? kAMDMuxConnectError : kAMDDeviceDisconnectedError;
    }
    if (ssl && idevice_connection_enable_ssl(connection_) != IDEVICE_E_SUCCESS)
        return kAMDCryptoError;
    return kAMDSuccess;
}

int32_t ServiceChannel::send(plist_t message)
{
    if (connection_ == nullptr)
        return kAMDNotConnectedError;
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(message, &xml, &length);
    if (xml == nullptr)
        return kAMDDictCreationFailedError;
    std::string frame(4, '\0');
    const uint32_t be = htonl(length);
    std::memcpy(frame.data(), &be, 4);
    frame.append(xml, length);
    free(xml);
    SigpipeGuard noSigpipe;
    uint32_t sentTotal = 0;
    while (sentTotal < frame.size()) {
        uint32_t sent = 0;
        if (idevice_connection_send(connection_, frame.data() + sentTotal, static_cast<uint32_t>(frame.size()) - sentTotal,
                                    &sent) != IDEVICE_E_SUCCESS
            || sent == 0)
            return device_->present ? kAMDSendMessageError : kAMDDeviceDisconnectedError;
        sentTotal += sent;
    }
    return kAMDSuccess;
}

int32_t ServiceChannel::readSome(char *buffer, uint32_t wanted, uint32_t &got, std::chrono::milliseconds silenceLimit,
                                 const int32_t *cancel)
{
    const auto deadline = std::chrono::steady_clock::now() + silenceLimit;
    for (;;) {
        if (cancel != nullptr && __atomic_load_n(cancel, __ATOMIC_ACQUIRE) != 0)
            return kAMDUndefinedError;
        if (!device_->present)
            return kAMDDeviceDisconnectedError;
        got = 0;
        const idevice_error_t result = idevice_connection_receive_timeout(connection_, buffer, wanted, &got, kSliceMs);
        if (got > 0)
            return kAMDSuccess;
        if (result != IDEVICE_E_SUCCESS && result != IDEVICE_E_TIMEOUT)
            return kAMDDeviceDisconnectedError; // the device or usbmuxd closed the service
        if (result == IDEVICE_E_SUCCESS)
            return kAMDDeviceDisconnectedError; // end of stream
        if (std::chrono::steady_clock::now() >= deadline)
            return kAMDTimeOutError;
    }
}

int32_t ServiceChannel::receive(plist_t *message, std::chrono::milliseconds silenceLimit, const int32_t *cancel)
{
    *message = nullptr;
    if (connection_ == nullptr)
        return kAMDNotConnectedError;
    auto readExact = [&](char *into, uint32_t size) -> int32_t {
        uint32_t have = 0;
        while (have < size) {
            uint32_t got = 0;
            if (const int32_t r = readSome(into + have, size - have, got, silenceLimit, cancel); r != kAMDSuccess)
                return r;
            have += got;
        }
        return kAMDSuccess;
    };
    uint32_t be = 0;
    if (const int32_t r = readExact(reinterpret_cast<char *>(&be), 4); r != kAMDSuccess)
        return r;
    const uint32_t length = ntohl(be);
    if (length == 0 || length > kMaxServiceMessage)
        return kAMDReceiveMessageError;
    std::string body(length, '\0');
    if (const int32_t r = readExact(body.data(), length); r != kAMDSuccess)
        return r;
    // Only the two property-list forms, of a shape libplist parses safely, are handed to it.
    if (!frameShapeAllowed(body, kMaxValueDepth + 1, 2 * kMaxValueElements + 16, kMaxFrameBytes))
        return kAMDReceiveMessageError;
    if (body.compare(0, 8, "bplist00") == 0)
        plist_from_bin(body.data(), length, message);
    else if (body.find("<plist") != std::string::npos && body.compare(0, 1, "<") == 0)
        plist_from_xml(body.data(), length, message);
    if (*message == nullptr)
        return kAMDReceiveMessageError;
    if (plist_get_node_type(*message) != PLIST_DICT && plist_get_node_type(*message) != PLIST_ARRAY) {
        plist_free(*message);
        *message = nullptr;
        return kAMDReceiveMessageError;
    }
    return kAMDSuccess;
}

} // namespace amd
