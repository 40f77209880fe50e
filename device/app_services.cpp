// The app functions of the device library, bound by name at first use, and the conversion of what
// they hand back (CoreFoundation objects) into the program's records.
#include "device/app_services.h"

#include "device/device_functions.h"
#include "device/library_binding.h"
#include "device/result_codes.h"
#include "platform/text/text.h"

#include <memory>

namespace {

constexpr DeviceLibrary kMD = DeviceLibrary::MobileDevice;
constexpr DeviceLibrary kCF = DeviceLibrary::CoreFoundation;
constexpr uint32_t kUtf8 = 0x08000100u;
using CFArrayRef = const void *;

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the library reads the cancel flag as an int32_t");
const int32_t *flagOf(const std::atomic<int32_t> *cancel) { return reinterpret_cast<const int32_t *>(cancel); }

// Owns a +1 reference.
struct Ref {
    CFTypeRef ref = nullptr;
    explicit Ref(CFTypeRef r = nullptr) : ref(r) {}
    ~Ref()
    {
        if (ref != nullptr)
            CoreFoundation::CFRelease(ref);
    }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
};

CFStringRef newString(const std::string &utf8)
{
    static BoundFunction<CFStringRef(const void *, const char *, uint32_t)> f(kCF, "CFStringCreateWithCString");
    return f.call(nullptr, nullptr, utf8.c_str(), kUtf8);
}

CFArrayRef newStringArray(const std::vector<std::string> &items, std::vector<std::unique_ptr<Ref>> &keep)
{
    static BoundFunction<CFArrayRef(const void *, const void **, CFIndex, const void *)> f(kCF, "CFArrayCreate");
    std::vector<const void *> values;
    for (const std::string &item : items) {
        keep.push_back(std::make_unique<Ref>(newString(item)));
        values.push_back(keep.back()->ref);
    }
    return f.call(nullptr, nullptr, values.data(), static_cast<CFIndex>(values.size()), nullptr);
}

CFIndex arrayCount(CFArrayRef array)
{
    static BoundFunction<CFIndex(CFArrayRef)> f(kCF, "CFArrayGetCount");
    return f.call(0, array);
}

CFTypeRef arrayItem(CFArrayRef array, CFIndex index)
{
    static BoundFunction<CFTypeRef(CFArrayRef, CFIndex)> f(kCF, "CFArrayGetValueAtIndex");
    return f.call(nullptr, array, index);
}

std::string textOf(CFTypeRef value)
{
    if (value == nullptr || CoreFoundation::CFGetTypeID(value) != CoreFoundation::CFStringGetTypeID())
        return {};
    const CFIndex length = CoreFoundation::CFStringGetLength(value);
    if (length <= 0)
        return {};
    std::u16string units(static_cast<size_t>(length), u'\0');
    CoreFoundation::CFStringGetCharacters(value, CFRange{0, length}, units.data());
    return platform::text::utf16ToGb18030(units);
}

int64_t integerOf(CFTypeRef value, int64_t fallback)
{
    if (value == nullptr || CoreFoundation::CFGetTypeID(value) != CoreFoundation::CFNumberGetTypeID())
        return fallback;
    int64_t out = fallback;
    CoreFoundation::CFNumberGetValue(value, 4, &out); // kCFNumberSInt64Type
    return out;
}

bool trueOf(CFTypeRef value)
{
    return value != nullptr && CoreFoundation::CFGetTypeID(value) == CoreFoundation::CFBooleanGetTypeID()
           && CoreFoundation::CFBooleanGetValue(value) != 0;
}

CFTypeRef member(CFDictionaryRef dict, const char *key)
{
    return CoreFoundation::CFDictionaryGetValue(dict, CoreFoundation::CFStringMakeConstantString(key));
}

AppRecord recordOf(CFDictionaryRef app)
{
    AppRecord r;
    r.bundleId = textOf(member(app, "CFBundleIdentifier"));
    r.name = textOf(member(app, "CFBundleDisplayName"));
    if (r.name.empty())
        r.name = textOf(member(app, "CFBundleName"));
    r.version = textOf(member(app, "CFBundleShortVersionString"));
    r.bundleVersion = textOf(member(app, "CFBundleVersion"));
    r.appBytes = integerOf(member(app, "StaticDiskUsage"), -1);
    r.dataBytes = integerOf(member(app, "DynamicDiskUsage"), -1);
    r.placeholder = trueOf(member(app, "IsPlaceholder")) || trueOf(member(app, "IsDemotedApp"));
    r.system = textOf(member(app, "ApplicationType")) == "System";
    return r;
}

struct PageContext {
    const std::function<bool(const std::vector<AppRecord> &, int64_t, int64_t)> *page;
};

int32_t onPage(CFArrayRef apps, int64_t index, int64_t total, void *context)
{
    std::vector<AppRecord> records;
    for (CFIndex i = 0; i < arrayCount(apps); ++i) {
        CFTypeRef app = arrayItem(apps, i);
        if (app != nullptr && CoreFoundation::CFGetTypeID(app) == CoreFoundation::CFDictionaryGetTypeID())
            records.push_back(recordOf(app));
    }
    return (*static_cast<PageContext *>(context)->page)(records, index, total) ? 0 : 1;
}

struct StageContext {
    const std::function<void(const std::string &, int)> *stage;
};

void onStage(CFStringRef status, int32_t percent, void *context)
{
    const auto *c = static_cast<StageContext *>(context);
    if (*c->stage)
        (*c->stage)(status != nullptr ? textOf(status) : std::string(), percent);
}

void readFailure(CFDictionaryRef error, AppFailure &failure)
{
    failure = {};
    if (error == nullptr)
        return;
    failure.error = textOf(member(error, "Error"));
    failure.description = textOf(member(error, "ErrorDescription"));
    failure.detail = integerOf(member(error, "ErrorDetail"), 0);
}

using StageCallback = void (*)(CFStringRef, int32_t, void *);

// What a listing asks of each app; the last two (the sizes) a phone computes slowly.
const std::vector<std::string> kListedAttributes = {
    "CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "CFBundleShortVersionString", "CFBundleVersion",
    "ApplicationType",    "IsPlaceholder",       "IsDemotedApp", "StaticDiskUsage",            "DynamicDiskUsage"};

} // namespace

int32_t BrowseApps(uint32_t device, bool withSystem, bool withSizes,
                   const std::function<bool(const std::vector<AppRecord> &, int64_t, int64_t)> &page,
                   const std::atomic<int32_t> *cancel)
{
    static BoundFunction<int32_t(uint32_t, CFStringRef, CFArrayRef, int32_t,
                                 int32_t (*)(CFArrayRef, int64_t, int64_t, void *), void *, const int32_t *)>
        f(kMD, "kelm_device_browse_apps");
    std::vector<std::string> attributes(kListedAttributes.begin(), kListedAttributes.end() - 2);
    if (withSizes) {
        attributes.push_back("StaticDiskUsage");
        attributes.push_back("DynamicDiskUsage");
    }
    std::vector<std::unique_ptr<Ref>> keep;
    Ref wanted(newStringArray(attributes, keep));
    Ref type(newString(withSystem ? "Any" : "User"));
    PageContext context{&page};
    return f.call(kAMDUndefinedError, device, type.ref, wanted.ref, 1, onPage, &context, flagOf(cancel));
}

int32_t LookupApps(uint32_t device, const std::vector<std::string> &bundleIds, std::vector<AppRecord> &found)
{
    static BoundFunction<int32_t(uint32_t, CFArrayRef, CFArrayRef, CFDictionaryRef *)> f(kMD,
                                                                                         "kelm_device_lookup_apps");
    static BoundFunction<CFIndex(CFDictionaryRef)> count(kCF, "CFDictionaryGetCount");
    static BoundFunction<void(CFDictionaryRef, const void **, const void **)> items(kCF, "CFDictionaryGetKeysAndValues");
    std::vector<std::unique_ptr<Ref>> keep;
    std::vector<std::string> utf8Ids;
    for (const std::string &id : bundleIds)
        utf8Ids.push_back(platform::text::gbkToUtf8(id));
    Ref ids(newStringArray(utf8Ids, keep));
    Ref wanted(newStringArray(kListedAttributes, keep));
    CFDictionaryRef result = nullptr;
    const int32_t r = f.call(kAMDUndefinedError, device, ids.ref, wanted.ref, &result);
    Ref owned(result);
    if (r != 0 || result == nullptr)
        return r != 0 ? r : kAppsMissingValue;
    const CFIndex n = count.call(0, result);
    std::vector<const void *> keys(static_cast<size_t>(std::max<CFIndex>(n, 0))), values(keys.size());
    items.call(0, result, keys.data(), values.data());
    for (const void *app : values)
        if (app != nullptr && CoreFoundation::CFGetTypeID(app) == CoreFoundation::CFDictionaryGetTypeID())
            found.push_back(recordOf(app));
    return 0;
}

int32_t WaitAppNotice(uint32_t device, uint32_t waitMs, const std::atomic<int32_t> *cancel, std::string &notice)
{
    static BoundFunction<int32_t(uint32_t, uint32_t, const int32_t *, CFStringRef *)> f(kMD,
                                                                                      "kelm_device_wait_app_notice");
    notice.clear();
    CFStringRef name = nullptr;
    const int32_t r = f.call(kAMDUndefinedError, device, waitMs, flagOf(cancel), &name);
    Ref owned(name);
    if (r == 0)
        notice = textOf(name);
    return r;
}

int32_t InstallApp(uint32_t device, const std::string &stagedPath, const std::string &bundleId,
                   const std::function<void(const std::string &, int)> &stage, const std::atomic<int32_t> *cancel,
                   AppFailure &failure)
{
    static BoundFunction<int32_t(uint32_t, CFStringRef, CFStringRef, StageCallback, void *, const int32_t *,
                                 CFDictionaryRef *)>
        f(kMD, "kelm_device_install_app");
    Ref path(newString(stagedPath));
    Ref id(bundleId.empty() ? nullptr : newString(platform::text::gbkToUtf8(bundleId)));
    StageContext context{&stage};
    CFDictionaryRef error = nullptr;
    const int32_t r = f.call(kAMDUndefinedError, device, path.ref, id.ref, onStage, &context, flagOf(cancel), &error);
    Ref owned(error);
    readFailure(error, failure);
    return r;
}

int32_t UninstallApp(uint32_t device, const std::string &bundleId,
                     const std::function<void(const std::string &, int)> &stage, const std::atomic<int32_t> *cancel,
                     AppFailure &failure)
{
    static BoundFunction<int32_t(uint32_t, CFStringRef, StageCallback, void *, const int32_t *, CFDictionaryRef *)> f(
        kMD, "kelm_device_uninstall_app");
    Ref id(newString(platform::text::gbkToUtf8(bundleId)));
    StageContext context{&stage};
    CFDictionaryRef error = nullptr;
    const int32_t r = f.call(kAMDUndefinedError, device, id.ref, onStage, &context, flagOf(cancel), &error);
    Ref owned(error);
    readFailure(error, failure);
    return r;
}

int32_t CopyAppIcon(uint32_t device, const std::string &bundleId, std::string &png)
{
    static BoundFunction<int32_t(uint32_t, CFStringRef, CFDataRef *)> f(kMD, "kelm_device_copy_app_icon");
    png.clear();
    Ref id(newString(platform::text::gbkToUtf8(bundleId)));
    CFDataRef data = nullptr;
    const int32_t r = f.call(kAMDUndefinedError, device, id.ref, &data);
    Ref owned(data);
    if (r == 0 && data != nullptr)
        png.assign(reinterpret_cast<const char *>(CoreFoundation::CFDataGetBytePtr(data)),
                   static_cast<size_t>(CoreFoundation::CFDataGetLength(data)));
    return r;
}
