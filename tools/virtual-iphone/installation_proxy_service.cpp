// The virtual device's installation_proxy endpoint. Messages are property lists behind a 4-byte
// big-endian length. Requests and answers, as current phones give them:
//   Browse {ClientOptions: {ApplicationType, ReturnAttributes, ShowPlaceholders, BundleIDs}}
//       -> {Status: BrowsingApplications, CurrentIndex, CurrentAmount, CurrentList, Total?} per page,
//          then {Status: Complete}. Placeholders (offloaded apps, IsPlaceholder) only when
//          ShowPlaceholders is true.
//   Lookup {ClientOptions: {BundleIDs, ReturnAttributes}} -> {LookupResult: {id: {…}}, Status: Complete}
//   Install {PackagePath, ClientOptions} -> {Status: <stage>, PercentComplete} per stage, then
//       {Status: Complete}; the app then appears in Browse and notification_proxy relays
//       com.apple.mobile.application_installed.
//   Uninstall {ApplicationIdentifier} -> RemovingApplication 50, GeneratingApplicationMap 90, Complete.
// Failures: {Error, ErrorDescription, ErrorDetail?}. The profile's errors and delays apply with the
// selectors "<Command>:<bundle id>" and "<Command>" ("!close" drops the connection, "!silent" never
// answers again); a delay of Install or Uninstall comes before every stage.
#include "installation_proxy_service.h"

#include "device_registry.h"
#include "device_tls.h"
#include "installed_apps.h"
#include "log.h"
#include "staged_packages.h"


#include <algorithm>
#include <set>

namespace vi {
namespace {

constexpr uint32_t kMaxMessage = 1024 * 1024;

struct ErrorShape {
    const char *name;
    const char *description;
    uint32_t detail; // 0: the phone sends no ErrorDetail for it
};

// What a phone says for the failures the tests provoke. ErrorDetail's low 32 bits are the 0xE80080xx
// code the description names; the descriptions are the phone's own wording where one was at hand
// (ideviceinstaller issue reports), plausible otherwise.
constexpr ErrorShape kErrors[] = {
    {"ApplicationVerificationFailed",
     "Failed to verify code signature of /private/var/installd/Library/Caches/com.apple.mobile.installd.staging/"
     "temp.8FTrnA/extracted/Payload/App.app : 0xe8008015 (A valid provisioning profile for this executable was "
     "not found.)",
     0xE8008015u},
    {"DeviceOSVersionTooLow", "The system version is lower than the minimum OS version specified for bundle.", 0},
    {"DeviceFamilyNotSupported", "This application does not support this kind of device.", 0},
    {"PackageExtractionFailed", "Failed to extract package: the archive is not a valid zip file.", 0},
    {"PackageInspectionFailed", "Failed to get the bundle identifier of the package.", 0},
    {"InsufficientStorage", "Not enough space on the device to install the app.", 0},
    {"UninstallProhibited", "Uninstall of this app is not allowed.", 0},
    {"InstallProhibited", "Installation of apps is restricted on this device.", 0},
    {"APIInternalError", "An internal error occurred.", 0},
};

PlistNode errorMessage(const std::string &name, const std::string &description = {})
{
    PlistNode dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "Error", plist_new_string(name.c_str()));
    std::string text = description;
    uint32_t detail = 0;
    for (const ErrorShape &e : kErrors) {
        if (name == e.name) {
            if (text.empty())
                text = e.description;
            detail = e.detail;
        }
    }
    if (!text.empty())
        plist_dict_set_item(dict.get(), "ErrorDescription", plist_new_string(text.c_str()));
    if (detail != 0)
        plist_dict_set_item(dict.get(), "ErrorDetail", plist_new_uint(static_cast<uint64_t>(static_cast<int32_t>(detail))));
    return dict;
}

PlistNode statusMessage(const char *status, int percent = -1)
{
    PlistNode dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "Status", plist_new_string(status));
    if (percent >= 0)
        plist_dict_set_item(dict.get(), "PercentComplete", plist_new_uint(static_cast<uint64_t>(percent)));
    return dict;
}

bool send(LockdownChannel &channel, const PlistNode &message) { return channel.writeFrame(plistToBinary(message.get())); }

std::vector<std::string> stringsOf(plist_t array)
{
    std::vector<std::string> out;
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY)
        return out;
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
        const std::string s = stringValue(plist_array_get_item(array, i));
        if (!s.empty())
            out.push_back(s);
    }
    return out;
}

bool boolOf(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    uint8_t value = 0;
    if (node != nullptr && plist_get_node_type(node) == PLIST_BOOLEAN)
        plist_get_bool_val(node, &value);
    return value != 0;
}

// A copy of app holding only the attributes asked for (all of them when none are named).
plist_t withAttributes(plist_t app, const std::vector<std::string> &attributes)
{
    if (attributes.empty())
        return plist_copy(app);
    plist_t out = plist_new_dict();
    for (const std::string &key : attributes)
        if (plist_t value = plist_dict_get_item(app, key.c_str()))
            plist_dict_set_item(out, key.c_str(), plist_copy(value));
    return out;
}

// The apps a Browse or Lookup selects, copied under the registry lock.
std::vector<PlistNode> selectApps(Registry &registry, Device &device, plist_t options, bool lookup)
{
    std::string type = dictString(options, "ApplicationType");
    if (type.empty())
        type = "Any";
    const bool placeholders = boolOf(options, "ShowPlaceholders");
    const std::vector<std::string> wanted = stringsOf(plist_dict_get_item(options, "BundleIDs"));
    const std::set<std::string> ids(wanted.begin(), wanted.end());
    const std::vector<std::string> attributes = stringsOf(plist_dict_get_item(options, "ReturnAttributes"));

    std::vector<PlistNode> out;
    std::lock_guard lock(registry.mutex());
    for (const PlistNode &app : device.apps.list) {
        const std::string id = bundleIdOf(app.get());
        if (!ids.empty() && !ids.count(id))
            continue;
        if (type != "Any" && dictString(app.get(), "ApplicationType") != type)
            continue;
        if (!lookup && !placeholders && boolOf(app.get(), "IsPlaceholder"))
            continue;
        out.emplace_back(withAttributes(app.get(), attributes));
    }
    return out;
}

bool serveBrowse(Registry &registry, Device &device, LockdownChannel &channel, plist_t options)
{
    const std::vector<PlistNode> apps = selectApps(registry, device, options, false);
    int pageSize = 20;
    bool sendTotal = true, statusless = false;
    {
        std::lock_guard lock(registry.mutex());
        pageSize = device.apps.pageSize;
        sendTotal = device.apps.sendTotal;
        statusless = device.apps.statuslessProgress;
    }
    for (std::size_t index = 0; index < apps.size(); index += static_cast<std::size_t>(pageSize)) {
        const std::size_t amount = std::min(apps.size() - index, static_cast<std::size_t>(pageSize));
        PlistNode page(plist_new_dict());
        // The second page of a statusless profile comes without Status.
        if (!(statusless && index == static_cast<std::size_t>(pageSize)))
            plist_dict_set_item(page.get(), "Status", plist_new_string("BrowsingApplications"));
        plist_dict_set_item(page.get(), "CurrentIndex", plist_new_uint(index));
        plist_dict_set_item(page.get(), "CurrentAmount", plist_new_uint(amount));
        if (sendTotal)
            plist_dict_set_item(page.get(), "Total", plist_new_uint(apps.size()));
        plist_t list = plist_new_array();
        for (std::size_t i = index; i < index + amount; ++i)
            plist_array_append_item(list, apps[i].copy());
        plist_dict_set_item(page.get(), "CurrentList", list);
        if (!send(channel, page))
            return false;
    }
    return send(channel, statusMessage("Complete"));
}

bool serveLookup(Registry &registry, Device &device, LockdownChannel &channel, plist_t options)
{
    PlistNode reply(plist_new_dict());
    plist_t result = plist_new_dict();
    for (PlistNode &app : selectApps(registry, device, options, true)) {
        // The identifier is the key even when ReturnAttributes left it out of the dictionary.
        const std::vector<std::string> wanted = stringsOf(plist_dict_get_item(options, "BundleIDs"));
        std::string id = bundleIdOf(app.get());
        if (id.empty() && wanted.size() == 1)
            id = wanted.front();
        if (!id.empty())
            plist_dict_set_item(result, id.c_str(), app.release());
    }
    plist_dict_set_item(reply.get(), "LookupResult", result);
    plist_dict_set_item(reply.get(), "Status", plist_new_string("Complete"));
    return send(channel, reply);
}

// Waits the injected delay of a stage; false when the device left or the server stops meanwhile.
bool stageDelay(Registry &registry, Device &device, int delayMs)
{
    return delayMs <= 0 || registry.delay(device, delayMs);
}

struct Stage {
    const char *status;
    int percent;
};
// The sequence a current phone reports for an install.
constexpr Stage kInstallStages[] = {
    {"CreatingStagingDirectory", 5}, {"ExtractingPackage", 15},        {"InspectingPackage", 20},
    {"TakingInstallLock", 20},       {"PreflightingApplication", 30},  {"InstallingEmbeddedProfile", 30},
    {"VerifyingApplication", 40},    {"CreatingContainer", 50},        {"InstallingApplication", 60},
    {"PostflightingApplication", 70}, {"SandboxingApplication", 80},   {"GeneratingApplicationMap", 90},
};

// Install: the package is read from the device's PublicStaging (staged_packages.h); its Info.plist
// decides what is installed and what is refused (system too old, wrong device family). An injected
// error is answered after VerifyingApplication, where a phone finds a bad signature.
bool serveInstall(Registry &registry, Device &device, LockdownChannel &channel, plist_t msg, const std::string &injected,
                  int delayMs, bool &dropped)
{
    const std::string path = dictString(msg, "PackagePath");
    StagedPackage package = readStagedPackage(registry, device, path);
    bool statusless = false;
    {
        std::lock_guard lock(registry.mutex());
        statusless = device.apps.statuslessProgress;
    }
    std::string refusal = injected;
    std::string refusalText;
    if (refusal.empty() && !package.error.empty()) {
        refusal = package.error;
        refusalText = package.errorText;
    }
    for (const Stage &stage : kInstallStages) {
        if (!stageDelay(registry, device, delayMs)) {
            dropped = true;
            return false;
        }
        // A package that cannot be read fails where the phone reads it.
        if (!refusal.empty() && refusal != injected && std::string(stage.status) == "InspectingPackage")
            return send(channel, errorMessage(refusal, refusalText));
        if (refusal == "!close" && stage.percent >= 50) {
            dropped = true;
            return false;
        }
        if (!send(channel, statusMessage(stage.status, stage.percent)))
            return false;
        if (statusless && stage.percent == 30 && std::string(stage.status) == "PreflightingApplication") {
            PlistNode progress(plist_new_dict());
            plist_dict_set_item(progress.get(), "PercentComplete", plist_new_uint(35));
            if (!send(channel, progress))
                return false;
        }
        if (!injected.empty() && injected != "!close" && std::string(stage.status) == "VerifyingApplication")
            return send(channel, errorMessage(injected));
    }
    {
        std::lock_guard lock(registry.mutex());
        auto &list = device.apps.list;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const PlistNode &app) { return bundleIdOf(app.get()) == package.bundleId; }),
                   list.end());
        list.push_back(std::move(package.app));
        device.notices.emplace_back("com.apple.mobile.application_installed");
    }
    return send(channel, statusMessage("Complete"));
}

bool serveUninstall(Registry &registry, Device &device, LockdownChannel &channel, const std::string &id, int delayMs,
                    bool &dropped)
{
    bool known = false, system = false;
    {
        std::lock_guard lock(registry.mutex());
        for (const PlistNode &app : device.apps.list) {
            if (bundleIdOf(app.get()) == id) {
                known = true;
                system = dictString(app.get(), "ApplicationType") == "System";
            }
        }
    }
    if (system)
        return send(channel, errorMessage("UninstallProhibited"));
    for (const Stage &stage : {Stage{"RemovingApplication", 50}, Stage{"GeneratingApplicationMap", 90}}) {
        if (!stageDelay(registry, device, delayMs)) {
            dropped = true;
            return false;
        }
        if (!send(channel, statusMessage(stage.status, stage.percent)))
            return false;
    }
    if (known) {
        std::lock_guard lock(registry.mutex());
        auto &list = device.apps.list;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const PlistNode &app) { return bundleIdOf(app.get()) == id; }),
                   list.end());
        device.notices.emplace_back("com.apple.mobile.application_uninstalled");
    }
    return send(channel, statusMessage("Complete"));
}

} // namespace

void serveInstallationProxy(Registry &registry, const std::shared_ptr<Device> &device, int fd)
{
    LockdownChannel channel(fd); // installation_proxy stays in plain text
    for (;;) {
        PlistNode msg;
        if (!channel.readMessage(msg, kMaxMessage, "installation_proxy"))
            return;
        const std::string command = dictString(msg.get(), "Command");
        if (command.empty()) {
            logLine("installation_proxy: message without Command, dropping connection");
            return;
        }
        plist_t options = plist_dict_get_item(msg.get(), "ClientOptions");
        if (options != nullptr && plist_get_node_type(options) != PLIST_DICT)
            options = nullptr;
        std::string subject = dictString(msg.get(), "ApplicationIdentifier");
        if (subject.empty())
            subject = dictString(options, "CFBundleIdentifier");
        const std::string logEntry = subject.empty() ? command : command + " " + subject;
        logLine(device->udid + " installation_proxy <- " + logEntry);

        Injection found;
        {
            std::lock_guard lock(registry.mutex());
            device->requestLog.push_back("installation_proxy " + logEntry);
            found = injectionFor(*device, requestSelectors(command, "", subject));
        }
        const bool staged = command == "Install" || command == "Uninstall" || command == "Upgrade";
        if (!staged && found.delayMs > 0 && !registry.delay(*device, found.delayMs))
            return;
        if (found.error == "!silent") {
            channel.readUntilClosed();
            return;
        }
        if (found.error == "!close" && !staged)
            return;
        if (!found.error.empty() && !staged) {
            if (!send(channel, errorMessage(found.error)))
                return;
            continue;
        }

        bool ok = true, dropped = false;
        if (command == "Browse") {
            ok = serveBrowse(registry, *device, channel, options);
        } else if (command == "Lookup") {
            ok = serveLookup(registry, *device, channel, options);
        } else if (command == "Install" || command == "Upgrade") {
            ok = serveInstall(registry, *device, channel, msg.get(), found.error, found.delayMs, dropped);
        } else if (command == "Uninstall") {
            if (!found.error.empty() && found.error != "!close")
                ok = send(channel, errorMessage(found.error));
            else if (found.error == "!close")
                return;
            else
                ok = serveUninstall(registry, *device, channel, subject, found.delayMs, dropped);
        } else {
            ok = send(channel, errorMessage("UnknownCommand", "Unknown command " + command));
        }
        if (!ok || dropped)
            return;
    }
}

} // namespace vi
