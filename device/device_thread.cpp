// The device thread from its start to the run loop.
#include "device/device_thread.h"

#include "window/log_pane.h"
#include "device/callback_thunk.h"
#include "device/connection_lifecycle.h"
#include "device/device_functions.h"
#include "device/result_codes.h"
#include "device/trust_wait.h"

#include "platform/ui/application.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

std::atomic<void (*)()> gStarter{nullptr};

// The running device thread. Never destroyed: a thread that could not be stopped is left running
// while the process exits, and must not find its own record freed.
struct DeviceThreadState {
    std::thread *thread = nullptr; // window thread only
    std::atomic<CFRunLoopRef> loop{nullptr};
    std::atomic<bool> stopRequested{false};
    // Whether the loop takes queued functions (RunOnDeviceThread); guarded by postMutex so that
    // nothing is queued once the loop has returned for good.
    std::mutex postMutex;
    bool looping = false;
    std::mutex mutex;
    std::condition_variable endedSignal;
    bool ended = false;
};

DeviceThreadState &State()
{
    static auto *state = new DeviceThreadState;
    return *state;
}

// The routines the thunks call: one pointer argument each.
void ArrivalRoutine(void *record) { OnDeviceNotification(static_cast<const DeviceNotificationRecord *>(record)); }
void IgnoredNotification(void *) {}

DeviceCallback ThunkFor(void (*routine)(void *))
{
    return reinterpret_cast<DeviceCallback>(MakeCallbackThunk(reinterpret_cast<std::uintptr_t>(routine), 1));
}

void Log(const std::string &message) { AppendLog(LogSourceTag, message); }

// The library's run loop, as CFRunLoopRun runs it, except that it also returns after each
// notification and after a sleep chosen by the trust wait, so its retries and time limit are kept
// between notifications. Returns when the run loop is stopped.
void RunDeviceLoop()
{
    enum { kStopped = 2, kTimedOut = 3, kHandledSource = 4 };
    const CFStringRef mode = CoreFoundation::CFStringMakeConstantString("kCFRunLoopDefaultMode");
    for (;;) {
        const double seconds = static_cast<double>(TrustWaitSleep().count()) / 1000.0;
        const int32_t why = CoreFoundation::CFRunLoopRunInMode(mode, seconds, 1);
        if (why == kTimedOut || why == kHandledSource) {
            TrustWaitTick();
            continue;
        }
        if (why != kStopped)
            CoreFoundation::CFRunLoopRun(); // a library without the bounded run: no trust wait ticks
        return;
    }
}

} // namespace

void DeviceThreadMain(void *)
{
    uint32_t subscription = 0;
    const DeviceCallback arrival = ThunkFor(ArrivalRoutine);
    if (!arrival) {
        Log("获取回调指针错误,请重新打开软件");
        return;
    }
    if (const int32_t result = MobileDevice::AMDeviceNotificationSubscribe(arrival, 0, 1, 0, &subscription);
        result < 0) {
        Log(AmdErrorName(result));
        return;
    }
    // A failed thunk here is passed on as 0: nothing depends on these four.
    const DeviceCallback restore[4] = {ThunkFor(IgnoredNotification), ThunkFor(IgnoredNotification),
                                       ThunkFor(IgnoredNotification), ThunkFor(IgnoredNotification)};
    if (const int32_t result = MobileDevice::AMRestoreRegisterForDeviceNotifications(
            restore[0], restore[1], restore[2], restore[3], 0, &subscription);
        result < 0) {
        Log(AmdErrorName(result));
        return;
    }
    // The loop is made known before it runs; a stop asked for before that is passed on here (the
    // loop keeps a stop that comes before its run).
    DeviceThreadState &state = State();
    const CFRunLoopRef loop = CoreFoundation::CFRunLoopGetCurrent();
    state.loop.store(loop);
    if (state.stopRequested.load())
        CoreFoundation::CFRunLoopStop(loop);
    {
        std::lock_guard lock(state.postMutex);
        state.looping = true;
    }
    RunDeviceLoop();
    {
        std::lock_guard lock(state.postMutex);
        state.looping = false;
    }
    Log("完成指针获取");
}

void StartDeviceThread()
{
    if (auto starter = gStarter.load()) {
        starter();
        return;
    }
    DeviceThreadState &state = State();
    if (state.thread)
        return;
    // A thread the system cannot create (no memory for its stack, too many threads) leaves the program
    // without device support for this run, like any other failure of the thread's set-up: it is
    // reported, and the window goes on.
    try {
        state.thread = new std::thread([&state] {
            DeviceThreadMain(nullptr);
            std::lock_guard lock(state.mutex);
            state.ended = true;
            state.endedSignal.notify_all();
        });
    } catch (const std::system_error &) {
        Log(DeviceThreadNotCreatedLogLine);
    }
}

bool StopDeviceThread(std::chrono::milliseconds limit)
{
    DeviceThreadState &state = State();
    if (!state.thread)
        return true;
    state.stopRequested.store(true);
    if (const CFRunLoopRef loop = state.loop.load())
        CoreFoundation::CFRunLoopStop(loop);
    // The device thread waits for the window thread at every log line and list update, so the wait
    // handles window events in short slices instead of blocking.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::unique_lock lock(state.mutex);
            if (state.endedSignal.wait_for(lock, std::chrono::milliseconds(5), [&] { return state.ended; }))
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        platform::ui::Application::processEvents();
    }
    state.thread->join();
    delete state.thread;
    state.thread = nullptr;
    return true;
}

bool RunOnDeviceThread(void (*function)(void *context), void *context)
{
    DeviceThreadState &state = State();
    std::lock_guard lock(state.postMutex);
    const CFRunLoopRef loop = state.loop.load();
    if (!state.looping || !loop || state.stopRequested.load())
        return false;
    return CoreFoundation::CFRunLoopPerformFunction(loop, function, context);
}

void SetDeviceThreadStarter(void (*starter)()) { gStarter.store(starter); }
