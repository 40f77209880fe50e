// The receive limit and the departure shutdown of a service connection (diagnostics_relay, AFC,
// installation_proxy, house_arrest, mobilebackup2, notification_proxy, springboard services, ...).
// Every service connection this library opens is put under a ServiceWatch as soon as its client
// exists, so a silent phone ends a call in seconds, not in libimobiledevice's 30 s per receive (or
// never, for its receives without a limit), and a phone that leaves wakes every blocked call at once.
//
// Use, for a service client `client` opened on the device of `handle`:
//
//     std::shared_ptr<Device> device = findDevice(handle);       // kept alive by the caller
//     SigpipeGuard quiet;                                         // live_lockdown.h: writes to a
//                                                                 // closed socket must not kill us
//     ServiceWatch watch(device, connectionOfService(client),     // connection_socket.h
//                        ServiceScope::Job);                      // or ServiceScope::Step
//     if (!watch.watching()) ... the socket was not found: free the client, kAMDMuxConnectError
//     {
//         ServiceWatch::Exchange exchange(watch);                 // one request and its reply
//         ... send, receive ...
//         exchange.progress();                                    // bytes came: the limit starts
//                                                                 // again (long transfers)
//     }
//     if (watch.timedOut()) ... kAMDTimeOutError
//     // the watch ends (its scope) before the client is freed
//
// - The limit is receiveLimit() (10 s; step_deadline.h) unless the constructor is given one: a
//   service with a known long wait states its own (a backup waiting for the passcode on the phone).
//   It counts only while an Exchange is alive: an idle service between jobs is never cut.
// - When an Exchange passes its limit with no progress(), the socket is shut down (never closed):
//   the blocked call fails at once, timedOut() is true, and the connection is useless from then on
//   (free the client; open a new one for the next job).
// - The device's departure shuts the socket down too, whatever the scope (Device::present is false
//   then).
// - ServiceScope::Step: the connection lives inside a step that holds the device's lock (runStep,
//   device_step.h), so the step's own receive limit and another caller's cut-short (which end the
//   step) shut it down as well. ServiceScope::Job: long work on a connection of its own, without the
//   device's lock (installs, exports, backups): nothing but its limit and the departure ends it; the
//   200 ms cut-short of the steps never does.
// - A ServiceWatch is used by one thread; timedOut() may be read from any.
#pragma once

#include "device_registry.h"

#include <libimobiledevice/libimobiledevice.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace amd {

enum class ServiceScope { Step, Job };

class ServiceWatch {
public:
    // Registers the socket of `connection` with `device` (shut down at once when the device has
    // already left). A null connection or one without a socket gives watching() false.
    ServiceWatch(std::shared_ptr<Device> device, idevice_connection_t connection, ServiceScope scope);
    ServiceWatch(std::shared_ptr<Device> device, idevice_connection_t connection, ServiceScope scope,
                 std::chrono::milliseconds limit);
    ~ServiceWatch();
    ServiceWatch(const ServiceWatch &) = delete;
    ServiceWatch &operator=(const ServiceWatch &) = delete;

    bool watching() const { return fd_ >= 0; }
    // True once an exchange passed the limit (the socket is shut down).
    bool timedOut() const { return state_->timedOut.load(); }
    std::chrono::milliseconds limit() const { return limit_; }

    // Arms the limit for its lifetime. One at a time per watch.
    class Exchange {
    public:
        explicit Exchange(ServiceWatch &watch);
        ~Exchange();
        Exchange(const Exchange &) = delete;
        Exchange &operator=(const Exchange &) = delete;
        // Some bytes arrived: the whole limit is given again from now.
        void progress();

    private:
        ServiceWatch &watch_;
        uint64_t id_ = 0;
    };

private:
    struct State {
        std::atomic<bool> timedOut{false};
    };
    std::shared_ptr<Device> device_;
    int fd_ = -1;
    ServiceScope scope_;
    std::chrono::milliseconds limit_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace amd
