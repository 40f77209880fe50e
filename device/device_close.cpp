// Ending the devices' sessions off the window thread when the main window closes (device_close.h).
#include "device/device_close.h"

#include "window/log_pane.h"
#include "device/device_functions.h"
#include "device/result_codes.h"

#include "platform/ui/application.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

// How many closes run now. Never destroyed: a close still waiting for its device when the process
// ends must find it intact.
struct CloseState {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

CloseState &State()
{
    static auto *state = new CloseState;
    return *state;
}

void CloseDevices(const std::vector<uint32_t> &handles)
{
    for (const uint32_t handle : handles) {
        const int32_t stopped = MobileDevice::AMDeviceStopSession(handle);
        AppendLog("AMDeviceStopSession", "关闭会话结果>>" + AmdErrorName(static_cast<int64_t>(stopped)));
        const int32_t disconnected = MobileDevice::AMDeviceDisconnect(handle);
        AppendLog("AMDeviceDisconnect", "关闭连接结果>>" + AmdErrorName(static_cast<int64_t>(disconnected)));
    }
}

} // namespace

void BeginClosingDevices(const std::vector<uint32_t> &handles)
{
    CloseState &state = State();
    {
        std::lock_guard lock(state.mutex);
        ++state.running;
    }
    const auto finished = [&state] {
        std::lock_guard lock(state.mutex);
        --state.running;
        state.ended.notify_all();
    };
    try {
        std::thread([handles, finished] {
            CloseDevices(handles);
            finished();
        }).detach();
    } catch (const std::system_error &) {
        CloseDevices(handles);
        finished();
    }
}

bool WaitForDevicesClosed(std::chrono::steady_clock::time_point deadline)
{
    CloseState &state = State();
    for (;;) {
        {
            std::unique_lock lock(state.mutex);
            if (state.ended.wait_for(lock, std::chrono::milliseconds(5), [&] { return state.running == 0; }))
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        platform::ui::Application::processEvents();
    }
}
