// The wait for the user's answer on the phone after a refused pairing (trust_wait.h).
#include "device/trust_wait.h"

#include "window/log_pane.h"
#include "device/device_functions.h"
#include "device/present_devices.h"
#include "device/result_codes.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Pairing is tried again this often while waiting: a locked phone sends nothing when it is
// unlocked, and "Don't Trust" is only heard in the answer to a pairing request. Every try carries the
// same identity (the device library makes one per plug), yet each is a request the phone answers
// while the user looks at its dialog, so not more often.
constexpr std::chrono::milliseconds kRetryEvery{3000};
// A restarted phone sends nothing when it is first unlocked either; a session request costs no new
// keys, so it is tried more often (the user waits for this one after unlocking).
constexpr std::chrono::milliseconds kUnlockRetryEvery{1000};
// How long the run loop sleeps when nobody waits (it wakes for every notification anyway).
constexpr std::chrono::milliseconds kIdleSleep{60000};

std::atomic<long long> gLimitMs{120000};

struct TrustWait {
    uint32_t handle;
    Clock::time_point deadline;
    Clock::time_point nextRetry;
    void (*onTrusted)(uint32_t);
    // A phone restarted and not unlocked since: the session is retried, not the pairing.
    bool forUnlock = false;
};

// Device thread only, like every function here.
std::vector<TrustWait> gWaits;

void Log(const std::string &message) { AppendLog(LogSourceTag, message); }

std::vector<TrustWait>::iterator Find(uint32_t handle)
{
    return std::find_if(gWaits.begin(), gWaits.end(), [&](const TrustWait &w) { return w.handle == handle; });
}

// Ends the wait of handle and runs its continuation: the device is paired now.
void Trusted(uint32_t handle)
{
    auto at = Find(handle);
    if (at == gWaits.end())
        return;
    void (*onTrusted)(uint32_t) = at->onTrusted;
    gWaits.erase(at);
    onTrusted(handle);
}

// One more pairing request; true when the wait is over (trusted, or denied with its line).
bool Retry(TrustWait &wait)
{
    const int32_t result =
        wait.forUnlock ? MobileDevice::AMDeviceStartSession(wait.handle) : MobileDevice::AMDevicePair(wait.handle);
    if (result == kAMDSuccess) {
        Trusted(wait.handle);
        return true;
    }
    if (result == kAMDUserDeniedPairingError && !wait.forUnlock) {
        SetPresentDeviceWaitingForTrust(wait.handle, false);
        gWaits.erase(Find(wait.handle));
        Log("手机上选择了“不信任”,停止配对");
        return true;
    }
    wait.nextRetry = Clock::now() + (wait.forUnlock ? kUnlockRetryEvery : kRetryEvery);
    return false;
}

} // namespace

bool BeginTrustWait(uint32_t handle, int32_t pairResult, void (*onTrusted)(uint32_t handle))
{
    if (pairResult == kAMDPasswordProtectedError)
        Log("手机已锁屏,请解锁手机并在手机上点击“信任”,配对会自动继续");
    else if (pairResult == kAMDPairingDialogResponsePendingError)
        Log("请在手机上点击“信任”,配对会自动继续");
    else
        return false;
    const auto now = Clock::now();
    const TrustWait wait{handle, now + std::chrono::milliseconds(gLimitMs.load()), now + kRetryEvery, onTrusted};
    if (auto at = Find(handle); at != gWaits.end())
        *at = wait;
    else
        gWaits.push_back(wait);
    return true;
}

bool BeginUnlockWait(uint32_t handle, void (*onSession)(uint32_t handle))
{
    Log("手机重启后尚未解锁,请解锁手机,读取会自动继续");
    const auto now = Clock::now();
    const TrustWait wait{handle, now + std::chrono::milliseconds(gLimitMs.load()), now + kUnlockRetryEvery, onSession,
                         true};
    if (auto at = Find(handle); at != gWaits.end())
        *at = wait;
    else
        gWaits.push_back(wait);
    return true;
}

void OnTrustWaitPaired(uint32_t handle)
{
    if (auto at = Find(handle); at == gWaits.end() || at->forUnlock)
        return;
    // usbmuxd paired the device with its own record: confirm it as the arrival does.
    if (MobileDevice::AMDeviceValidatePairing(handle) == kAMDSuccess) {
        Trusted(handle);
        return;
    }
    if (auto at = Find(handle); at != gWaits.end())
        Retry(*at);
}

void OnTrustWaitDeparture(uint32_t handle)
{
    auto at = Find(handle);
    if (at == gWaits.end())
        return;
    const bool forUnlock = at->forUnlock;
    gWaits.erase(at);
    Log(forUnlock ? "设备已断开,停止等待解锁" : "设备已断开,停止等待信任");
}

void TrustWaitTick()
{
    const auto now = Clock::now();
    // Each pass handles one due wait and starts over: a continuation may read the device for a
    // while, and a retry may end waits, so no iterator is kept across calls out.
    for (bool again = true; again;) {
        again = false;
        for (TrustWait &wait : gWaits) {
            if (now >= wait.deadline) {
                const uint32_t handle = wait.handle;
                const bool forUnlock = wait.forUnlock;
                gWaits.erase(Find(handle));
                SetPresentDeviceWaitingForTrust(handle, false);
                Log(forUnlock ? "等待手机解锁超时,停止读取" : "等待手机信任超时,停止配对");
                again = true;
                break;
            }
            if (now >= wait.nextRetry) {
                again = Retry(wait);
                if (again)
                    break;
            }
        }
    }
}

std::chrono::milliseconds TrustWaitSleep()
{
    if (gWaits.empty())
        return kIdleSleep;
    auto next = Clock::time_point::max();
    for (const TrustWait &wait : gWaits)
        next = std::min({next, wait.deadline, wait.nextRetry});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    return std::max(left, std::chrono::milliseconds(10));
}

void SetTrustWaitLimit(std::chrono::milliseconds limit) { gLimitMs.store(limit.count()); }
