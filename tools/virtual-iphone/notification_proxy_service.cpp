// The virtual device's notification_proxy endpoint. Messages are property lists behind a 4-byte
// big-endian length:
//   {Command: ObserveNotification, Name}  the client wants Name relayed (no answer)
//   {Command: PostNotification, Name}     a notice from the client, relayed to observers of Name
//   {Command: Shutdown}                   -> {Command: ProxyDeath}, then the connection ends
// A notice posted on the device (Device::notices) after the connection opened is sent to it as
// {Command: RelayNotification, Name} when the client observes that name.
#include "notification_proxy_service.h"

#include "device_registry.h"
#include "device_tls.h"
#include "log.h"


#include <set>

namespace vi {
namespace {

constexpr uint32_t kMaxMessage = 64 * 1024;
constexpr int kPollMs = 20;

bool sendCommand(LockdownChannel &channel, const char *command, const std::string &name = {})
{
    PlistNode dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "Command", plist_new_string(command));
    if (!name.empty())
        plist_dict_set_item(dict.get(), "Name", plist_new_string(name.c_str()));
    return channel.writeFrame(plistToBinary(dict.get()));
}

} // namespace

void serveNotificationProxy(Registry &registry, const std::shared_ptr<Device> &device, int fd)
{
    LockdownChannel channel(fd);
    std::set<std::string> observed;
    std::size_t seen = 0;
    {
        std::lock_guard lock(registry.mutex());
        seen = device->notices.size();
    }
    for (;;) {
        if (registry.stopping())
            return;
        if (!channel.waitForRequest(kPollMs)) {
            std::vector<std::string> fresh;
            {
                std::lock_guard lock(registry.mutex());
                if (!device->present)
                    return;
                for (; seen < device->notices.size(); ++seen)
                    fresh.push_back(device->notices[seen]);
            }
            for (const std::string &name : fresh)
                if (observed.count(name) && !sendCommand(channel, "RelayNotification", name))
                    return;
            continue;
        }
        PlistNode msg;
        if (!channel.readMessage(msg, kMaxMessage, "notification_proxy"))
            return;
        const std::string command = dictString(msg.get(), "Command");
        const std::string name = dictString(msg.get(), "Name");
        logLine(device->udid + " notification_proxy <- " + command + " " + name);
        {
            std::lock_guard lock(registry.mutex());
            device->requestLog.push_back("notification_proxy " + command + (name.empty() ? "" : " " + name));
            if (command == "PostNotification" && !name.empty())
                device->notices.push_back(name);
        }
        if (command == "ObserveNotification" && !name.empty()) {
            observed.insert(name);
        } else if (command == "Shutdown") {
            sendCommand(channel, "ProxyDeath");
            return;
        } else if (command != "PostNotification") {
            logLine("notification_proxy: unknown command, dropping connection");
            return;
        }
    }
}

} // namespace vi
