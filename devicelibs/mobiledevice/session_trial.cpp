// kelm_device_try_session: the trial session of the connection check (session_trial.h).
#include "session_trial.h"

#include "amd_result_codes.h"
#include "connection_socket.h"
#include "device_step.h"
#include "live_lockdown.h"
#include "pair_record.h"

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>

using namespace amd;

namespace {

// libimobiledevice 1.3.0 offers TLS 1.0 only to a device whose version it has not learnt through its
// own handshake helper, and that helper pairs when it cannot read the record: so we read the version
// ourselves and set it where the helper would (connection_socket.h). The major version, 0 when the
// text holds none.
int setVersionOf(idevice_t device, const std::string &productVersion)
{
    unsigned major = 0, minor = 0, patch = 0;
    if (std::sscanf(productVersion.c_str(), "%u.%u.%u", &major, &minor, &patch) < 1)
        return 0;
    setDeviceVersion(device, static_cast<int>(major & 0xFF), static_cast<int>(minor & 0xFF),
                     static_cast<int>(patch & 0xFF));
    return static_cast<int>(major & 0xFF);
}

// Shuts the lockdown connection down when the limit passes, so a silent device costs the caller the
// limit and not libimobiledevice's 30 s per reply. The blocked call then returns with an error that
// the caller reports as kAMDTimeOutError.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, limit, [this] { return finished_; })) {
                  expired_ = true;
                  if (fd_ >= 0)
                      ::shutdown(fd_, SHUT_RDWR);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // The connection to cut; -1 when there is none (any more).
    void watch(int fd)
    {
        std::lock_guard lock(mutex_);
        fd_ = fd;
        if (expired_ && fd_ >= 0)
            ::shutdown(fd_, SHUT_RDWR);
    }
    bool expired()
    {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    bool expired_ = false;
    int fd_ = -1;
    std::thread thread_;
};

std::string productVersionOf(lockdownd_client_t client)
{
    plist_t value = nullptr;
    std::string text;
    if (lockdownd_get_value(client, nullptr, "ProductVersion", &value) == LOCKDOWN_E_SUCCESS && value &&
        plist_get_node_type(value) == PLIST_STRING) {
        // Not plist_get_string_val: it asserts on a string holding a NUL, which a device may send.
        uint64_t length = 0;
        const char *version = plist_get_string_ptr(value, &length);
        if (version)
            text.assign(version, std::strlen(version) < length ? std::strlen(version) : length);
    }
    plist_free(value);
    return text;
}

int32_t trySession(const std::string &udid, std::chrono::milliseconds limit, std::string &productVersion)
{
    SigpipeGuard quiet;
    Watchdog watchdog(limit);
    idevice_t device = nullptr;
    if (const idevice_error_t found = idevice_new_with_options(&device, udid.c_str(), IDEVICE_LOOKUP_USBMUX);
        found != IDEVICE_E_SUCCESS)
        return found == IDEVICE_E_NO_DEVICE ? kAMDMuxConnectError : codeForIdeviceError(found);
    lockdownd_client_t client = nullptr;
    const lockdownd_error_t opened = lockdownd_client_new(device, &client, kLockdownLabel); // no handshake
    if (opened != LOCKDOWN_E_SUCCESS) {
        idevice_free(device);
        return watchdog.expired() ? kAMDTimeOutError : codeForLockdownError(opened);
    }
    const int fd = socketOfLockdown(client);
    watchdog.watch(fd);
    productVersion = productVersionOf(client);
    const int major = setVersionOf(device, productVersion);

    std::string hostId;
    int32_t result = readPairRecordHostId(udid, hostId);
    if (result == kAMDSuccess && !watchdog.expired()) {
        // libusbmuxd leaves the socket non-blocking and the TLS handshake then sleeps 100 ms per
        // unanswered read; blocking lets it go on as soon as the device answers (the watchdog still
        // ends it).
        const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        char *sessionId = nullptr;
        int ssl = 0;
        const lockdownd_error_t started = lockdownd_start_session(client, hostId.c_str(), &sessionId, &ssl);
        if (started == LOCKDOWN_E_SUCCESS && sessionId)
            lockdownd_stop_session(client, sessionId);
        std::free(sessionId);
        result = codeForLockdownError(started);
        if (started == LOCKDOWN_E_SSL_ERROR) {
            // Trust removed only on the same evidence as a session of the device steps
            // (trustRemovedAtHandshake); any other TLS failure (a version the phone refuses, a
            // connection that broke) is a failed session and no more.
            const bool attached = listedByUsbmuxd(udid);
            if (!trustRemovedAtHandshake(started, major, attached, watchdog.expired()))
                result = attached ? kAMDReceiveMessageError : kAMDMuxConnectError;
        }
    }
    if (watchdog.expired())
        result = kAMDTimeOutError;
    watchdog.watch(-1);
    lockdownd_client_free(client);
    idevice_free(device);
    return result;
}

} // namespace

extern "C" {

KELM_AMD_EXPORT int32_t kelm_device_try_session(const char *udid, uint32_t limitMs, char *productVersion,
                                                uint32_t versionSize)
{
    if (udid == nullptr || *udid == '\0' || productVersion == nullptr || versionSize == 0)
        return kAMDInvalidArgumentError;
    productVersion[0] = '\0';
    std::string version;
    const int32_t result = trySession(udid, std::chrono::milliseconds(limitMs), version);
    const size_t length = std::min<size_t>(version.size(), versionSize - 1);
    std::memcpy(productVersion, version.data(), length);
    productVersion[length] = '\0';
    return result;
}

} // extern "C"
