// Job connections (see job_connection.h): starting a service through lockdown, its own socket under
// a ServiceWatch, and the property-list framing.
#include "job_connection.h"

#include "amd_result_codes.h"
#include "device_step.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace amd {

int32_t startLockdownService(uint32_t handle, const char *serviceName, uint16_t &port, bool &ssl)
{
    port = 0;
    ssl = false;
    return runStep(handle, Needs::Connection, [&](Device &d) -> int32_t {
        lockdownd_service_descriptor_t service = nullptr;
        const lockdownd_error_t result = lockdownd_start_service(d.lockdown, serviceName, &service);
        if (result == LOCKDOWN_E_SUCCESS && service != nullptr) {
            port = service->port;
            ssl = service->ssl_enabled != 0;
        }
        lockdownd_service_descriptor_free(service);
        return lockdownOutcome(d, result);
    });
}

int32_t JobConnection::open(uint32_t handle, const char *serviceName, std::unique_ptr<JobConnection> &out)
{
    out.reset();
    std::shared_ptr<Device> device = findDevice(handle);
    if (!device)
        return kAMDDeviceRefNoGood;
    uint16_t port = 0;
    bool ssl = false;
    // Only the start of the service is a lockdown step under the device's lock.
    if (const int32_t started = startLockdownService(handle, serviceName, port, ssl); started != kAMDSuccess)
        return started;

    SigpipeGuard noSigpipe;
    std::unique_ptr<JobConnection> connection(new JobConnection(device));
    if (idevice_new_with_options(&connection->idevice_, device->udid.c_str(), IDEVICE_LOOKUP_USBMUX) !=
        IDEVICE_E_SUCCESS)
        return kAMDDeviceDisconnectedError;
    if (idevice_connect(connection->idevice_, port, &connection->connection_) != IDEVICE_E_SUCCESS)
        return device->present ? kAMDMuxConnectError : kAMDDeviceDisconnectedError;
    connection->watch_ = std::make_unique<ServiceWatch>(device, connection->connection_, ServiceScope::Job);
    if (!connection->watch_->watching())
        return kAMDMuxConnectError;
    if (ssl && idevice_connection_enable_ssl(connection->connection_) != IDEVICE_E_SUCCESS)
        return device->present ? kAMDCryptoError : kAMDDeviceDisconnectedError;
    out = std::move(connection);
    return kAMDSuccess;
}

JobConnection::~JobConnection()
{
    SigpipeGuard noSigpipe;
    watch_.reset(); // forgotten before the socket is closed: its number may be reused
    if (connection_)
        idevice_disconnect(connection_);
    if (idevice_)
        idevice_free(idevice_);
}

int32_t JobConnection::failure(bool timedOut) const
{
    // The tunnel closes as the device leaves, before its departure is reported: usbmuxd knows.
    if (!device_->present || (!timedOut && !listedByUsbmuxd(device_->udid)))
        return kAMDDeviceDisconnectedError;
    return timedOut ? kAMDTimeOutError : kAMDNotConnectedError;
}

int32_t JobConnection::send(const void *data, size_t size)
{
    if (!device_->present)
        return kAMDDeviceDisconnectedError;
    SigpipeGuard noSigpipe;
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const uint32_t chunk = size > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(size);
        uint32_t sent = 0;
        if (idevice_connection_send(connection_, at, chunk, &sent) != IDEVICE_E_SUCCESS || sent == 0)
            return failure(false);
        at += sent;
        size -= sent;
    }
    return kAMDSuccess;
}

int32_t JobConnection::receive(void *data, size_t size)
{
    // The watch shuts the socket down when the limit passes without a byte; the receive's own
    // timeout is only a backstop a little beyond it.
    const auto limit = static_cast<unsigned int>(watch_->limit().count() + 1000);
    ServiceWatch::Exchange exchange(*watch_);
    char *at = static_cast<char *>(data);
    while (size > 0) {
        if (!device_->present)
            return kAMDDeviceDisconnectedError;
        const uint32_t chunk = size > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(size);
        uint32_t got = 0;
        const idevice_error_t result = idevice_connection_receive_timeout(connection_, at, chunk, &got, limit);
        if (got == 0)
            return failure(watch_->timedOut() || result == IDEVICE_E_TIMEOUT);
        exchange.progress();
        at += got;
        size -= got;
    }
    return kAMDSuccess;
}

int32_t JobConnection::sendPlist(plist_t message)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(message, &xml, &length);
    if (xml == nullptr)
        return kAMDInvalidArgumentError;
    std::string frame(4, '\0');
    const uint32_t be = htonl(length);
    std::memcpy(frame.data(), &be, 4);
    frame.append(xml, length);
    free(xml);
    return send(frame.data(), frame.size());
}

int32_t JobConnection::receivePlist(plist_t *message, uint32_t maxLength)
{
    *message = nullptr;
    uint32_t be = 0;
    if (const int32_t r = receive(&be, 4); r != kAMDSuccess)
        return r;
    const uint32_t length = ntohl(be);
    if (length == 0 || length > maxLength)
        return kAMDInvalidResponseError;
    std::string body(length, '\0');
    if (const int32_t r = receive(body.data(), body.size()); r != kAMDSuccess)
        return r;
    plist_from_memory(body.data(), length, message);
    return *message ? kAMDSuccess : kAMDInvalidResponseError;
}

} // namespace amd
