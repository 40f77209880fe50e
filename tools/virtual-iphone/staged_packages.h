// What the virtual device's installation_proxy finds at an Install's PackagePath: the package read
// from the device's PublicStaging (written there over AFC), opened as a zip, and the app its
// Payload/<Name>.app/Info.plist describes, checked against the device as installd checks it.
#pragma once

#include "plist_node.h"

#include <string>

namespace vi {

class Registry;
struct Device;

struct StagedPackage {
    std::string bundleId;
    // The app's dictionary as Browse lists it afterwards.
    PlistNode app;
    // Empty when the package can be installed; otherwise the installation_proxy error name
    // (PackageExtractionFailed, DeviceOSVersionTooLow, DeviceFamilyNotSupported…) and its text.
    std::string error;
    std::string errorText;
};

StagedPackage readStagedPackage(Registry &registry, Device &device, const std::string &packagePath);

} // namespace vi
