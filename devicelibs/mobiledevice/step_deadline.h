// The receive limit of a step: a device that stops answering costs at most this long per step, then
// its connection is treated as gone.
//
// libimobiledevice waits 30 s for each reply and cannot be told otherwise, and one step may wait
// twice (a GetValue, then the StopSession sent while the connection is freed). So a watchdog thread
// shuts the connection down when a step passes the limit: the blocked receive returns at once, the
// step reports kAMDTimeOutError and closes the connection, and the next use connects again.
//
// The limit is 10 s. A working device answers a lockdown request within milliseconds, and the slowest
// step (StartSession with its TLS handshake) within a second even over a busy USB 2 hub. lockdownd
// itself closes a connection that has been idle for about 10 s, so a device silent for that long has
// given the connection up by its own rule. A shorter limit would gain little for a broken device and
// risk cutting a slow but working one (a loaded machine running sanitizer builds).
#pragma once

#include "device_registry.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace amd {

inline constexpr std::chrono::milliseconds kReceiveLimit{10000};

// kReceiveLimit, or the number of milliseconds in the environment variable KELM_AMD_RECEIVE_LIMIT_MS
// (read once; tests use it to try a silent device without waiting 10 s).
std::chrono::milliseconds receiveLimit();

// The watchdog thread behind every limit of this library. armWatchdog calls `expire` on the watchdog's
// thread once `limit` has passed, unless disarmWatchdog(id) came first; rearmWatchdog gives an armed
// entry `limit` again from now (false when it already expired). `expire` runs under the watchdog's
// own lock, so once disarmWatchdog has returned it is not running and never will: what it shuts down
// may be closed then. It must be short and take no lock of a device but its socketMutex. Any thread.
uint64_t armWatchdog(std::chrono::milliseconds limit, std::function<void()> expire);
bool rearmWatchdog(uint64_t id, std::chrono::milliseconds limit);
void disarmWatchdog(uint64_t id);

// Arms the limit for the step now running on `device` (device.mutex held) and clears its timedOut
// mark; the destructor disarms it. When the limit passes first, the watchdog marks the device
// timedOut and interrupts its connection (interruptConnection).
class StepDeadline {
public:
    explicit StepDeadline(const std::shared_ptr<Device> &device);
    ~StepDeadline();
    StepDeadline(const StepDeadline &) = delete;
    StepDeadline &operator=(const StepDeadline &) = delete;

private:
    uint64_t id_;
};

} // namespace amd
