// The virtual device's com.apple.mobile.house_arrest endpoint: one Vend request names an app's
// folder, then the connection speaks AFC rooted in it (afc_service.h).
#pragma once

#include <memory>

namespace vi {

class Registry;
struct Device;

// Runs on the tunnel's thread until the client closes or the device leaves. Does not close fd.
void serveHouseArrest(Registry &registry, const std::shared_ptr<Device> &device, int fd);

} // namespace vi
