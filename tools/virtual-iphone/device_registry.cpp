// Devices, pair records, listeners and open connections of one virtual-iphone server.
#include "device_registry.h"

#include "log.h"
#include "premade_pair_record.h"
#include "socket_io.h"
#include "usbmux_wire.h"

#include <algorithm>
#include <chrono>
#include <sys/socket.h>

namespace vi {

Injection injectionFor(const Device &device, const std::vector<std::string> &selectors)
{
    Injection found;
    for (const std::string &selector : selectors) {
        if (auto d = device.delaysMs.find(selector); d != device.delaysMs.end() && !found.delayMs)
            found.delayMs = d->second;
        if (auto e = device.errors.find(selector); e != device.errors.end() && found.error.empty())
            found.error = e->second;
    }
    return found;
}

std::shared_ptr<Device> Registry::plug(const Profile &profile, std::string &error)
{
    std::lock_guard lock(mutex_);
    for (const auto &d : devices_) {
        if (d->udid == profile.udid) {
            error = "device " + profile.udid + " is already plugged";
            return nullptr;
        }
    }
    auto device = std::make_shared<Device>();
    device->udid = profile.udid;
    // A new mux id per plug, as the real daemon does: handles from before a re-plug go stale.
    device->muxId = nextMuxId_++;
    device->values = profile.values;
    device->ioregistry = profile.ioregistry;
    device->apps = profile.apps;
    device->errors = profile.errors;
    device->delaysMs = profile.delaysMs;
    device->validatePair = profile.validatePair;
    device->trustDialog = profile.trustDialog;
    device->locked = profile.locked;
    device->idleTimeoutMs = profile.idleTimeoutMs;
    device->tlsMinVersion = profile.tlsMinVersion;
    device->profileHostId = profile.hostId;
    device->backupSetup = profile.backupSetup;
    device->lenient = profile.lenient;
    device->profile = std::make_shared<const Profile>(profile);
    device->checkHostCertificate = profile.checkHostCertificate;
    device->sessionGuarded = profile.sessionGuarded;
    device->forgottenHostClosesTls = profile.forgottenHostClosesTls;
    if (profile.sessionSsl) {
        device->identity = DeviceIdentity::make(profile.deviceKey, error);
        if (!device->identity)
            return nullptr;
        // The key the device hands out is the key it proves in the TLS handshake.
        const std::string &pem = device->identity->publicKeyPem();
        device->values[""]["DevicePublicKey"] =
            PlistNode(plist_new_data(pem.data(), static_cast<uint64_t>(pem.size())));
    }
    device->media = MediaArea::make(profile.media, error);
    if (!device->media)
        return nullptr;
    for (const auto &[bundleId, app] : profile.appFolders) {
        std::shared_ptr<MediaArea> container = MediaArea::makeAppContainer(app, error);
        if (!container)
            return nullptr;
        device->appContainers[bundleId] = {app.sharesDocuments, std::move(container)};
    }
    device->remembersHosts = !profile.lenient;
    if (auto known = rememberedHosts_.find(profile.udid); device->remembersHosts && known != rememberedHosts_.end()) {
        // Plugged again: the phone and the host both still know each other as they did.
        device->acceptedHostIds = known->second;
        device->hostCertificates = rememberedCertificates_[profile.udid];
        device->forgottenHostIds = rememberedForgotten_[profile.udid];
    } else if (profile.paired) {
        pairRecords_[profile.udid] = premadeRecordLocked(*device, profile.hostId);
        if (profile.trusted) {
            device->acceptedHostIds.insert(profile.hostId);
            device->hostCertificates[profile.hostId] = certificateDer(premadeRootCertificatePem());
        }
    } else {
        pairRecords_.erase(profile.udid);
    }
    devices_.push_back(device);
    broadcastLocked(usbmuxPacket(usbmuxAttachedMessage(device->muxId, device->udid).get(), 0));
    logLine("plugged " + device->udid + " as device " + std::to_string(device->muxId));
    return device;
}

bool Registry::unplug(const std::string &udid, int keepFd)
{
    std::lock_guard lock(mutex_);
    return unplugLocked(udid, keepFd) != nullptr;
}

bool Registry::reboot(const std::string &udid)
{
    std::lock_guard lock(mutex_);
    std::shared_ptr<Device> old = unplugLocked(udid, -1);
    if (!old)
        return false;
    // The same phone after its restart: what it stores survives, what lives in a connection or on its
    // screen does not.
    auto device = std::make_shared<Device>(*old);
    device->muxId = nextMuxId_++;
    device->present = true;
    device->tunnels.clear();
    device->services.clear();
    device->dialog = Device::Dialog::None;
    device->pendingHostId.clear();
    device->trustGranted = false;
    device->lockedOutHostId.clear();
    device->lastTlsVersion.clear();
    device->locked = true;
    device->bootLocked = true;
    devices_.push_back(device);
    broadcastLocked(usbmuxPacket(usbmuxAttachedMessage(device->muxId, device->udid).get(), 0));
    logLine("restarted " + udid + " as device " + std::to_string(device->muxId));
    return true;
}

std::shared_ptr<Device> Registry::unplugLocked(const std::string &udid, int keepFd)
{
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto &d) { return d->udid == udid; });
    if (it == devices_.end())
        return nullptr;
    std::shared_ptr<Device> device = *it;
    devices_.erase(it);
    device->present = false;
    if (device->remembersHosts) {
        rememberedHosts_[udid] = device->acceptedHostIds;
        rememberedCertificates_[udid] = device->hostCertificates;
        rememberedForgotten_[udid] = device->forgottenHostIds;
    }
    broadcastLocked(usbmuxPacket(usbmuxDeviceEvent("Detached", device->muxId).get(), 0));
    // Shutting down (not closing) wakes the tunnel's thread, which still owns and closes the fd.
    for (int fd : device->tunnels)
        if (fd != keepFd)
            ::shutdown(fd, SHUT_RDWR);
    changed_.notify_all();
    logLine("unplugged " + udid);
    return device;
}

std::shared_ptr<Device> Registry::byUdid(const std::string &udid)
{
    std::lock_guard lock(mutex_);
    for (const auto &d : devices_)
        if (d->udid == udid)
            return d;
    return nullptr;
}

std::shared_ptr<Device> Registry::byMuxId(uint32_t muxId)
{
    std::lock_guard lock(mutex_);
    for (const auto &d : devices_)
        if (d->muxId == muxId)
            return d;
    return nullptr;
}

std::vector<std::shared_ptr<Device>> Registry::devices()
{
    std::lock_guard lock(mutex_);
    return devices_;
}

bool Registry::startListening(int fd, uint32_t tag)
{
    std::lock_guard lock(mutex_);
    std::string out = usbmuxResultPacket(UsbmuxResult::Ok, tag);
    for (const auto &d : devices_)
        out += usbmuxPacket(usbmuxAttachedMessage(d->muxId, d->udid).get(), 0);
    if (!writeAll(fd, out.data(), out.size()))
        return false;
    listeners_.insert(fd);
    return true;
}

void Registry::stopListening(int fd)
{
    std::lock_guard lock(mutex_);
    listeners_.erase(fd);
}

void Registry::broadcastLocked(const std::string &packet)
{
    for (int fd : listeners_) {
        // A listener that does not take the event (gone, or stalled past the send timeout) is cut
        // off; its own thread sees the shutdown and removes it.
        if (!writeAll(fd, packet.data(), packet.size()))
            ::shutdown(fd, SHUT_RDWR);
    }
}

bool Registry::attachTunnel(Device &device, int fd)
{
    std::lock_guard lock(mutex_);
    if (!device.present || stopping_)
        return false;
    device.tunnels.insert(fd);
    return true;
}

void Registry::detachTunnel(Device &device, int fd)
{
    std::lock_guard lock(mutex_);
    device.tunnels.erase(fd);
}

void Registry::trackConnection(int fd)
{
    std::lock_guard lock(mutex_);
    connections_.insert(fd);
    if (stopping_)
        ::shutdown(fd, SHUT_RDWR);
}

void Registry::untrackConnection(int fd)
{
    std::lock_guard lock(mutex_);
    connections_.erase(fd);
}

std::optional<std::string> Registry::readPairRecord(const std::string &udid)
{
    std::lock_guard lock(mutex_);
    auto it = pairRecords_.find(udid);
    if (it == pairRecords_.end())
        return std::nullopt;
    return it->second;
}

void Registry::savePairRecord(const std::string &udid, const std::string &record, std::optional<uint64_t> muxId)
{
    std::lock_guard lock(mutex_);
    pairRecords_[udid] = record;
    if (!muxId)
        return;
    for (const auto &d : devices_) {
        if (d->muxId == *muxId && d->udid == udid)
            broadcastLocked(usbmuxPacket(usbmuxDeviceEvent("Paired", d->muxId).get(), 0));
    }
}

bool Registry::deletePairRecord(const std::string &udid)
{
    std::lock_guard lock(mutex_);
    return pairRecords_.erase(udid) > 0;
}

std::string Registry::premadeRecordLocked(Device &device, const std::string &hostId)
{
    const auto &defaults = device.values[""];
    auto cert = defaults.find("DeviceCertificate");
    auto wifi = defaults.find("WiFiAddress");
    std::string wifiText = wifi != defaults.end() ? stringValue(wifi->second.get()) : std::string();
    PlistNode record =
        premadePairRecord(hostId, buid_, cert != defaults.end() ? cert->second.get() : nullptr, wifiText);
    return plistToBinary(record.get());
}

bool Registry::trust(Device &device, std::string &error)
{
    std::lock_guard lock(mutex_);
    if (device.dialog != Device::Dialog::Pending) {
        error = "no trust dialog is showing on " + device.udid;
        return false;
    }
    device.dialog = Device::Dialog::None;
    device.trustGranted = true;
    device.acceptedHostIds.insert(device.pendingHostId);
    device.acceptedHostIds.insert(device.profileHostId);
    device.forgottenHostIds.erase(device.pendingHostId);
    device.forgottenHostIds.erase(device.profileHostId);
    if (!device.pendingCertificate.empty())
        device.hostCertificates[device.pendingHostId] = device.pendingCertificate;
    device.hostCertificates[device.profileHostId] = certificateDer(premadeRootCertificatePem());
    // What usbmuxd does once the user trusts: pair with its own host identity, save the record and
    // tell every listener.
    pairRecords_[device.udid] = premadeRecordLocked(device, device.profileHostId);
    if (device.present)
        broadcastLocked(usbmuxPacket(usbmuxDeviceEvent("Paired", device.muxId).get(), 0));
    logLine("trusted on " + device.udid);
    return true;
}

void Registry::forget(Device &device)
{
    std::lock_guard lock(mutex_);
    device.forgottenHostIds.insert(device.acceptedHostIds.begin(), device.acceptedHostIds.end());
    device.acceptedHostIds.clear();
    device.hostCertificates.clear();
    device.trustGranted = false;
    logLine("forgot the trusted computers on " + device.udid);
}

bool Registry::delay(Device &device, int ms)
{
    std::unique_lock lock(mutex_);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    changed_.wait_until(lock, until, [&] { return stopping_ || !device.present; });
    return !stopping_ && device.present;
}

void Registry::stop()
{
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : connections_)
        ::shutdown(fd, SHUT_RDWR);
    changed_.notify_all();
}

bool Registry::stopping()
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

} // namespace vi
