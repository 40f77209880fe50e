// A com.apple.mobile.notification_proxy endpoint: relays the device's notices (an app installed or
// removed, …) to a client that observes them, as the phone's notification proxy does.
#pragma once

#include <memory>

namespace vi {

class Registry;
struct Device;

// Runs on the tunnel's thread until the client sends Shutdown (answered with ProxyDeath) or closes,
// sends a malformed message, the device leaves or the server stops. Does not close fd.
void serveNotificationProxy(Registry &registry, const std::shared_ptr<Device> &device, int fd);

} // namespace vi
