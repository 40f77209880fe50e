// Service connections (see service_connection.h): starting a service through lockdown, its own
// socket, receives under the limit, and the list of open service sockets per device that the
// departure path shuts down.
#include "service_connection.h"

#include "amd_result_codes.h"
#include "device_step.h"

#include <usbmuxd.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace amd {

namespace {

struct OpenSockets {
    std::mutex mutex;
    std::multimap<uint32_t, int> byHandle;
};

OpenSockets &openSockets()
{
    static OpenSockets *sockets = new OpenSockets; // outlives every connection, never destroyed
    return *sockets;
}

void watchServiceSocket(Device &device, int fd)
{
    OpenSockets &s = openSockets();
    std::lock_guard lock(s.mutex);
    s.byHandle.emplace(device.handle, fd);
    if (!device.present)
        ::shutdown(fd, SHUT_RDWR); // left while we were connecting
}

void forgetServiceSocket(uint32_t handle, int fd)
{
    OpenSockets &s = openSockets();
    std::lock_guard lock(s.mutex);
    auto [from, to] = s.byHandle.equal_range(handle);
    for (auto it = from; it != to; ++it)
        if (it->second == fd) {
            s.byHandle.erase(it);
            return;
        }
}

bool listedByUsbmuxd(const std::string &udid)
{
    usbmuxd_device_info_t info;
    return usbmuxd_get_device_by_udid(udid.c_str(), &info) == 1;
}

} // namespace

std::chrono::milliseconds serviceReceiveLimit() { return receiveLimit(); }

void shutDownServiceSockets(uint32_t handle)
{
    OpenSockets &s = openSockets();
    std::lock_guard lock(s.mutex);
    auto [from, to] = s.byHandle.equal_range(handle);
    for (auto it = from; it != to; ++it)
        ::shutdown(it->second, SHUT_RDWR);
}

int32_t ServiceConnection::open(uint32_t handle, const char *serviceName, std::unique_ptr<ServiceConnection> &out)
{
    out.reset();
    std::shared_ptr<Device> device = findDevice(handle);
    if (!device)
        return kAMDDeviceRefNoGood;
    uint16_t port = 0;
    bool ssl = false;
    // Only the start of the service is a lockdown step under the device's lock.
    const int32_t started = runStep(handle, Needs::Connection, [&](Device &d) -> int32_t {
        lockdownd_service_descriptor_t service = nullptr;
        const lockdownd_error_t result = lockdownd_start_service(d.lockdown, serviceName, &service);
        if (result == LOCKDOWN_E_SUCCESS && service != nullptr) {
            port = service->port;
            ssl = service->ssl_enabled != 0;
        }
        lockdownd_service_descriptor_free(service);
        return lockdownOutcome(d, result);
    });
    if (started != kAMDSuccess)
        return started;

    SigpipeGuard noSigpipe;
    std::unique_ptr<ServiceConnection> connection(new ServiceConnection(device));
    if (idevice_new_with_options(&connection->idevice_, device->udid.c_str(), IDEVICE_LOOKUP_USBMUX) !=
        IDEVICE_E_SUCCESS)
        return kAMDDeviceDisconnectedError;
    if (idevice_connect(connection->idevice_, port, &connection->connection_) != IDEVICE_E_SUCCESS)
        return device->present ? kAMDMuxConnectError : kAMDDeviceDisconnectedError;
    idevice_connection_get_fd(connection->connection_, &connection->fd_);
    if (connection->fd_ >= 0)
        watchServiceSocket(*device, connection->fd_);
    if (ssl && idevice_connection_enable_ssl(connection->connection_) != IDEVICE_E_SUCCESS)
        return device->present ? kAMDCryptoError : kAMDDeviceDisconnectedError;
    out = std::move(connection);
    return kAMDSuccess;
}

ServiceConnection::~ServiceConnection()
{
    SigpipeGuard noSigpipe;
    if (fd_ >= 0)
        forgetServiceSocket(device_->handle, fd_); // forgotten before closed: the number may be reused
    if (connection_)
        idevice_disconnect(connection_);
    if (idevice_)
        idevice_free(idevice_);
}

int32_t ServiceConnection::failure(bool timedOut) const
{
    // The tunnel closes as the device leaves, before its departure is reported: usbmuxd knows.
    if (!device_->present || (!timedOut && !listedByUsbmuxd(device_->udid)))
        return kAMDDeviceDisconnectedError;
    return timedOut ? kAMDTimeOutError : kAMDNotConnectedError;
}

int32_t ServiceConnection::send(const void *data, size_t size)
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

int32_t ServiceConnection::receive(void *data, size_t size)
{
    const auto limit = static_cast<unsigned int>(serviceReceiveLimit().count());
    char *at = static_cast<char *>(data);
    while (size > 0) {
        if (!device_->present)
            return kAMDDeviceDisconnectedError;
        const uint32_t chunk = size > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(size);
        uint32_t got = 0;
        const auto since = std::chrono::steady_clock::now();
        const idevice_error_t result = idevice_connection_receive_timeout(connection_, at, chunk, &got, limit);
        if (got == 0 && result != IDEVICE_E_SUCCESS) {
            // libimobiledevice 1.3.0 reports a timeout as an unknown error: tell them apart by time.
            const bool timedOut = result == IDEVICE_E_TIMEOUT ||
                                  std::chrono::steady_clock::now() - since >= serviceReceiveLimit() - std::chrono::milliseconds(50);
            return failure(timedOut);
        }
        if (got == 0)
            return failure(false);
        at += got;
        size -= got;
    }
    return kAMDSuccess;
}

int32_t ServiceConnection::sendPlist(plist_t message)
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

int32_t ServiceConnection::receivePlist(plist_t *message, uint32_t maxLength)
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
