// The lockdown connection of a device as the steps see it: always live. A real device closes an
// idle lockdown connection after about ten seconds, so a step first checks the connection and, when
// the device has closed it, opens a new one and restarts the session if one was running; a step
// that finds the connection closed in the middle of its request is run once more on a new one.
#pragma once

#include "device_registry.h"

#include <libimobiledevice/lockdown.h>

#include <array>
#include <cstdint>
#include <string>

namespace amd {

// The label every lockdown request of ours carries.
inline constexpr const char *kLockdownLabel = "KelmTools";

// Opens the lockdown connection of device (usbmuxd Connect to lockdown, no request sent). 0, or
// kAMDDeviceDisconnectedError when usbmuxd no longer lists the device, kAMDMuxError when usbmuxd
// refuses the connection. device.mutex held.
int32_t openLockdown(Device &device);

// Starts a session on the open connection with the HostID of the stored pair record (the device
// may switch the connection to TLS). 0, or the codes of AMDeviceStartSession. device.mutex held.
int32_t startSession(Device &device);
// The same with the record's HostID already read (readPairRecordHostId).
int32_t startSession(Device &device, const std::string &hostId);

// Makes device.lockdown usable for a request: re-opens a connection the device has closed and
// restarts the session when one was wanted. 0, or the code of the step that failed (the device is
// then left without a connection and the next step tries again). device.mutex held; the caller
// has checked device.connectWanted. This is the one place a connection is re-opened, so limits on
// the device's replies belong here too.
int32_t liveLockdown(Device &device);

// Whether a session's failed start means the phone stopped trusting this computer: StartSession
// was accepted and the phone then ended the TLS handshake (started is LOCKDOWN_E_SSL_ERROR, which
// libimobiledevice returns only after an accepted StartSession), although the session offered TLS
// 1.2 with the stored record (the phone's version was learnt and is 10 or later; below that, or
// unknown, libimobiledevice offers 1.0, which a current phone refuses for a reason of its own), the
// phone is still attached, and nothing of ours cut the handshake short (a receive limit, another
// caller). iOS 17.2 and later refuse a host whose trust was removed this way; usbmuxd, too, takes an
// SSL error here for a record the phone no longer accepts.
bool trustRemovedAtHandshake(lockdownd_error_t started, int versionMajor, bool stillAttached, bool cutShort);

// Reads ProductVersion with one GetValue on the open connection (no session needed) and parses
// "major.minor[.patch]" into version; found is false when the phone did not give it. 0, or the code
// of a broken connection (which is dropped, as any step's). device.mutex held.
int32_t readProductVersion(Device &device, std::array<int, 3> &version, bool &found);

// Blocks SIGPIPE on the calling thread for its lifetime and discards one raised meanwhile:
// libimobiledevice writes TLS records with plain send(), and a device that closed its end must not
// end the program.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

private:
    bool wasPending_ = false;
    bool blocked_ = false;
};

} // namespace amd
