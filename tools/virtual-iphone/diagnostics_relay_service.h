// A com.apple.mobile.diagnostics_relay endpoint: answers IORegistry queries from the profile's
// "ioregistry" entries (the battery's AppleSmartBattery entry, for one), and Goodbye. Nothing else
// of the real service (restart, shutdown, sleep, diagnostics types) is implemented.
#pragma once

#include <memory>

namespace vi {

class Registry;
struct Device;

// Runs on the tunnel's thread until the client says Goodbye or closes, sends a malformed message,
// the device leaves or the server stops. Does not close fd.
void serveDiagnosticsRelay(Registry &registry, const std::shared_ptr<Device> &device, int fd);

} // namespace vi
