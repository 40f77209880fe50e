// The virtual device's springboardservices endpoint. Messages are property lists behind a 4-byte
// big-endian length; the requests name themselves with a lower-case "command":
//   getIconPNGData {bundleId}      -> {pngData: <PNG>} for an installed app; {} for another id
//   getIconState {formatVersion}   -> [[dock apps], [page of apps]…] of {displayIdentifier, displayName}
//   getInterfaceOrientation        -> {interfaceOrientation: 1}
// Anything else ends the connection, as SpringBoard drops a request it does not serve. The profile's
// errors and delays apply with the selectors "getIconPNGData:<bundle id>" and "<command>"
// ("!close" drops the connection, "!silent" never answers again).
#include "springboard_service.h"

#include "device_registry.h"
#include "device_tls.h"
#include "installed_apps.h"
#include "log.h"


namespace vi {
namespace {

constexpr uint32_t kMaxMessage = 64 * 1024;
constexpr uint32_t kAppsPerPage = 24;

PlistNode iconState(Registry &registry, Device &device)
{
    PlistNode pages(plist_new_array());
    plist_t page = nullptr;
    uint32_t onPage = 0;
    std::lock_guard lock(registry.mutex());
    plist_array_append_item(pages.get(), plist_new_array()); // the dock
    for (const PlistNode &app : device.apps.list) {
        if (page == nullptr || onPage == kAppsPerPage) {
            page = plist_new_array();
            plist_array_append_item(pages.get(), page);
            onPage = 0;
        }
        plist_t icon = plist_new_dict();
        plist_dict_set_item(icon, "displayIdentifier", plist_new_string(bundleIdOf(app.get()).c_str()));
        plist_dict_set_item(icon, "displayName", plist_new_string(dictString(app.get(), "CFBundleDisplayName").c_str()));
        plist_array_append_item(page, icon);
        ++onPage;
    }
    return pages;
}

} // namespace

void serveSpringboard(Registry &registry, const std::shared_ptr<Device> &device, int fd)
{
    LockdownChannel channel(fd);
    for (;;) {
        PlistNode msg;
        if (!channel.readMessage(msg, kMaxMessage, "springboardservices"))
            return;
        const std::string command = dictString(msg.get(), "command");
        const std::string bundleId = dictString(msg.get(), "bundleId");
        const std::string logEntry = bundleId.empty() ? command : command + " " + bundleId;
        logLine(device->udid + " springboardservices <- " + logEntry);

        Injection found;
        bool installed = false;
        {
            std::lock_guard lock(registry.mutex());
            device->requestLog.push_back("springboardservices " + logEntry);
            found = injectionFor(*device, requestSelectors(command, "", bundleId));
            for (const PlistNode &app : device->apps.list)
                installed = installed || bundleIdOf(app.get()) == bundleId;
        }
        if (found.delayMs > 0 && !registry.delay(*device, found.delayMs))
            return;
        if (found.error == "!silent") {
            channel.readUntilClosed();
            return;
        }
        if (!found.error.empty())
            return;

        PlistNode reply;
        if (command == "getIconPNGData") {
            reply = PlistNode(plist_new_dict());
            if (installed) {
                const std::string png = iconPngFor(bundleId);
                plist_dict_set_item(reply.get(), "pngData", plist_new_data(png.data(), png.size()));
            }
        } else if (command == "getIconState") {
            reply = iconState(registry, *device);
        } else if (command == "getInterfaceOrientation") {
            reply = PlistNode(plist_new_dict());
            plist_dict_set_item(reply.get(), "interfaceOrientation", plist_new_uint(1));
        } else {
            logLine("springboardservices: unknown command, dropping connection");
            return;
        }
        if (!channel.writeFrame(plistToBinary(reply.get())))
            return;
    }
}

} // namespace vi
