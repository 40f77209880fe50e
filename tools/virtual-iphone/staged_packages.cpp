// Reading an Install's package from the virtual device's PublicStaging.
#include "staged_packages.h"

#include "device_registry.h"

namespace vi {

StagedPackage readStagedPackage(Registry &, Device &, const std::string &packagePath)
{
    // The device's AFC file tree does not hold packages yet: every Install finds none.
    StagedPackage package;
    package.error = "PackageExtractionFailed";
    package.errorText = "Could not open " + packagePath + ": No such file or directory";
    return package;
}

} // namespace vi
