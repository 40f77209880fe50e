// Lockdown request handling of a virtual device.
#include "lockdown_service.h"

#include "device_registry.h"
#include "hostile_replies.h"
#include "log.h"
#include "device_tls.h"
#include "socket_io.h"

#include <arpa/inet.h>

#include <chrono>
#include <map>
#include <set>

#include <cstdio>
#include <cstring>

namespace vi {
namespace {

// Biggest request accepted; a Pair request with its certificates is about 4 KB.
constexpr uint32_t kMaxLockdownMessage = 4 * 1024 * 1024;

// An injected "error" with this name drops the connection without an answer, as a device that
// vanishes in the middle of a request does.
constexpr const char *kCloseWithoutReply = "!close";

// What iOS 11 and later answer to ValidatePair, which they no longer serve. No trace of a real
// device's exact answer was at hand; "InvalidRequest" is what lockdownd says to a request it does
// not know, and any error has the same effect on a host: the request cannot confirm a pairing.
constexpr const char *kValidatePairRefusal = "InvalidRequest";

// What the TLS check expects from a host whose trust was removed: matches no certificate.
const std::string kNoHostCertificate = "no certificate is this one";

// What a current phone gives GetValue before a session, by domain. The default domain's keys are the
// ones two public dumps of lockdown connections without a session list alike: `ideviceinfo -s` of
// an iPhone 7 Plus on iOS 13.5.1 (a published forensics walk-through of USB Restricted Mode) and
// `idb getvalue` of an iPhone X on iOS 13.3.1 (README of github.com/dkw72n/idb), UntrustedHostBUID
// from the first only; DevicePublicKey besides, which libimobiledevice's lockdownd_pair reads
// before any session to build the pair record (src/lockdown.c; the iOS 1 dump of
// libimobiledevice PR #1505 shows it without a session too). com.apple.mobile.iTunes answers the
// four keys `ideviceinfo -s -q com.apple.mobile.iTunes` printed in libimobiledevice #1199, where the
// maintainer says the rest needs a session. Every other domain is empty until a session runs.
const std::map<std::string, std::set<std::string>> kSessionlessKeys = {
    {"",
     {"BasebandCertId", "BasebandKeyHashInformation", "BasebandSerialNumber", "BasebandVersion", "BoardId",
      "BuildVersion", "CPUArchitecture", "ChipID", "DeviceClass", "DeviceColor", "DeviceName", "DevicePublicKey",
      "DieID", "HardwareModel", "HasSiDP", "PartitionType", "ProductName", "ProductType", "ProductVersion",
      "ProductionSOC", "ProtocolVersion", "SupportedDeviceFamilies", "TelephonyCapability", "UniqueChipID",
      "UniqueDeviceID", "UntrustedHostBUID", "WiFiAddress"}},
    {"com.apple.mobile.iTunes", {"FamilyID", "MinITunesVersion", "MinMacOSVersion", "iTunesSetupComplete"}},
};

// A key the phone keeps back without a session reads as absent: the whole-domain answer leaves it
// out (the dumps above), so MissingValue is what a host can expect for it. No public trace of a
// phone's answer to such a single-key request was found; MissingValue is our choice.
constexpr const char *kKeyNeedsSession = "MissingValue";

// StartService without a session: a current phone answers SessionInactive (iOS 16.4.1, recorded
// after the user removed the computer's trust, in github.com/zebrunner/mcloud-ios-connector's
// entrypoint.sh). usbmuxd starts only this one service without a session (preflight.c).
constexpr const char *kServiceNeedsSession = "SessionInactive";
constexpr const char *kSessionlessService = "com.apple.mobile.insecure_notification_proxy";

bool givenWithoutSession(const std::string &domain, const std::string &key)
{
    const auto found = kSessionlessKeys.find(domain);
    return found != kSessionlessKeys.end() && found->second.count(key) != 0;
}

struct Session {
    std::string id;
    uint64_t counter = 0;
    // Set by the StartSession and StopSession handlers: switch the connection after the reply.
    bool startTls = false;
    bool endTls = false;
    // The host of the running session, whose certificate the TLS handshake checks.
    std::string hostId;
    // The session was accepted for a host whose trust was removed: the handshake is closed.
    bool closeTls = false;
};

bool sendMessage(LockdownChannel &channel, plist_t dict) { return channel.writeFrame(plistToXml(dict)); }

PlistNode replyFor(const std::string &request)
{
    PlistNode dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "Request", plist_new_string(request.c_str()));
    return dict;
}

// The iOS 5+ error shape: Error without Result, which libimobiledevice 1.3.0 maps to its specific
// codes for every request (a Result "Failure" would hide the name from most of them).
PlistNode errorReply(const std::string &request, const std::string &error)
{
    PlistNode dict = replyFor(request);
    plist_dict_set_item(dict.get(), "Error", plist_new_string(error.c_str()));
    return dict;
}

void echoDomainKey(plist_t reply, const std::string &domain, const std::string &key)
{
    if (!domain.empty())
        plist_dict_set_item(reply, "Domain", plist_new_string(domain.c_str()));
    if (!key.empty())
        plist_dict_set_item(reply, "Key", plist_new_string(key.c_str()));
}

std::string hostIdOfPairRecord(plist_t request)
{
    plist_t record = plist_dict_get_item(request, "PairRecord");
    return dictString(record, "HostID");
}

std::string newSessionId(uint64_t counter)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "9E1B3C7A-%04X-4D2E-8F60-%012llX", static_cast<unsigned>(counter & 0xFFFF),
                  static_cast<unsigned long long>(counter));
    return buf;
}

// Answers one request; the caller holds the registry lock. leaveAfterReply asks the caller to
// unplug the device once the reply is out (EnterRecovery).
PlistNode handleLocked(Device &device, Session &session, const std::string &request, plist_t msg,
                       const std::string &domain, const std::string &key, bool &leaveAfterReply)
{
    if (request == "QueryType") {
        PlistNode r = replyFor(request);
        plist_dict_set_item(r.get(), "Type", plist_new_string("com.apple.mobile.lockdown"));
        return r;
    }
    if (request == "GetValue") {
        auto domainIt = device.values.find(domain);
        const bool guarded = device.sessionGuarded && session.id.empty();
        if (key.empty()) {
            // A whole domain, as ideviceinfo asks for it; an unknown domain is simply empty.
            PlistNode all(plist_new_dict());
            if (domainIt != device.values.end())
                for (const auto &[k, v] : domainIt->second)
                    if (!guarded || givenWithoutSession(domain, k))
                        plist_dict_set_item(all.get(), k.c_str(), v.copy());
            PlistNode r = replyFor(request);
            echoDomainKey(r.get(), domain, key);
            plist_dict_set_item(r.get(), "Value", all.release());
            return r;
        }
        if (guarded && !givenWithoutSession(domain, key)) {
            PlistNode r = errorReply(request, kKeyNeedsSession);
            echoDomainKey(r.get(), domain, key);
            return r;
        }
        if (domainIt == device.values.end() || !domainIt->second.count(key)) {
            PlistNode r = errorReply(request, "MissingValue");
            echoDomainKey(r.get(), domain, key);
            return r;
        }
        PlistNode r = replyFor(request);
        echoDomainKey(r.get(), domain, key);
        plist_dict_set_item(r.get(), "Value", domainIt->second.at(key).copy());
        return r;
    }
    if (request == "SetValue") {
        plist_t value = plist_dict_get_item(msg, "Value");
        if (!value || key.empty())
            return errorReply(request, "MissingValue");
        device.values[domain][key] = PlistNode(plist_copy(value));
        return replyFor(request);
    }
    if (request == "RemoveValue") {
        if (key.empty())
            return errorReply(request, "MissingKey");
        device.values[domain].erase(key);
        return replyFor(request);
    }
    if (request == "ValidatePair") {
        if (!device.validatePair)
            return errorReply(request, kValidatePairRefusal);
        std::string hostId = hostIdOfPairRecord(msg);
        if (hostId.empty())
            return errorReply(request, "InvalidPairRecord");
        if (!device.acceptedHostIds.count(hostId))
            return errorReply(request, "InvalidHostID");
        return replyFor(request);
    }
    if (request == "Pair") {
        std::string hostId = hostIdOfPairRecord(msg);
        if (hostId.empty())
            return errorReply(request, "InvalidPairRecord");
        const std::string certificate =
            certificateDer(dictData(plist_dict_get_item(msg, "PairRecord"), "RootCertificate"));
        if (device.trustDialog && !device.trustGranted && !device.acceptedHostIds.count(hostId)) {
            // A host the device does not know yet: the user decides on the phone.
            if (device.locked) {
                device.lockedOutHostId = hostId;
                return errorReply(request, "PasswordProtected");
            }
            // After "Don't Trust" the dialog comes back only after a replug (libimobiledevice #693):
            // until then every Pair hears the refusal.
            if (device.dialog == Device::Dialog::Denied)
                return errorReply(request, "UserDeniedPairing");
            device.dialog = Device::Dialog::Pending;
            device.pendingHostId = hostId;
            device.pendingCertificate = certificate;
            return errorReply(request, "PairingDialogResponsePending");
        }
        // The device keeps every host it paired with; libimobiledevice makes a new HostID per pairing.
        device.acceptedHostIds.insert(hostId);
        device.forgottenHostIds.erase(hostId);
        if (!certificate.empty())
            device.hostCertificates[hostId] = certificate;
        PlistNode r = replyFor(request);
        static const char escrow[] = "virtual-iphone escrow bag";
        plist_dict_set_item(r.get(), "EscrowBag", plist_new_data(escrow, sizeof escrow - 1));
        return r;
    }
    if (request == "Unpair") {
        device.acceptedHostIds.erase(hostIdOfPairRecord(msg));
        return replyFor(request);
    }
    if (request == "StartSession") {
        std::string hostId = dictString(msg, "HostID");
        const bool forgottenButAnswered = device.forgottenHostClosesTls && device.forgottenHostIds.count(hostId) &&
                                          device.identity != nullptr;
        if (hostId.empty() || (!device.acceptedHostIds.count(hostId) && !forgottenButAnswered))
            return errorReply(request, "InvalidHostID");
        session.hostId = hostId;
        session.closeTls = forgottenButAnswered;
        // Restarted and not unlocked since: the keys the session needs are still sealed (usbmuxd
        // PR #65 waits for this answer to go away before it pairs).
        if (device.bootLocked)
            return errorReply(request, "PasswordProtected");
        session.id = newSessionId(++session.counter);
        PlistNode r = replyFor(request);
        plist_dict_set_item(r.get(), "SessionID", plist_new_string(session.id.c_str()));
        session.startTls = device.identity != nullptr;
        plist_dict_set_item(r.get(), "EnableSessionSSL", plist_new_bool(session.startTls ? 1 : 0));
        return r;
    }
    if (request == "StopSession") {
        std::string id = dictString(msg, "SessionID");
        if (session.id.empty() || id != session.id)
            return errorReply(request, "InvalidSessionID");
        session.id.clear();
        session.endTls = true;
        return replyFor(request);
    }
    if (request == "EnterRecovery") {
        leaveAfterReply = true;
        return replyFor(request);
    }
    if (request == "Activate") {
        if (session.id.empty())
            return errorReply(request, "SessionInactive");
        if (!plist_dict_get_item(msg, "ActivationRecord"))
            return errorReply(request, "MissingActivationRecord");
        device.values[""]["ActivationState"] = PlistNode(plist_new_string("Activated"));
        return replyFor(request);
    }
    if (request == "Deactivate") {
        if (session.id.empty())
            return errorReply(request, "SessionInactive");
        device.values[""]["ActivationState"] = PlistNode(plist_new_string("Unactivated"));
        return replyFor(request);
    }
    if (request == "StartService") {
        // Before the first unlock after a restart no service runs (diagnostics_relay answers only
        // after it, libimobiledevice #1273); which error a phone gives was not found in public
        // sources: PasswordProtected is the one lockdownd gives for a locked phone elsewhere.
        if (device.bootLocked)
            return errorReply(request, "PasswordProtected");
        std::string service = dictString(msg, "Service");
        if (device.sessionGuarded && session.id.empty() && service != kSessionlessService)
            return errorReply(request, kServiceNeedsSession);
        static const std::map<std::string, ServiceKind> kServices = {
            {"com.apple.afc", ServiceKind::Afc},
            {"com.apple.mobile.diagnostics_relay", ServiceKind::DiagnosticsRelay},
            {"com.apple.mobile.house_arrest", ServiceKind::HouseArrest},
            {"com.apple.mobile.installation_proxy", ServiceKind::InstallationProxy},
            {"com.apple.springboardservices", ServiceKind::Springboard},
            {"com.apple.mobile.notification_proxy", ServiceKind::NotificationProxy},
            // The same protocol, for the notifications a host may watch before it is trusted.
            {kSessionlessService, ServiceKind::NotificationProxy},
            {"com.apple.mobilebackup2", ServiceKind::Backup},
        };
        const auto known = kServices.find(service);
        if (known == kServices.end())
            return errorReply(request, "InvalidService");
        const ServiceKind kind = known->second;
        uint16_t port = device.nextServicePort++;
        if (device.nextServicePort < 49152)
            device.nextServicePort = 49152;
        device.services[port] = kind;
        PlistNode r = replyFor(request);
        plist_dict_set_item(r.get(), "Service", plist_new_string(service.c_str()));
        plist_dict_set_item(r.get(), "Port", plist_new_uint(port));
        plist_dict_set_item(r.get(), "EnableServiceSSL", plist_new_bool(0));
        return r;
    }
    if (request == "Goodbye")
        return replyFor(request);
    return errorReply(request, "InvalidRequest");
}

// Waits for the next request. False when the device's idle time ran out first (lockdownd does not
// keep an idle connection: the host must open a new one) or the connection ended. The time is read
// again every slice, so the control command idle also applies to a connection already waiting.
bool waitWhileIdle(Registry &registry, Device &device, LockdownChannel &channel)
{
    constexpr int kSliceMs = 100;
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        if (channel.waitForRequest(kSliceMs))
            return true;
        int idleMs = 0;
        {
            std::lock_guard lock(registry.mutex());
            idleMs = device.idleTimeoutMs;
        }
        const auto idleFor = std::chrono::steady_clock::now() - since;
        if (idleMs > 0 && idleFor >= std::chrono::milliseconds(idleMs)) {
            logLine(device.udid + ": lockdown connection idle for " + std::to_string(idleMs) + " ms, closed");
            return false;
        }
    }
}

} // namespace

void serveLockdown(Registry &registry, const std::shared_ptr<Device> &device, int fd)
{
    Session session;
    LockdownChannel channel(fd);
    for (;;) {
        if (!waitWhileIdle(registry, *device, channel))
            return;
        uint32_t beLength = 0;
        if (!channel.readExact(&beLength, sizeof beLength))
            return;
        uint32_t length = ntohl(beLength);
        if (length == 0 || length > kMaxLockdownMessage) {
            logLine("lockdown: bad message length " + std::to_string(length) + ", dropping connection");
            return;
        }
        std::string body(length, '\0');
        if (!channel.readExact(body.data(), body.size()))
            return;
        PlistNode msg = plistFromWire(body.data(), body.size());
        std::string request = dictString(msg.get(), "Request");
        if (request.empty()) {
            logLine("lockdown: message without Request, dropping connection");
            return;
        }
        std::string domain = dictString(msg.get(), "Domain");
        std::string key = dictString(msg.get(), "Key");

        std::string logEntry = request;
        if (!domain.empty())
            logEntry += " Domain=" + domain;
        if (!key.empty())
            logEntry += " Key=" + key;
        logLine(device->udid + " <- " + logEntry);

        int delayMs = 0;
        std::string injected;
        {
            std::lock_guard lock(registry.mutex());
            device->requestLog.push_back(logEntry);
            const Injection found = injectionFor(*device, requestSelectors(request, domain, key));
            delayMs = found.delayMs;
            injected = found.error;
        }
        if (delayMs > 0 && !registry.delay(*device, delayMs))
            return; // unplugged (or stopping) while the request was pending: no answer
        if (injected == kCloseWithoutReply)
            return;
        long floodAfterReply = 0;
        if (isHostileMode(injected)) {
            switch (serveHostile(channel, injected, request, domain, key)) {
            case HostileAction::Replaced:
                continue;
            case HostileAction::Gone:
                return;
            case HostileAction::Silent:
                // Silent for good: whatever else comes on this connection goes unanswered too.
                channel.readUntilClosed();
                return;
            case HostileAction::Flood:
                floodAfterReply = hostileFloodCount(injected);
                injected.clear();
                break;
            }
        }

        bool leave = false;
        PlistNode reply;
        if (!injected.empty()) {
            reply = errorReply(request, injected);
            echoDomainKey(reply.get(), domain, key);
        } else {
            std::lock_guard lock(registry.mutex());
            reply = handleLocked(*device, session, request, msg.get(), domain, key, leave);
        }
        if (leave) {
            // Recovery mode is not a usbmuxd device: the phone leaves. It is gone from the device
            // list before the host sees the reply, so a host that lists right after never finds it.
            registry.unplug(device->udid, fd);
            sendMessage(channel, reply.get());
            return;
        }
        if (!sendMessage(channel, reply.get()))
            return;
        if (session.startTls) {
            session.startTls = false;
            std::shared_ptr<const DeviceIdentity> identity;
            int minVersion = 10;
            std::string expected;
            {
                std::lock_guard lock(registry.mutex());
                identity = device->identity;
                minVersion = device->tlsMinVersion;
                if (device->checkHostCertificate)
                    if (auto found = device->hostCertificates.find(session.hostId); found != device->hostCertificates.end())
                        expected = found->second;
            }
            // A forgotten host: no certificate is the one the phone stored, so the handshake ends
            // with an alert, and the connection with it. (Closing the socket without one leaves
            // libimobiledevice 1.3.0's handshake waiting for more.)
            if (session.closeTls)
                expected = kNoHostCertificate;
            if (!channel.startTls(*identity, minVersion, expected)) {
                logLine(device->udid + ": TLS handshake of the session failed, dropping connection");
                return;
            }
            std::lock_guard lock(registry.mutex());
            device->lastTlsVersion = channel.tlsVersion();
        }
        if (session.endTls) {
            session.endTls = false;
            channel.endTls();
        }
        if (floodAfterReply > 0 && !sendFlood(channel, floodAfterReply))
            return;
    }
}

} // namespace vi
