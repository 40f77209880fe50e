// Opening, re-opening and session restart of a device's lockdown connection (live_lockdown.h).
#include "live_lockdown.h"

#include "amd_result_codes.h"
#include "connection_socket.h"
#include "device_step.h"
#include "mobiledevice.h"
#include "pair_record.h"
#include "step_deadline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <thread>

namespace amd {

namespace {

// How long the first session of an arrival waits for the version to be learnt (at most the step's
// receive limit). A working phone answers the whole exchange well within a second; a phone silent for
// longer is left to the session itself, whose receive limit then applies.
constexpr std::chrono::milliseconds kVersionWaitLimit{5000};

struct VersionProbe {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    idevice_t idevice = nullptr;
};

// libimobiledevice caps a session's TLS at 1.0 unless it knows the phone runs iOS 10 or later, and
// the one thing that tells it is its own handshake helper (QueryType, GetValue ProductVersion, then a
// session with the stored record), which records the version in the device object it was given.
// The steps connect without that helper (they must not pair as a side effect), so the first session
// of an arrival runs the helper once on a device object of its own and keeps that object for later
// connections. Only with a stored record: without one the helper would pair. Runs on a thread of its
// own so that a phone that does not answer costs the step at most kVersionWaitLimit; a probe given up
// frees its device object itself when it ends. Returns the versioned device object or nullptr.
idevice_t versionedDevice(const std::string &udid)
{
    auto probe = std::make_shared<VersionProbe>();
    std::thread([probe, udid] {
        SigpipeGuard quiet;
        idevice_t idevice = nullptr;
        if (idevice_new_with_options(&idevice, udid.c_str(), IDEVICE_LOOKUP_USBMUX) == IDEVICE_E_SUCCESS) {
            lockdownd_client_t client = nullptr;
            // Whatever the session's outcome, the version was read first (if the phone gave it).
            if (lockdownd_client_new_with_handshake(idevice, &client, kLockdownLabel) == LOCKDOWN_E_SUCCESS)
                lockdownd_client_free(client); // ends the trial session and says Goodbye
        }
        std::lock_guard lock(probe->mutex);
        if (probe->abandoned) {
            if (idevice)
                idevice_free(idevice);
            return;
        }
        probe->idevice = idevice;
        probe->finished = true;
        probe->done.notify_all();
    }).detach();
    std::unique_lock lock(probe->mutex);
    const auto limit = std::min<std::chrono::milliseconds>(kVersionWaitLimit, receiveLimit());
    if (!probe->done.wait_for(lock, limit, [&] { return probe->finished; })) {
        probe->abandoned = true;
        return nullptr;
    }
    return probe->idevice;
}

} // namespace

int32_t openLockdown(Device &device)
{
    idevice_t idevice = device.versioned;
    if (idevice == nullptr) {
        const idevice_error_t found =
            idevice_new_with_options(&idevice, device.udid.c_str(), IDEVICE_LOOKUP_USBMUX);
        if (found != IDEVICE_E_SUCCESS)
            return codeForIdeviceError(found);
    }
    lockdownd_client_t client = nullptr;
    const lockdownd_error_t opened = lockdownd_client_new(idevice, &client, kLockdownLabel); // no handshake
    if (opened != LOCKDOWN_E_SUCCESS) {
        if (idevice != device.versioned)
            idevice_free(idevice);
        return device.present ? codeForLockdownError(opened) : kAMDDeviceDisconnectedError;
    }
    device.idevice = idevice;
    device.lockdown = client;
    watchLockdownSocket(device, socketOfLockdown(client));
    return kAMDSuccess;
}

int32_t startSession(Device &device)
{
    std::string hostId;
    if (const int32_t record = readPairRecordHostId(device.udid, hostId); record != kAMDSuccess)
        return record;
    return startSession(device, hostId);
}

int32_t startSession(Device &device, const std::string &hostId)
{
    if (!device.versionLearnt) {
        device.versionLearnt = true;
        if (idevice_t versioned = versionedDevice(device.udid)) {
            // Move the connection onto the versioned object; nothing is running on it yet that a
            // new connection would lose (a session is being started).
            dropLockdown(device);
            device.versioned = versioned;
            if (const int32_t opened = openLockdown(device); opened != kAMDSuccess)
                return opened;
        }
    }
    char *sessionId = nullptr;
    int ssl = 0;
    device.sessionId.clear(); // a running session is stopped by the library first
    // libusbmuxd leaves the socket non-blocking, and libimobiledevice's TLS handshake then sleeps
    // 100 ms each time the device has not answered yet (at least once per handshake). Blocking
    // during the handshake lets it go on as soon as the answer is there; a departure still wakes it
    // (the socket is shut down).
    const int fd = socketOfLockdown(device.lockdown);
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const lockdownd_error_t started = lockdownd_start_session(device.lockdown, hostId.c_str(), &sessionId, &ssl);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags);
    if (started == LOCKDOWN_E_SUCCESS)
        device.sessionId = sessionId ? sessionId : "";
    std::free(sessionId);
    if (started == LOCKDOWN_E_SUCCESS && device.sessionId.empty())
        return kAMDMissingSessionIDError; // the device gave no id: later steps could not use it
    return lockdownOutcome(device, started);
}

int32_t liveLockdown(Device &device)
{
    if (device.lockdown != nullptr && !connectionLost(device))
        return kAMDSuccess;
    dropLockdown(device);
    if (const int32_t opened = openLockdown(device); opened != kAMDSuccess)
        return opened;
    if (!device.sessionWanted)
        return kAMDSuccess;
    const int32_t restarted = startSession(device);
    if (restarted != kAMDSuccess)
        dropLockdown(device);
    return restarted;
}

SigpipeGuard::SigpipeGuard()
{
    sigset_t pipe, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    blocked_ = sigismember(&old, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    if (!wasPending_) {
        // Takes the one our writes raised (if any) before the signal is unblocked again.
        const timespec now{0, 0};
        sigtimedwait(&pipe, nullptr, &now);
    }
    if (!blocked_)
        pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

} // namespace amd
