// The shared state of one virtual-iphone server: plugged devices, the usbmuxd pair-record store,
// Listen connections that receive device events, and every open connection (so stopping can close
// them). One mutex guards all of it; the per-connection threads take it only for short steps.
#pragma once

#include "device_tls.h"
#include "profile.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vi {

enum class ServiceKind { Afc, DiagnosticsRelay, HouseArrest, InstallationProxy, Springboard, NotificationProxy, Backup };

// One plugged-in device. Everything but udid and muxId is guarded by Registry::mutex().
struct Device {
    std::string udid;
    uint32_t muxId = 0;
    ValueStore values;
    // IORegistry entries served by diagnostics_relay, by entry name; each a dictionary node.
    std::map<std::string, PlistNode> ioregistry;
    // Installed apps (installation_proxy, springboardservices); Install and Uninstall change them.
    InstalledApps apps;
    // Notices posted on the device, oldest first (an app installed or removed); notification_proxy
    // connections relay those posted after they opened.
    std::vector<std::string> notices;
    std::map<std::string, std::string> errors;
    std::map<std::string, int> delaysMs;
    std::set<std::string> acceptedHostIds;
    // The root certificate (DER) of the pair record each accepted host paired with: the client
    // certificate its TLS sessions must present (checkHostCertificate). A host accepted without one
    // on record is not checked.
    std::map<std::string, std::string> hostCertificates;
    bool checkHostCertificate = false;
    // Values and services beyond the few a phone gives without a session need one (Profile).
    bool sessionGuarded = false;
    // Hosts whose trust the user removed (`forget`), and how the phone refuses them.
    std::set<std::string> forgottenHostIds;
    bool forgottenHostClosesTls = false;
    std::vector<std::string> requestLog;
    std::map<uint16_t, ServiceKind> services;
    uint16_t nextServicePort = 49152;
    bool present = true;
    std::set<int> tunnels; // usbmuxd connections turned into tunnels to this device
    // Files: the media area AFC serves, and each app's container with whether it shares documents.
    std::shared_ptr<MediaArea> media;
    std::map<std::string, std::pair<bool, std::shared_ptr<MediaArea>>> appContainers;

    // Behaviour, from the profile; the control commands change it.
    std::shared_ptr<const DeviceIdentity> identity; // nullptr: sessions stay in plain text
    bool validatePair = false;
    bool trustDialog = true;
    bool locked = false;
    // Restarted and not unlocked since (`reboot`): StartSession answers PasswordProtected and no
    // service starts until the first `unlock`.
    bool bootLocked = false;
    int idleTimeoutMs = 0;
    int tlsMinVersion = 10; // 10: TLS 1.0, 12: TLS 1.2
    std::string lastTlsVersion; // of the last session that went TLS ("TLSv1.2"), for the state command
    std::string profileHostId;
    // "Trust this computer?": not shown, on screen (waiting for trust / deny), or answered "Don't
    // Trust" (every Pair hears it until the phone is plugged again).
    enum class Dialog { None, Pending, Denied } dialog = Dialog::None;
    std::string pendingHostId;   // HostID of the Pair that put the dialog up
    std::string pendingCertificate; // and the root certificate (DER) of its pair record
    // The user tapped Trust during this plug: a Pair from this computer is accepted from then on,
    // whatever host identity it carries (libimobiledevice makes a new one for each attempt).
    bool trustGranted = false;
    // Remembers its hosts across unplug and plug (every device that is not lenient).
    bool remembersHosts = false;
    std::string lockedOutHostId; // HostID of a Pair refused because the screen was locked
    // The profile's "backup" member (JSON text) and whether the profile is lenient, read by the
    // mobilebackup2 endpoint; the profile itself, to plug the phone again when it restarts.
    std::string backupSetup;
    bool lenient = false;
    std::shared_ptr<const Profile> profile;
};

// What the profile and the control commands inject into one request of device: the first delay and
// the first error found under its selectors (most specific first, see requestSelectors). The caller
// holds Registry::mutex().
struct Injection {
    int delayMs = 0;
    std::string error;
};
Injection injectionFor(const Device &device, const std::vector<std::string> &selectors);

class Registry {
public:
    Registry() = default;
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    std::mutex &mutex() { return mutex_; }

    // Plugs a device made from profile: new mux id, pair record put in (paired) or taken out of
    // (not paired) the store, Attached sent to listeners. Fails (nullptr, reason in error) when a
    // device with the same udid is plugged. Takes the lock itself.
    std::shared_ptr<Device> plug(const Profile &profile, std::string &error);
    // Unplugs: Detached to listeners, every tunnel to the device shut down, threads waiting in a
    // delay woken. keepFd, when not -1, is a tunnel left open so its thread can still send a last
    // reply (EnterRecovery). False when no such device is plugged. Takes the lock itself.
    bool unplug(const std::string &udid, int keepFd = -1);
    // Restarts the plugged device: it leaves (as unplug) and comes back at once under a new mux id,
    // with its values, settings and trusted hosts, locked and not yet unlocked since the start
    // (Device::bootLocked), its trust dialog closed. False when no such device is plugged. Takes the
    // lock itself.
    bool reboot(const std::string &udid);

    // Look-ups; nullptr when absent. Take the lock themselves.
    std::shared_ptr<Device> byUdid(const std::string &udid);
    std::shared_ptr<Device> byMuxId(uint32_t muxId);
    // Plugged devices in plug order. Takes the lock itself.
    std::vector<std::shared_ptr<Device>> devices();

    // Sends Result 0 and one Attached per present device on fd, then adds fd to the listeners, all
    // under the lock, so no event is lost or doubled. False when the writes failed.
    bool startListening(int fd, uint32_t tag);
    void stopListening(int fd);

    // Registers fd as a tunnel of device; false when the device has been unplugged meanwhile.
    bool attachTunnel(Device &device, int fd);
    void detachTunnel(Device &device, int fd);

    // Every accepted connection is tracked so stop() can shut it down.
    void trackConnection(int fd);
    void untrackConnection(int fd);

    // usbmuxd pair records, stored as the client sent them (binary plist bytes). Lock taken inside.
    std::optional<std::string> readPairRecord(const std::string &udid);
    // Stores the record and sends Paired to listeners when muxId names a plugged device with udid.
    void savePairRecord(const std::string &udid, const std::string &record, std::optional<uint64_t> muxId);
    bool deletePairRecord(const std::string &udid);
    // The user taps Trust on the dialog of device: the pending host is accepted, and the host's
    // usbmuxd (which pairs a newly trusted device itself) stores a record and sends Paired. False
    // with a reason when no dialog is showing. Takes the lock itself.
    bool trust(Device &device, std::string &error);
    // The user removes this computer's trust (Settings > General > Transfer or Reset > Reset
    // Location & Privacy): every accepted host is forgotten, and refused as the profile says.
    // Takes the lock itself.
    void forget(Device &device);
    const std::string &buid() const { return buid_; }

    // Waits ms milliseconds. Returns false early when the device leaves or the server stops.
    // Takes the lock itself.
    bool delay(Device &device, int ms);

    // Stops the server: every tracked connection is shut down, waiters are woken. Lock inside.
    void stop();
    bool stopping();

private:
    void broadcastLocked(const std::string &packet);
    // unplug with the lock held: the device taken out, or nullptr.
    std::shared_ptr<Device> unplugLocked(const std::string &udid, int keepFd);
    // A complete pair record for device and hostId (binary plist), as the host would keep it.
    std::string premadeRecordLocked(Device &device, const std::string &hostId);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    uint32_t nextMuxId_ = 1;
    std::vector<std::shared_ptr<Device>> devices_;
    std::map<std::string, std::string> pairRecords_;
    // Hosts each remembering device had accepted when it was last unplugged, by udid: a phone keeps
    // its pairings, and the host keeps its records, from one plug to the next.
    std::map<std::string, std::set<std::string>> rememberedHosts_;
    std::map<std::string, std::map<std::string, std::string>> rememberedCertificates_;
    std::map<std::string, std::set<std::string>> rememberedForgotten_;
    std::set<int> listeners_;
    std::set<int> connections_;
    const std::string buid_ = "7D3F1C52-6A0B-4E8D-9F21-3B5C7E9A1D40";
};

} // namespace vi
