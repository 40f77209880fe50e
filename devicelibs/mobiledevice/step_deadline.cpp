// The watchdog: one thread, started with the first step, that interrupts the connection of a step
// past its receive limit, and shuts down a service connection past its own (service_connection.h).
#include "step_deadline.h"

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace amd {

namespace {

using Clock = std::chrono::steady_clock;

struct Armed {
    Clock::time_point deadline;
    std::function<void()> expire;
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
        // Limits differ (a service may state a longer one), so the earliest is searched for; there
        // is one entry per step or exchange running now, a handful at most.
        auto earliest = w.armed.begin();
        for (auto it = w.armed.begin(); it != w.armed.end(); ++it)
            if (it->second.deadline < earliest->second.deadline)
                earliest = it;
        // A copy: the entry may be erased while the lock is released in the wait.
        const Clock::time_point deadline = earliest->second.deadline;
        if (Clock::now() < deadline) {
            w.wake.wait_until(lock, deadline);
            continue;
        }
        // Run under the lock: the step or exchange cannot end (and its connection be closed, its
        // descriptor reused) between the check and the shutdown.
        const std::function<void()> expire = std::move(earliest->second.expire);
        w.armed.erase(earliest);
        expire();
    }
}

} // namespace

uint64_t armWatchdog(std::chrono::milliseconds limit, std::function<void()> expire)
{
    Watchdog &w = watchdog();
    std::lock_guard lock(w.mutex);
    if (!w.started) {
        std::thread(watch, std::ref(w)).detach();
        w.started = true;
    }
    const uint64_t id = ++w.lastId;
    w.armed.emplace(id, Armed{Clock::now() + limit, std::move(expire)});
    w.wake.notify_all(); // the new deadline may be the earliest
    return id;
}

bool rearmWatchdog(uint64_t id, std::chrono::milliseconds limit)
{
    Watchdog &w = watchdog();
    std::lock_guard lock(w.mutex);
    auto it = w.armed.find(id);
    if (it == w.armed.end())
        return false;
    it->second.deadline = Clock::now() + limit; // later than before: the watchdog needs no wake
    return true;
}

void disarmWatchdog(uint64_t id)
{
    Watchdog &w = watchdog();
    std::lock_guard lock(w.mutex);
    w.armed.erase(id);
}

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
    id_ = armWatchdog(receiveLimit(), [weak = std::weak_ptr<Device>(device)] {
        if (std::shared_ptr<Device> d = weak.lock()) {
            d->timedOut = true;
            interruptConnection(*d);
        }
    });
}

StepDeadline::~StepDeadline() { disarmWatchdog(id_); }

} // namespace amd
