// Opening, re-opening and session restart of a device's lockdown connection (live_lockdown.h).
#include "live_lockdown.h"

#include "amd_result_codes.h"
#include "connection_socket.h"
#include "device_step.h"
#include "mobiledevice.h"
#include "pair_record.h"
#include "step_deadline.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>

namespace amd {

namespace {

// libimobiledevice caps a session's TLS at 1.0 unless its device object records iOS 10 or later
// (connection_socket.h), and the one thing of its own that records it is its handshake helper, which
// pairs with a fresh identity when usbmuxd cannot hand over the record at that moment, and sends
// ValidatePair when the version cannot be read. So the library reads ProductVersion itself with one
// GetValue on the open connection (no session needed: libimobiledevice's helper asks the same before
// its session), and records it in every device object it connects on. A read that fails (or a
// phone that does not answer within the step's limit) is tried again before the next session.
int32_t learnVersion(Device &device)
{
    std::array<int, 3> version{};
    bool found = false;
    if (const int32_t read = readProductVersion(device, version, found); read != kAMDSuccess || !found)
        return read;
    device.versionLearnt = true;
    device.version = version;
    setDeviceVersion(device.idevice, version[0], version[1], version[2]);
    return kAMDSuccess;
}

} // namespace

int32_t openLockdown(Device &device)
{
    idevice_t idevice = nullptr;
    const idevice_error_t found = idevice_new_with_options(&idevice, device.udid.c_str(), IDEVICE_LOOKUP_USBMUX);
    if (found != IDEVICE_E_SUCCESS)
        return codeForIdeviceError(found);
    if (device.versionLearnt)
        setDeviceVersion(idevice, device.version[0], device.version[1], device.version[2]);
    lockdownd_client_t client = nullptr;
    const lockdownd_error_t opened = lockdownd_client_new(idevice, &client, kLockdownLabel); // no handshake
    if (opened != LOCKDOWN_E_SUCCESS) {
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
        if (const int32_t learnt = learnVersion(device); learnt != kAMDSuccess)
            return learnt; // the connection broke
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
    if (started == LOCKDOWN_E_SSL_ERROR && // (only then is usbmuxd asked)
        trustRemovedAtHandshake(started, device.versionLearnt ? device.version[0] : 0,
                                device.present && listedByUsbmuxd(device.udid), device.timedOut || device.interrupted)) {
        // Reported as the refusal of older systems, so the caller pairs again; the connection is
        // unusable.
        interruptConnection(device);
        dropLockdown(device);
        return kAMDInvalidHostIDError;
    }
    return lockdownOutcome(device, started);
}

bool trustRemovedAtHandshake(lockdownd_error_t started, int versionMajor, bool stillAttached, bool cutShort)
{
    return started == LOCKDOWN_E_SSL_ERROR && versionMajor >= 10 && stillAttached && !cutShort;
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
