// house_arrest as a current phone answers it:
//   {Command: VendDocuments, Identifier}  -> {Status: Complete} for an app of the profile's
//        appFolders that shares its documents; {Error: InstallationLookupFailed} for an app that
//        does not share them or is not installed
//   {Command: VendContainer, Identifier}  -> Complete for any installed app
//   any other command                     -> {Error: UnknownCommand}
// After Complete the connection carries AFC over the app's container (Documents inside). The
// profile's errors apply with the selectors "VendDocuments:<bundle id>" and "VendDocuments".
#include "house_arrest_service.h"

#include "afc_service.h"
#include "device_registry.h"
#include "device_tls.h"
#include "log.h"
#include "media_area.h"

namespace vi {

namespace {

constexpr uint32_t kMaxMessage = 64 * 1024;

PlistNode reply(const char *key, const char *value)
{
    PlistNode dict(plist_new_dict());
    plist_dict_set_item(dict.get(), key, plist_new_string(value));
    return dict;
}

} // namespace

void serveHouseArrest(Registry &registry, const std::shared_ptr<Device> &device, int fd)
{
    LockdownChannel channel(fd);
    PlistNode msg;
    if (!channel.readMessage(msg, kMaxMessage, "house_arrest"))
        return;
    const std::string command = dictString(msg.get(), "Command");
    const std::string bundleId = dictString(msg.get(), "Identifier");
    logLine(device->udid + " house_arrest <- " + command + " " + bundleId);

    std::shared_ptr<MediaArea> container;
    std::string error;
    std::string model;
    {
        std::lock_guard lock(registry.mutex());
        device->requestLog.push_back("house_arrest " + command + " " + bundleId);
        auto app = device->appContainers.find(bundleId);
        if (command != "VendDocuments" && command != "VendContainer")
            error = "UnknownCommand";
        else if (app == device->appContainers.end() || (command == "VendDocuments" && !app->second.first))
            error = "InstallationLookupFailed";
        else
            container = app->second.second;
        const Injection found = injectionFor(*device, requestSelectors(command, "", bundleId));
        if (!found.error.empty())
            error = found.error;
        auto type = device->values[""].find("ProductType");
        if (type != device->values[""].end())
            model = stringValue(type->second.get());
    }
    if (!error.empty()) {
        channel.writeFrame(plistToXml(reply("Error", error.c_str()).get()));
        return;
    }
    if (!channel.writeFrame(plistToXml(reply("Status", "Complete").get())))
        return;
    serveAfcArea(*container, device->udid + " " + bundleId, model, fd, afcInjectionFor(registry, device));
}

} // namespace vi
