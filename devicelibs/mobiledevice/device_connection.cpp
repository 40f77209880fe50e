// Connection steps: connect, validate pairing, pair, start and stop a session, disconnect. Each is
// one separate step on the device's lockdown connection; nothing is chained behind the caller's
// back.
//
// Result codes, beyond those every step can give (mobiledevice.h):
//   AMDeviceConnect         0 also when already connected (nothing is done); kAMDDeviceDisconnectedError
//                           when usbmuxd no longer lists the device; kAMDMuxError when usbmuxd
//                           refuses the connection to lockdown (port 62078). From then on every step
//                           re-opens the connection when the device has closed it (live_lockdown.h).
//   AMDeviceValidatePairing checks the pairing as current devices allow (they refuse ValidatePair
//                           since iOS 11): a stored record, confirmed by a trial session started and
//                           stopped with it. kAMDMissingPairRecordError (usbmuxd holds no record for
//                           the device), kAMDMuxError (usbmuxd unreachable), kAMDInvalidHostIDError
//                           (the device no longer accepts the record), other device errors through
//                           the table. A trial refused for any other reason (say SessionInactive)
//                           still counts as a good pairing: the device knows the host, and
//                           AMDeviceStartSession reports the refusal. A session that was running is
//                           ended by the trial.
//   AMDevicePair            keeps one host identity: with a stored record, pairs again with its
//                           certificates and HostID (and usbmuxd's SystemBUID) and leaves the record
//                           as it is; only without one does libimobiledevice make a new identity and
//                           save it. kAMDPasswordProtectedError, kAMDPairingDialogResponsePendingError,
//                           kAMDUserDeniedPairingError, kAMDCryptoError (unusable device key), ...
//   AMDeviceStartSession    kAMDMissingPairRecordError / kAMDInvalidPairRecordError / kAMDMuxError
//                           (the HostID could not be read), kAMDInvalidHostIDError (also for a
//                           session the phone accepted and then ended in the TLS handshake, as a phone
//                           whose trust in this computer was removed does from iOS 17.2 on),
//                           kAMDReceiveMessageError (no usable reply). A session already running is
//                           stopped first and a new one started (libimobiledevice's own behaviour).
//   AMDeviceStopSession     kAMDSessionInactiveError when no session is running (nothing is sent);
//                           the session counts as ended whatever the device answers; 0 without a
//                           request when the device has closed the connection (and so the session)
//   AMDeviceDisconnect      0 for every known handle, also a departed or unconnected one: frees the
//                           AFC connection, ends the session (StopSession) and closes the lockdown
//                           connection, whatever is open. A step of another thread stuck on the
//                           device is cut short first (device_step.h); kAMDTimeOutError when even
//                           that does not free the device in time (nothing is closed then)
#include "amd_result_codes.h"
#include "device_step.h"
#include "live_lockdown.h"
#include "pair_record.h"

#include <cstdlib>

using namespace amd;

extern "C" {

KELM_AMD_EXPORT int32_t AMDeviceConnect(uint32_t handle)
{
    return runStep(handle, Needs::Device, [](Device &device) -> int32_t {
        if (device.lockdown == nullptr) {
            if (const int32_t opened = openLockdown(device); opened != kAMDSuccess)
                return opened;
        }
        device.connectWanted = true;
        return kAMDSuccess;
    });
}

KELM_AMD_EXPORT int32_t AMDeviceValidatePairing(uint32_t handle)
{
    return runStep(handle, Needs::Connection, [](Device &device) -> int32_t {
        std::string hostId;
        if (const int32_t record = readPairRecordHostId(device.udid, hostId); record != kAMDSuccess)
            return record;
        device.sessionWanted = false;
        const int32_t trial = startSession(device, hostId);
        if (trial != kAMDSuccess) {
            // The device answered, and not about the host identity: it knows us and refuses the
            // session for another reason, which AMDeviceStartSession will report. Everything else
            // (identity refused, no answer) is the validation's failure.
            const bool refusedForAnotherReason =
                trial == kAMDSessionInactiveError || trial == kAMDSessionActiveError ||
                trial == kAMDPasswordProtectedError || trial == kAMDInvalidSessionIDError;
            return refusedForAnotherReason ? kAMDSuccess : trial;
        }
        const std::string sessionId = std::move(device.sessionId);
        device.sessionId.clear();
        return lockdownOutcome(device, lockdownd_stop_session(device.lockdown, sessionId.c_str()));
    });
}

KELM_AMD_EXPORT int32_t AMDevicePair(uint32_t handle)
{
    return runStep(handle, Needs::Connection, [](Device &device) -> int32_t {
        HostIdentity identity;
        if (!storedHostIdentity(device.udid, identity))
            return lockdownOutcome(device, lockdownd_pair(device.lockdown, nullptr));
        // libimobiledevice takes a given record as is ("external" pairing): nothing new is made and
        // the stored record stays the host's identity for this device.
        lockdownd_pair_record record{identity.deviceCertificate.data(), identity.hostCertificate.data(),
                                     identity.rootCertificate.data(), identity.hostId.data(),
                                     identity.systemBuid.data()};
        return lockdownOutcome(device, lockdownd_pair(device.lockdown, &record));
    });
}

KELM_AMD_EXPORT int32_t AMDeviceStartSession(uint32_t handle)
{
    return runStep(handle, Needs::Connection, [](Device &device) -> int32_t {
        const int32_t started = startSession(device);
        device.sessionWanted = started == kAMDSuccess;
        return started;
    });
}

KELM_AMD_EXPORT int32_t AMDeviceStopSession(uint32_t handle)
{
    return runStep(handle, Needs::Device, [](Device &device) -> int32_t {
        if (!device.connectWanted)
            return kAMDNotConnectedError;
        const bool wanted = device.sessionWanted;
        device.sessionWanted = false;
        if (wanted && (device.lockdown == nullptr || connectionLost(device))) {
            // The device ended the session when it closed the connection: nothing to re-open for.
            dropLockdown(device);
            return kAMDSuccess;
        }
        if (device.sessionId.empty())
            return kAMDSessionInactiveError;
        const std::string sessionId = std::move(device.sessionId);
        device.sessionId.clear();
        return lockdownOutcome(device, lockdownd_stop_session(device.lockdown, sessionId.c_str()));
    }, OnBusy::CutShort);
}

KELM_AMD_EXPORT int32_t AMDeviceDisconnect(uint32_t handle)
{
    // Not runStep: a departed or unconnected device is freed too, and gives 0. The StopSession sent
    // while freeing waits at most the receive limit.
    return withDeviceLocked(handle, [](Device &device) -> int32_t {
        closeConnection(device);
        return kAMDSuccess;
    }, OnBusy::CutShort);
}

} // extern "C"
