// usbmuxd's preflight: what Debian's usbmuxd (1.1.1) does with a phone between the plug and
// Attached, played by the virtual usbmuxd for the phones it serves.
//
// The daemon opens a lockdown connection of its own. A phone it holds a record for gets a session
// with that record: accepted, the phone is announced as it is. A session the TLS handshake ends is
// taken for a bad record, which the daemon deletes before starting over as with an unpaired phone.
// A phone that does not know the record (InvalidHostID) or has none is paired with a new identity
// of usbmuxd's own, which raises "Trust this computer?". Then usbmuxd starts
// com.apple.mobile.insecure_notification_proxy, which a locked phone refuses (usbmuxd #116), and
// announces the phone whatever the outcome. When the proxy runs, the daemon waits for the phone's
// request_pair notice (the user tapped Trust) and pairs once more, again with a new identity: that
// record is saved, and Paired goes to every listener (Registry::trust). A phone that refuses the
// session for another reason (locked since its restart: PasswordProtected) counts as paired and is
// not paired again.
//
// The steps run at once under the registry lock, without going through a lockdown connection, so
// they never appear in a phone's request log; the profile's injected errors of StartSession, Pair
// and StartService apply to them as to a host's requests.
#include "device_registry.h"

#include "log.h"
#include "plist_node.h"
#include "premade_pair_record.h"
#include "profile.h"

#include <cstdio>
#include <cstdlib>

namespace vi {
namespace {

// The error the profile injects into request (no domain, no key), or empty.
std::string injectedError(const Device &device, const std::string &request)
{
    return injectionFor(device, requestSelectors(request, "", "")).error;
}

// The major number of the phone's ProductVersion; 0 when it gives none.
int majorVersion(const Device &device)
{
    const auto defaults = device.values.find("");
    if (defaults == device.values.end())
        return 0;
    const auto version = defaults->second.find("ProductVersion");
    return version == defaults->second.end() ? 0 : std::atoi(stringValue(version->second.get()).c_str());
}

} // namespace

bool Registry::usbmuxdPairLocked(Device &device)
{
    // A new identity at every pairing, as libimobiledevice 1.3.0's lockdownd_pair makes one when it
    // is given no record. Only the HostID is new: the certificates are the premade ones, which the
    // phone then expects in the sessions of that HostID.
    char hostId[40];
    std::snprintf(hostId, sizeof hostId, "0B5A7C3E-9D41-4F26-8E13-%012llX",
                  static_cast<unsigned long long>(++usbmuxdPairings_));
    std::string answer = injectedError(device, "Pair");
    if (answer.empty())
        answer = pairAnswerLocked(device, hostId, certificateDer(premadeRootCertificatePem()));
    logLine("usbmuxd paired " + device.udid + " as " + hostId + ": " + (answer.empty() ? "Success" : answer));
    if (!answer.empty())
        return false;
    savePairRecordLocked(device.udid, premadeRecordLocked(device, hostId), device.muxId);
    return true;
}

void Registry::preflightLocked(Device &device)
{
    device.usbmuxdWaitsForTrust = false;
    if (!device.preflight)
        return; // usbmuxd started with --no-preflight: the phone is announced as it is

    bool paired = false;
    if (auto stored = pairRecords_.find(device.udid); stored != pairRecords_.end()) {
        PlistNode record = plistFromWire(stored->second.data(), stored->second.size());
        const std::string hostId = dictString(record.get(), "HostID");
        const std::string certificate = certificateDer(dictData(record.get(), "RootCertificate"));
        std::string refusal = injectedError(device, "StartSession");
        const bool forgotten = device.forgottenHostIds.count(hostId) > 0;
        if (!refusal.empty()) {
        } else if (forgotten && device.forgottenHostClosesTls && device.identity) {
            refusal = "SSL"; // accepted, then the handshake closed (iOS 17.2 and later)
        } else if (!device.acceptedHostIds.count(hostId)) {
            refusal = "InvalidHostID";
        } else if (auto expected = device.hostCertificates.find(hostId);
                   device.checkHostCertificate && device.identity && expected != device.hostCertificates.end() &&
                   expected->second != certificate) {
            refusal = "SSL"; // the phone refuses the record's certificate in the handshake
        } else if (device.bootLocked) {
            refusal = "PasswordProtected";
        }
        logLine("usbmuxd session on " + device.udid + ": " + (refusal.empty() ? "Success" : refusal));
        if (refusal.empty())
            return; // paired and trusted: announced as it is
        if (refusal == "SSL") {
            // "The stored pair record ... is invalid. Removing." and the preflight starts over.
            pairRecords_.erase(stored);
            logLine("usbmuxd removed its record of " + device.udid);
        } else {
            paired = refusal != "InvalidHostID";
        }
    }

    const int major = majorVersion(device);
    if (major == 0) {
        // A real usbmuxd stops here and never announces the phone; no phone lacks its version, so
        // such a profile (a test's minimal one) is announced instead.
        return;
    }
    if (major < 7) {
        // iOS 6 and older: usbmuxd pairs at once, without a dialog to wait for.
        usbmuxdPairLocked(device);
        return;
    }
    // (usbmuxd also sets UntrustedHostBUID to its SystemBUID here; the phone shows it nowhere.)
    if (!paired && usbmuxdPairLocked(device))
        return; // a phone still in its setup pairs without the dialog
    if (device.locked || device.bootLocked || !injectedError(device, "StartService").empty()) {
        logLine("usbmuxd cannot watch " + device.udid + ": the notification proxy is refused");
        return;
    }
    device.usbmuxdWaitsForTrust = true;
    logLine("usbmuxd waits for the user to trust this computer on " + device.udid);
}

} // namespace vi
