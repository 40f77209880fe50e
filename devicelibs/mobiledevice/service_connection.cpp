// ServiceWatch: a service connection's receive limit (through the step watchdog's thread) and its
// registration with the device for the departure shutdown.
#include "service_connection.h"

#include "connection_socket.h"
#include "step_deadline.h"

#include <sys/socket.h>

namespace amd {

ServiceWatch::ServiceWatch(std::shared_ptr<Device> device, idevice_connection_t connection, ServiceScope scope)
    : ServiceWatch(std::move(device), connection, scope, receiveLimit())
{
}

ServiceWatch::ServiceWatch(std::shared_ptr<Device> device, idevice_connection_t connection, ServiceScope scope,
                           std::chrono::milliseconds limit)
    : device_(std::move(device)), fd_(socketOf(connection)), scope_(scope), limit_(limit)
{
    if (fd_ >= 0 && device_)
        watchServiceSocket(*device_, fd_, scope_ == ServiceScope::Step);
}

ServiceWatch::~ServiceWatch()
{
    if (fd_ >= 0 && device_)
        forgetServiceSocket(*device_, fd_);
}

ServiceWatch::Exchange::Exchange(ServiceWatch &watch) : watch_(watch)
{
    if (watch_.fd_ < 0)
        return;
    // The descriptor stays open while the exchange is armed (the watch, and so the client, outlive
    // it), and the watchdog runs this under its own lock, which disarming takes.
    id_ = armWatchdog(watch_.limit_, [fd = watch_.fd_, state = watch_.state_] {
        state->timedOut = true;
        ::shutdown(fd, SHUT_RDWR);
    });
}

ServiceWatch::Exchange::~Exchange()
{
    if (id_ != 0)
        disarmWatchdog(id_);
}

void ServiceWatch::Exchange::progress()
{
    if (id_ != 0)
        rearmWatchdog(id_, watch_.limit_);
}

} // namespace amd
