// A com.apple.springboardservices endpoint: app icons (getIconPNGData), the icon layout
// (getIconState) and the interface orientation, from the profile's installed apps.
#pragma once

#include <memory>

namespace vi {

class Registry;
struct Device;

// Runs on the tunnel's thread until the client closes, sends a malformed or unknown request, the
// device leaves or the server stops. Does not close fd.
void serveSpringboard(Registry &registry, const std::shared_ptr<Device> &device, int fd);

} // namespace vi
