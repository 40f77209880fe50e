// Reading an Install's package from the virtual device's media area (where AFC wrote it), as
// installd does: a zip holding Payload/<Name>.app/Info.plist, whose bundle identifier, versions,
// MinimumOSVersion and UIDeviceFamily decide what is installed or why it is refused.
#include "staged_packages.h"

#include "device_registry.h"

#include <zip.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vi {
namespace {

constexpr zip_uint64_t kMaxInfoPlist = 4 * 1024 * 1024;

std::vector<int> versionParts(const std::string &text)
{
    std::vector<int> parts;
    const char *p = text.c_str();
    while (*p != '\0') {
        char *end = nullptr;
        parts.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        if (end == p)
            break;
        p = *end == '.' ? end + 1 : end;
        if (*end != '.')
            break;
    }
    return parts;
}

// a < b, comparing dotted versions part by part (missing parts are 0).
bool versionBelow(const std::string &a, const std::string &b)
{
    std::vector<int> x = versionParts(a), y = versionParts(b);
    x.resize(std::max(x.size(), y.size()));
    y.resize(x.size());
    return x < y;
}

StagedPackage refused(const char *error, const std::string &text)
{
    StagedPackage package;
    package.error = error;
    package.errorText = text;
    return package;
}

// Info.plist of the one Payload/<Name>.app in the archive; empty when there is none.
std::string infoPlistOf(zip_t *archive, std::string &appName)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name == nullptr)
            continue;
        const std::string entry = name;
        const std::string suffix = ".app/Info.plist";
        if (entry.rfind("Payload/", 0) != 0 || entry.size() <= 8 + suffix.size()
            || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        appName = entry.substr(8, entry.size() - 8 - suffix.size() + 4);
        if (appName.find('/') != std::string::npos)
            continue;
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)
            || st.size > kMaxInfoPlist)
            return {};
        std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0),
                                                                zip_fclose);
        if (!file)
            return {};
        std::string bytes(st.size, '\0');
        if (zip_fread(file.get(), bytes.data(), st.size) != static_cast<zip_int64_t>(st.size))
            return {};
        return bytes;
    }
    return {};
}

} // namespace

StagedPackage readStagedPackage(Registry &registry, Device &device, const std::string &packagePath)
{
    std::string root, productVersion, deviceClass;
    {
        std::lock_guard lock(registry.mutex());
        if (device.media)
            root = device.media->root();
        auto &defaults = device.values[""];
        if (auto it = defaults.find("ProductVersion"); it != defaults.end())
            productVersion = stringValue(it->second.get());
        if (auto it = defaults.find("DeviceClass"); it != defaults.end())
            deviceClass = stringValue(it->second.get());
    }
    if (packagePath.empty() || packagePath.find("..") != std::string::npos)
        return refused("PackageExtractionFailed", "Could not open the package: invalid path");
    const std::string file = root + "/" + (packagePath.front() == '/' ? packagePath.substr(1) : packagePath);
    struct stat st;
    if (root.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return refused("PackageExtractionFailed", "Could not open " + packagePath + ": No such file or directory");

    int zipError = 0;
    std::unique_ptr<zip_t, void (*)(zip_t *)> archive(zip_open(file.c_str(), ZIP_RDONLY, &zipError), zip_discard);
    if (!archive)
        return refused("PackageExtractionFailed", "Failed to extract package " + packagePath + ": not a zip archive");
    std::string appName;
    const std::string infoBytes = infoPlistOf(archive.get(), appName);
    PlistNode info = plistFromWire(infoBytes.data(), infoBytes.size());
    if (!info || plist_get_node_type(info.get()) != PLIST_DICT)
        return refused("PackageInspectionFailed", "Failed to get the bundle of the package: no Payload/<Name>.app/Info.plist");
    const std::string bundleId = dictString(info.get(), "CFBundleIdentifier");
    if (bundleId.empty())
        return refused("MissingBundleIdentifier", "The bundle has no CFBundleIdentifier.");
    const std::string minimum = dictString(info.get(), "MinimumOSVersion");
    if (!minimum.empty() && !productVersion.empty() && versionBelow(productVersion, minimum))
        return refused("DeviceOSVersionTooLow",
                       "The system version is lower than the minimum OS version specified for bundle at path "
                       + appName + " (" + minimum + ")");
    // iPhone-only apps (family 1) run on an iPad too; an iPad-only app (2) does not install on an iPhone.
    if (plist_t families = plist_dict_get_item(info.get(), "UIDeviceFamily");
        families != nullptr && plist_get_node_type(families) == PLIST_ARRAY && !deviceClass.empty()) {
        bool phone = false, pad = false;
        for (uint32_t i = 0; i < plist_array_get_size(families); ++i) {
            uint64_t family = 0;
            plist_t item = plist_array_get_item(families, i);
            if (plist_get_node_type(item) == PLIST_UINT)
                plist_get_uint_val(item, &family);
            phone = phone || family == 1;
            pad = pad || family == 2;
        }
        const bool fits = deviceClass == "iPad" ? (phone || pad) : phone;
        if (!fits)
            return refused("DeviceFamilyNotSupported", "This application does not support this kind of device.");
    }

    StagedPackage package;
    package.bundleId = bundleId;
    package.app = PlistNode(plist_new_dict());
    plist_t app = package.app.get();
    for (const char *key : {"CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "CFBundleShortVersionString",
                            "CFBundleVersion", "CFBundleExecutable", "MinimumOSVersion", "UIDeviceFamily"})
        if (plist_t value = plist_dict_get_item(info.get(), key))
            plist_dict_set_item(app, key, plist_copy(value));
    plist_dict_set_item(app, "ApplicationType", plist_new_string("User"));
    plist_dict_set_item(app, "Path", plist_new_string(("/private/var/containers/Bundle/Application/" + appName).c_str()));
    // What the phone counts for an app it just unpacked: a little more than the package, no data yet.
    plist_dict_set_item(app, "StaticDiskUsage", plist_new_uint(static_cast<uint64_t>(st.st_size) * 5 / 4));
    plist_dict_set_item(app, "DynamicDiskUsage", plist_new_uint(0));
    return package;
}

} // namespace vi
