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
//                           as it is; without one, pairs with an identity made once for this arrival
//                           (host_identity.h) and, once the phone accepts it, saves it unless usbmuxd
//                           stored a record of its own meanwhile (its preflight pairs a newly trusted
//                           phone too; that record stays and is the one used from then on).
//                           kAMDPasswordProtectedError, kAMDPairingDialogResponsePendingError,
//                           kAMDUserDeniedPairingError, kAMDCryptoError (unusable device key),
//                           kAMDMuxError (no SystemBUID from usbmuxd, or the record not saved), ...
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
#include "host_identity.h"
#include "pair_record.h"

#include <usbmuxd.h>

#include <cstdlib>
#include <memory>

using namespace amd;

namespace {

// The text of a string or data value; empty for anything else.
std::string textOf(plist_t node)
{
    uint64_t length = 0;
    const char *text = nullptr;
    if (node && plist_get_node_type(node) == PLIST_DATA)
        text = plist_get_data_ptr(node, &length);
    else if (node && plist_get_node_type(node) == PLIST_STRING)
        text = plist_get_string_ptr(node, &length);
    return text ? std::string(text, length) : std::string();
}

// The identity of this arrival, made at its first pairing. The phone's Wi-Fi address is read with its
// key, before any Pair, as libimobiledevice does (read after the Pair, iOS 7 fails the request).
int32_t arrivalIdentity(Device &device, const NewHostIdentity *&identity)
{
    if (!device.newIdentity) {
        plist_t key = nullptr;
        const lockdownd_error_t read = lockdownd_get_value(device.lockdown, nullptr, "DevicePublicKey", &key);
        const std::string pem = textOf(key);
        plist_free(key);
        if (read != LOCKDOWN_E_SUCCESS)
            return lockdownOutcome(device, read);
        auto made = std::make_unique<NewHostIdentity>();
        if (!makeHostIdentity(pem, *made))
            return kAMDCryptoError;
        plist_t wifi = nullptr;
        if (lockdownd_get_value(device.lockdown, nullptr, "WiFiAddress", &wifi) == LOCKDOWN_E_SUCCESS &&
            wifi && plist_get_node_type(wifi) == PLIST_STRING)
            made->wifiAddress = textOf(wifi);
        plist_free(wifi);
        device.newIdentity = std::move(made);
    }
    identity = device.newIdentity.get();
    return kAMDSuccess;
}

// Pairs with the identity of this arrival and saves it as the phone's record (with the arrival's
// DeviceID, so usbmuxd tells its listeners: Paired).
int32_t pairWithArrivalIdentity(Device &device)
{
    const NewHostIdentity *identity = nullptr;
    if (const int32_t made = arrivalIdentity(device, identity); made != kAMDSuccess)
        return made;
    char *buid = nullptr;
    const bool haveBuid = usbmuxd_read_buid(&buid) == 0 && buid && *buid;
    const std::string systemBuid = haveBuid ? buid : "";
    std::free(buid);
    // Without a SystemBUID libimobiledevice would ignore the given record and make another identity.
    if (!haveBuid)
        return kAMDMuxError;
    std::string deviceCertificate = identity->deviceCertificate, hostCertificate = identity->hostCertificate,
                rootCertificate = identity->rootCertificate, hostId = identity->hostId, buidText = systemBuid;
    lockdownd_pair_record record{deviceCertificate.data(), hostCertificate.data(), rootCertificate.data(),
                                 hostId.data(), buidText.data()};
    plist_t options = plist_new_dict();
    plist_dict_set_item(options, "ExtendedPairingErrors", plist_new_bool(1));
    plist_t response = nullptr;
    const lockdownd_error_t paired = lockdownd_pair_with_options(device.lockdown, &record, options, &response);
    plist_free(options);
    if (paired != LOCKDOWN_E_SUCCESS) {
        plist_free(response);
        return lockdownOutcome(device, paired);
    }
    // usbmuxd stored a record of its own meanwhile: the phone trusts that one too, and it stays.
    if (HostIdentity stored; storedHostIdentity(device.udid, stored)) {
        plist_free(response);
        return kAMDSuccess;
    }
    plist_t saved = pairRecordOf(*identity, systemBuid, response ? plist_dict_get_item(response, "EscrowBag") : nullptr);
    plist_free(response);
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(saved, &bytes, &length);
    plist_free(saved);
    uint32_t muxId = 0;
    idevice_get_handle(device.idevice, &muxId);
    const int stored = bytes ? usbmuxd_save_pair_record_with_device_id(device.udid.c_str(), muxId, bytes, length) : -1;
    std::free(bytes);
    return stored == 0 ? kAMDSuccess : kAMDMuxError;
}

} // namespace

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
            return pairWithArrivalIdentity(device);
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
