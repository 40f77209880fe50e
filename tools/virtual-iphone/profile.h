// A device profile: what one virtual iPhone answers, loaded from a JSON file (format in README.md).
#pragma once

#include "installed_apps.h"
#include "media_area.h"
#include "plist_node.h"

#include <map>
#include <optional>
#include <string>

namespace vi {

// Values by domain, then by key. The default domain (requests without Domain) is "".
using ValueStore = std::map<std::string, std::map<std::string, PlistNode>>;

struct Profile {
    std::string udid;
    std::string description;
    // The host already holds a pair record for this device when it is plugged in.
    bool paired = true;
    // The device accepts the HostID of that premade record (ValidatePair, StartSession).
    bool trusted = true;
    // HostID of the premade pair record.
    std::string hostId = "5A1E7C0D-3B2F-4E19-9A66-0D4C8B7E2F10";
    ValueStore values;
    // IORegistry entries by name ("AppleSmartBattery"), each a dictionary node, for diagnostics_relay.
    std::map<std::string, PlistNode> ioregistry;
    // Installed apps and how Browse pages them ("apps", see installed_apps.h).
    InstalledApps apps;
    // Error name to answer instead of the normal reply, by request selector (see requestSelectors).
    std::map<std::string, std::string> errors;
    // Milliseconds to wait before answering, by request selector.
    std::map<std::string, int> delaysMs;

    // Behaviour. A profile that says nothing behaves as a current iPhone does; "lenient": true turns
    // every setting it does not name to the old, forgiving behaviour the early tests were written for.
    bool lenient = false;
    // StartSession answers EnableSessionSSL true and the session continues in TLS.
    bool sessionSsl = true;
    // ValidatePair is answered (iOS 10 and older). Otherwise it is refused, as iOS 11 and later do.
    bool validatePair = false;
    // Pair from a host the device does not know shows "Trust this computer?": the answer is
    // PairingDialogResponsePending until the control command trust (or UserDeniedPairing after deny).
    bool trustDialog = true;
    // The screen is locked: Pair answers PasswordProtected until unlock.
    bool locked = false;
    // An idle lockdown connection is closed after this long; 0 never.
    int idleTimeoutMs = 10000;
    // Oldest TLS version the session accepts: 10 (TLS 1.0) or 12 (TLS 1.2). A current phone is given
    // 1.2: libimobiledevice never offers a phone of iOS 10 or later less than that once it knows the
    // phone's version, so a host that settles for TLS 1.0 has not read it, and whether today's
    // lockdownd still takes 1.0 is not known. Lenient profiles take 1.0.
    int tlsMinVersion = 12;
    // The "backup" member as JSON text (files, passcode wait, backup password), read by the
    // mobilebackup2 endpoint; empty: no files, and the passcode wait of a current phone.
    std::string backupSetup;
    // How the phone refuses a host whose trust the user removed (`forget`): StartSession answers
    // InvalidHostID (libimobiledevice #922, #1394), or, as iOS 17.2 and later do, StartSession is
    // accepted and the TLS handshake then closed (pymobiledevice3 #900). Profile member
    // "forgottenHost": "InvalidHostID" (default) or "closeTls".
    bool forgottenHostClosesTls = false;
    // The TLS session checks the host's client certificate against the root certificate of the
    // pair record the host paired with (every profile that is not lenient).
    bool checkHostCertificate = true;
    // Without a session GetValue answers only the few keys a phone gives before one, and StartService
    // is refused (every profile that is not lenient; lockdown_service.cpp).
    bool sessionGuarded = true;
    // PEM RSA private key of the device (TLS, DevicePublicKey); empty: a built-in test key.
    std::string deviceKey;
    // Files served over AFC (media_area.h) and the app folders house_arrest vends.
    MediaProfile media;
    std::map<std::string, AppFolderProfile> appFolders;
};

// Reads and checks a profile file. Returns nothing and a reason in error when the file is missing,
// is not JSON, or breaks the format (bad udid, untyped value, unknown member…).
std::optional<Profile> loadProfile(const std::string &path, std::string &error);

// The names under which errors and delays are looked up for one lockdown request, most specific
// first: "Request:Domain:Key", "Request:Key" (no domain), "Request:Domain" (no key), "Request".
std::vector<std::string> requestSelectors(const std::string &request, const std::string &domain,
                                          const std::string &key);

// True when udid can serve as a usbmuxd SerialNumber unchanged: 1–40 characters of [A-Za-z0-9-],
// and not 24 characters (libusbmuxd would insert a dash into those).
bool validUdid(const std::string &udid);

} // namespace vi
