// A com.apple.mobile.installation_proxy endpoint as a current phone answers it: Browse in pages
// (with or without Total), Lookup, Install from PublicStaging with the real stage sequence and
// percentages, Uninstall, and the real error shape (Error, ErrorDescription, ErrorDetail).
#pragma once

#include <memory>

namespace vi {

class Registry;
struct Device;

// Runs on the tunnel's thread until the client closes, sends a malformed message, the device leaves
// or the server stops. Does not close fd.
void serveInstallationProxy(Registry &registry, const std::shared_ptr<Device> &device, int fd);

} // namespace vi
