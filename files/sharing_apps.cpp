// ListSharingApps over the device library's kelm_device_browse_apps, bound by name: each page of
// the phone's list is read for bundle id, display name and UIFileSharingEnabled.
#include "files/sharing_apps.h"

#include "device/device_functions.h"
#include "device/library_binding.h"
#include "device/result_codes.h"
#include "platform/text/text.h"

#include <algorithm>

namespace {

using CFArrayRef = const void *;
using PageCallback = int32_t (*)(CFArrayRef apps, int64_t index, int64_t total, void *context);

std::string utf8Of(CFTypeRef value)
{
    if (value == nullptr || CoreFoundation::CFGetTypeID(value) != CoreFoundation::CFStringGetTypeID())
        return {};
    const CFIndex length = CoreFoundation::CFStringGetLength(value);
    std::u16string units(static_cast<size_t>(length), u'\0');
    CoreFoundation::CFStringGetCharacters(value, CFRange{0, length}, reinterpret_cast<UniChar *>(units.data()));
    return platform::text::utf16ToUtf8(units);
}

bool isTrue(CFTypeRef value)
{
    return value != nullptr && CoreFoundation::CFGetTypeID(value) == CoreFoundation::CFBooleanGetTypeID() &&
           CoreFoundation::CFBooleanGetValue(value) != 0;
}

int32_t onPage(CFArrayRef page, int64_t, int64_t, void *context)
{
    auto &apps = *static_cast<std::vector<SharingApp> *>(context);
    static BoundFunction<CFIndex(CFArrayRef)> count(DeviceLibrary::CoreFoundation, "CFArrayGetCount");
    static BoundFunction<CFTypeRef(CFArrayRef, CFIndex)> at(DeviceLibrary::CoreFoundation, "CFArrayGetValueAtIndex");
    const CFIndex n = count.call(0, page);
    for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef app = at.call(nullptr, page, i);
        if (app == nullptr || CoreFoundation::CFGetTypeID(app) != CoreFoundation::CFDictionaryGetTypeID())
            continue;
        auto value = [&](const char *key) {
            return CoreFoundation::CFDictionaryGetValue(app, CoreFoundation::CFStringMakeConstantString(key));
        };
        if (!isTrue(value("UIFileSharingEnabled")))
            continue;
        SharingApp a;
        a.bundleId = utf8Of(value("CFBundleIdentifier"));
        a.name = utf8Of(value("CFBundleDisplayName"));
        if (a.name.empty())
            a.name = utf8Of(value("CFBundleName"));
        if (a.name.empty())
            a.name = a.bundleId;
        if (!a.bundleId.empty())
            apps.push_back(a);
    }
    return 0;
}

} // namespace

int32_t ListSharingApps(uint32_t device, std::vector<SharingApp> &apps)
{
    static BoundFunction<int32_t(uint32_t, CFStringRef, CFArrayRef, int32_t, PageCallback, void *, const int32_t *)>
        browse(DeviceLibrary::MobileDevice, "kelm_device_browse_apps");
    apps.clear();
    // Every attribute the phone has is asked for: the listing call wants a CFArray for a narrower
    // list, which this program's CoreFoundation binding does not build.
    const int32_t r = browse.call(kAMDUndefinedError, device,
                                  CoreFoundation::CFStringMakeConstantString("User"), nullptr, 0, onPage, &apps,
                                  nullptr);
    std::sort(apps.begin(), apps.end(), [](const SharingApp &a, const SharingApp &b) { return a.name < b.name; });
    return r;
}
