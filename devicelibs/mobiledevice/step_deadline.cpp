// The step watchdog: one thread, started with the first step, that interrupts the connection of a
// step past its receive limit.
#include "step_deadline.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace amd {

namespace {

using Clock = std::chrono::steady_clock;

struct Armed {
    std::weak_ptr<Device> device;
    Clock::time_point deadline;
};

// Never destroyed, and its thread never ends: a step may still run while the process exits.
struct Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    std::map<uint64_t, Armed> armed;
    uint64_t lastId = 0;
    bool started = false;
};

Watchdog &watchdog()
{
    static auto *w = new Watchdog;
    return *w;
}

void watch(Watchdog &w)
{
    std::unique_lock lock(w.mutex);
    for (;;) {
        if (w.armed.empty()) {
            w.wake.wait(lock);
            continue;
        }
        // Every step gets the same limit and ids grow with the time of arming: the first is the earliest.
        const auto earliest = w.armed.begin();
        // A copy: the entry may be erased while the lock is released in the wait.
        const Clock::time_point deadline = earliest->second.deadline;
        if (Clock::now() < deadline) {
            w.wake.wait_until(lock, deadline);
            continue;
        }
        // Done under the lock: the step cannot end (and another start on the same connection) between
        // the check and the interruption.
        if (std::shared_ptr<Device> device = earliest->second.device.lock()) {
            device->timedOut = true;
            interruptConnection(*device);
        }
        w.armed.erase(earliest);
    }
}

} // namespace

std::chrono::milliseconds receiveLimit()
{
    static const std::chrono::milliseconds limit = [] {
        const char *text = std::getenv("KELM_AMD_RECEIVE_LIMIT_MS");
        const long ms = text ? std::strtol(text, nullptr, 10) : 0;
        return ms > 0 ? std::chrono::milliseconds(ms) : kReceiveLimit;
    }();
    return limit;
}

StepDeadline::StepDeadline(const std::shared_ptr<Device> &device)
{
    device->timedOut = false;
    device->interrupted = false;
    Watchdog &w = watchdog();
    std::lock_guard lock(w.mutex);
    if (!w.started) {
        std::thread(watch, std::ref(w)).detach();
        w.started = true;
    }
    id_ = ++w.lastId;
    w.armed.emplace(id_, Armed{device, Clock::now() + receiveLimit()});
    // A new deadline is never earlier than one already armed, which the watchdog already waits for:
    // it needs waking only when it had none.
    if (w.armed.size() == 1)
        w.wake.notify_all();
}

StepDeadline::~StepDeadline()
{
    Watchdog &w = watchdog();
    std::lock_guard lock(w.mutex);
    w.armed.erase(id_);
}

} // namespace amd
