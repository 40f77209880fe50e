// The apps of a device through installation_proxy and springboardservices, each call on a service
// connection of its own (service_channel.h).
#include "device_apps.h"

#include "plist_to_cf.h"
#include "service_channel.h"

#include <plist/plist.h>

#include <cstring>
#include <memory>
#include <string>

using namespace amd;

namespace {

constexpr const char *kInstallationProxy = "com.apple.mobile.installation_proxy";
constexpr const char *kSpringboard = "com.apple.springboardservices";
constexpr const char *kNotificationProxy = "com.apple.mobile.notification_proxy";

constexpr std::chrono::milliseconds kBrowseSilence{60000};
constexpr std::chrono::milliseconds kInstallSilence{300000};
constexpr std::chrono::milliseconds kUninstallSilence{120000};
constexpr std::chrono::milliseconds kIconSilence{10000};

// installation_proxy's Error names and the codes the program's table names them by.
struct ErrorRow {
    const char *name;
    int32_t code;
};
constexpr ErrorRow kErrorRows[] = {
    {"ApplicationAlreadyInstalled", KELM_AMD_CODE(0xE8000036)},
    {"ApplicationMoveFailed", KELM_AMD_CODE(0xE8000037)},
    {"ApplicationSINFCaptureFailed", KELM_AMD_CODE(0xE8000038)},
    {"ApplicationSandboxFailed", KELM_AMD_CODE(0xE8000039)},
    {"ApplicationVerificationFailed", KELM_AMD_CODE(0xE800003A)},
    {"ArchiveDestructionFailed", KELM_AMD_CODE(0xE800003B)},
    {"BundleVerificationFailed", KELM_AMD_CODE(0xE800003C)},
    {"MissingBundleExecutable", KELM_AMD_CODE(0xE800004B)},
    {"MissingBundleIdentifier", KELM_AMD_CODE(0xE800004C)},
    {"MissingBundlePath", KELM_AMD_CODE(0xE800004D)},
    {"PackageExtractionFailed", KELM_AMD_CODE(0xE8000050)},
    {"PackageInspectionFailed", KELM_AMD_CODE(0xE8000051)},
    {"PackageMoveFailed", KELM_AMD_CODE(0xE8000052)},
    {"APIInternalError", KELM_AMD_CODE(0xE8000067)},
    {"DeviceOSVersionTooLow", KELM_AMD_CODE(0xE800007E)},
    {"DeviceFamilyNotSupported", KELM_AMD_CODE(0xE8000080)},
    {"PackagePatchFailed", KELM_AMD_CODE(0xE8000086)},
    {"IncorrectArchitecture", KELM_AMD_CODE(0xE8000087)},
    {"NotEntitled", KELM_AMD_CODE(0xE800008E)},
    {"MissingPackagePath", KELM_AMD_CODE(0xE800008F)},
    {"MissingApplicationIdentifier", KELM_AMD_CODE(0xE8000091)},
    {"LookupFailed", KELM_AMD_CODE(0xE8000093)},
    {"InstallProhibited", KELM_AMD_CODE(0xE8000097)},
    {"UninstallProhibited", KELM_AMD_CODE(0xE8000098)},
    {"MissingBundleVersion", KELM_AMD_CODE(0xE800009C)},
};

struct PlistOwner {
    explicit PlistOwner(plist_t n = nullptr) : node(n) {}
    ~PlistOwner()
    {
        if (node != nullptr)
            plist_free(node);
    }
    PlistOwner(const PlistOwner &) = delete;
    PlistOwner &operator=(const PlistOwner &) = delete;
    plist_t node;
};

std::string stringOf(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char *text = nullptr;
    plist_get_string_val(node, &text);
    std::string out = text != nullptr ? text : "";
    free(text);
    return out;
}

// The strings of a CFArray of CFString as a plist array; false when it holds anything else.
bool plistStrings(CFArrayRef array, plist_t &out)
{
    out = nullptr;
    if (array == nullptr)
        return true;
    if (CFGetTypeID(array) != CFArrayGetTypeID())
        return false;
    out = plist_new_array();
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        const char *text = utf8OfCFString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i)));
        if (text == nullptr) {
            plist_free(out);
            out = nullptr;
            return false;
        }
        plist_array_append_item(out, plist_new_string(text));
    }
    return true;
}

// A failure message of installation_proxy: its code, and its words for the caller.
int32_t phoneFailure(plist_t message, CFDictionaryRef *error)
{
    const std::string name = stringOf(message, "Error");
    if (error != nullptr) {
        PlistOwner words(plist_new_dict());
        for (const char *key : {"Error", "ErrorDescription", "ErrorDetail"})
            if (plist_t item = plist_dict_get_item(message, key))
                plist_dict_set_item(words.node, key, plist_copy(item));
        *error = static_cast<CFDictionaryRef>(cfFromPlist(words.node));
    }
    return kelm_device_app_error_code(name.c_str());
}

int64_t integerOf(plist_t dict, const char *key, int64_t fallback)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_UINT)
        return fallback;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return static_cast<int64_t>(value);
}

// Sends an Install or Uninstall and reports its stages until Complete or an error.
int32_t runStagedCommand(uint32_t handle, plist_t command, std::chrono::milliseconds silence,
                         kelm_app_progress_callback progress, void *context, const int32_t *cancel,
                         CFDictionaryRef *error)
{
    ServiceChannel channel;
    if (const int32_t opened = channel.open(handle, kInstallationProxy); opened != kAMDSuccess)
        return opened;
    if (const int32_t sent = channel.send(command); sent != kAMDSuccess)
        return sent;
    for (;;) {
        plist_t received = nullptr;
        if (const int32_t r = channel.receive(&received, serviceLimit(silence), cancel); r != kAMDSuccess)
            return r;
        PlistOwner message(received);
        if (plist_dict_get_item(message.node, "Error") != nullptr)
            return phoneFailure(message.node, error);
        const std::string status = stringOf(message.node, "Status");
        if (status == "Complete")
            return kAMDSuccess;
        // A message without Status is progress like the others, not the end.
        if (progress != nullptr) {
            CFStringRef name = status.empty() ? nullptr : CFStringCreateWithCString(nullptr, status.c_str(), kCFStringEncodingUTF8);
            progress(name, static_cast<int32_t>(integerOf(message.node, "PercentComplete", -1)), context);
            if (name != nullptr)
                CFRelease(name);
        }
    }
}

} // namespace

extern "C" {

KELM_AMD_EXPORT int32_t kelm_device_app_error_code(const char *errorName)
{
    if (errorName != nullptr)
        for (const ErrorRow &row : kErrorRows)
            if (std::strcmp(row.name, errorName) == 0)
                return row.code;
    return kAMDUndefinedError;
}

KELM_AMD_EXPORT int32_t kelm_device_browse_apps(uint32_t handle, CFStringRef applicationType, CFArrayRef attributes,
                                                int32_t showPlaceholders, kelm_app_page_callback callback,
                                                void *context, const int32_t *cancel)
{
    const char *type = applicationType != nullptr ? utf8OfCFString(applicationType) : "Any";
    plist_t wanted = nullptr;
    if (!findDevice(handle))
        return kAMDDeviceRefNoGood;
    if (callback == nullptr || type == nullptr || !plistStrings(attributes, wanted))
        return kAMDInvalidArgumentError;
    PlistOwner command(plist_new_dict());
    plist_t options = plist_new_dict();
    plist_dict_set_item(options, "ApplicationType", plist_new_string(type));
    if (wanted != nullptr)
        plist_dict_set_item(options, "ReturnAttributes", wanted);
    if (showPlaceholders != 0)
        plist_dict_set_item(options, "ShowPlaceholders", plist_new_bool(1));
    plist_dict_set_item(command.node, "ClientOptions", options);
    plist_dict_set_item(command.node, "Command", plist_new_string("Browse"));

    ServiceChannel channel;
    if (const int32_t opened = channel.open(handle, kInstallationProxy); opened != kAMDSuccess)
        return opened;
    if (const int32_t sent = channel.send(command.node); sent != kAMDSuccess)
        return sent;
    int64_t delivered = 0;
    for (;;) {
        plist_t received = nullptr;
        if (const int32_t r = channel.receive(&received, serviceLimit(kBrowseSilence), cancel); r != kAMDSuccess)
            return r;
        PlistOwner message(received);
        if (plist_get_node_type(message.node) != PLIST_DICT)
            return kAMDInvalidResponseError;
        if (plist_dict_get_item(message.node, "Error") != nullptr)
            return phoneFailure(message.node, nullptr);
        plist_t list = plist_dict_get_item(message.node, "CurrentList");
        if (list != nullptr && plist_get_node_type(list) == PLIST_ARRAY && plist_array_get_size(list) > 0) {
            int32_t refused = kAMDSuccess;
            CFTypeRef page = cfFromPlist(list, &refused);
            if (page == nullptr)
                return refused != kAMDSuccess ? refused : kAMDInvalidResponseError;
            const int64_t index = integerOf(message.node, "CurrentIndex", delivered);
            const int64_t total = integerOf(message.node, "Total", -1);
            delivered = index + CFArrayGetCount(static_cast<CFArrayRef>(page));
            const int32_t stop = callback(static_cast<CFArrayRef>(page), index, total, context);
            CFRelease(page);
            if (stop != 0)
                return kAMDUndefinedError;
        }
        // Complete ends the listing; any other message (Status BrowsingApplications, or none at
        // all) is a page or a step of progress.
        if (stringOf(message.node, "Status") == "Complete")
            return kAMDSuccess;
    }
}

KELM_AMD_EXPORT int32_t kelm_device_lookup_apps(uint32_t handle, CFArrayRef bundleIds, CFArrayRef attributes,
                                                CFDictionaryRef *result)
{
    if (result != nullptr)
        *result = nullptr;
    if (!findDevice(handle))
        return kAMDDeviceRefNoGood;
    plist_t ids = nullptr, wanted = nullptr;
    if (result == nullptr || bundleIds == nullptr || !plistStrings(bundleIds, ids))
        return kAMDInvalidArgumentError;
    PlistOwner idsOwner(ids);
    if (!plistStrings(attributes, wanted))
        return kAMDInvalidArgumentError;
    PlistOwner command(plist_new_dict());
    plist_t options = plist_new_dict();
    plist_dict_set_item(options, "BundleIDs", plist_copy(ids));
    if (wanted != nullptr)
        plist_dict_set_item(options, "ReturnAttributes", wanted);
    plist_dict_set_item(command.node, "ClientOptions", options);
    plist_dict_set_item(command.node, "Command", plist_new_string("Lookup"));

    ServiceChannel channel;
    if (const int32_t opened = channel.open(handle, kInstallationProxy); opened != kAMDSuccess)
        return opened;
    if (const int32_t sent = channel.send(command.node); sent != kAMDSuccess)
        return sent;
    for (;;) {
        plist_t received = nullptr;
        if (const int32_t r = channel.receive(&received, serviceLimit(kBrowseSilence), nullptr); r != kAMDSuccess)
            return r;
        PlistOwner message(received);
        if (plist_dict_get_item(message.node, "Error") != nullptr)
            return phoneFailure(message.node, nullptr);
        plist_t found = plist_dict_get_item(message.node, "LookupResult");
        if (found != nullptr && plist_get_node_type(found) == PLIST_DICT) {
            int32_t refused = kAMDSuccess;
            CFTypeRef converted = cfFromPlist(found, &refused);
            if (converted == nullptr)
                return refused != kAMDSuccess ? refused : kAMDInvalidResponseError;
            *result = static_cast<CFDictionaryRef>(converted);
            return kAMDSuccess;
        }
        if (stringOf(message.node, "Status") == "Complete")
            return kAMDInvalidResponseError; // complete without a result
    }
}

KELM_AMD_EXPORT int32_t kelm_device_install_app(uint32_t handle, CFStringRef packagePath, CFStringRef bundleId,
                                                kelm_app_progress_callback progress, void *context,
                                                const int32_t *cancel, CFDictionaryRef *error)
{
    if (error != nullptr)
        *error = nullptr;
    if (!findDevice(handle))
        return kAMDDeviceRefNoGood;
    const char *path = utf8OfCFString(packagePath);
    const char *id = bundleId != nullptr ? utf8OfCFString(bundleId) : nullptr;
    if (path == nullptr || (bundleId != nullptr && id == nullptr))
        return kAMDInvalidArgumentError;
    PlistOwner command(plist_new_dict());
    plist_t options = plist_new_dict();
    if (id != nullptr)
        plist_dict_set_item(options, "CFBundleIdentifier", plist_new_string(id));
    plist_dict_set_item(command.node, "ClientOptions", options);
    plist_dict_set_item(command.node, "Command", plist_new_string("Install"));
    plist_dict_set_item(command.node, "PackagePath", plist_new_string(path));
    return runStagedCommand(handle, command.node, kInstallSilence, progress, context, cancel, error);
}

KELM_AMD_EXPORT int32_t kelm_device_uninstall_app(uint32_t handle, CFStringRef bundleId,
                                                  kelm_app_progress_callback progress, void *context,
                                                  const int32_t *cancel, CFDictionaryRef *error)
{
    if (error != nullptr)
        *error = nullptr;
    if (!findDevice(handle))
        return kAMDDeviceRefNoGood;
    const char *id = utf8OfCFString(bundleId);
    if (id == nullptr)
        return kAMDInvalidArgumentError;
    PlistOwner command(plist_new_dict());
    plist_dict_set_item(command.node, "ApplicationIdentifier", plist_new_string(id));
    plist_dict_set_item(command.node, "ClientOptions", plist_new_dict());
    plist_dict_set_item(command.node, "Command", plist_new_string("Uninstall"));
    return runStagedCommand(handle, command.node, kUninstallSilence, progress, context, cancel, error);
}

KELM_AMD_EXPORT int32_t kelm_device_copy_app_icon(uint32_t handle, CFStringRef bundleId, CFDataRef *png)
{
    if (png != nullptr)
        *png = nullptr;
    if (!findDevice(handle))
        return kAMDDeviceRefNoGood;
    const char *id = utf8OfCFString(bundleId);
    if (id == nullptr || png == nullptr)
        return kAMDInvalidArgumentError;
    PlistOwner command(plist_new_dict());
    plist_dict_set_item(command.node, "command", plist_new_string("getIconPNGData"));
    plist_dict_set_item(command.node, "bundleId", plist_new_string(id));

    ServiceChannel channel;
    if (const int32_t opened = channel.open(handle, kSpringboard); opened != kAMDSuccess)
        return opened;
    if (const int32_t sent = channel.send(command.node); sent != kAMDSuccess)
        return sent;
    plist_t received = nullptr;
    if (const int32_t r = channel.receive(&received, serviceLimit(kIconSilence), nullptr); r != kAMDSuccess)
        return r;
    PlistOwner message(received);
    plist_t data = plist_dict_get_item(message.node, "pngData");
    if (data == nullptr || plist_get_node_type(data) != PLIST_DATA)
        return kAMDMissingValueError;
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(data, &length);
    if (bytes == nullptr || length == 0)
        return kAMDMissingValueError;
    *png = CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(bytes), static_cast<CFIndex>(length));
    return *png != nullptr ? kAMDSuccess : kAMDNoResourcesError;
}

KELM_AMD_EXPORT int32_t kelm_device_wait_app_notice(uint32_t handle, uint32_t waitMs, const int32_t *cancel,
                                                    CFStringRef *name)
{
    if (name != nullptr)
        *name = nullptr;
    if (!findDevice(handle))
        return kAMDDeviceRefNoGood;
    if (name == nullptr)
        return kAMDInvalidArgumentError;
    ServiceChannel channel;
    if (const int32_t opened = channel.open(handle, kNotificationProxy); opened != kAMDSuccess)
        return opened;
    for (const char *notice : {"com.apple.mobile.application_installed", "com.apple.mobile.application_uninstalled"}) {
        PlistOwner observe(plist_new_dict());
        plist_dict_set_item(observe.node, "Command", plist_new_string("ObserveNotification"));
        plist_dict_set_item(observe.node, "Name", plist_new_string(notice));
        if (const int32_t sent = channel.send(observe.node); sent != kAMDSuccess)
            return sent;
    }
    for (;;) {
        plist_t received = nullptr;
        if (const int32_t r = channel.receive(&received, std::chrono::milliseconds(waitMs), cancel); r != kAMDSuccess)
            return r;
        PlistOwner message(received);
        if (stringOf(message.node, "Command") == "RelayNotification") {
            const std::string notice = stringOf(message.node, "Name");
            *name = CFStringCreateWithCString(nullptr, notice.c_str(), kCFStringEncodingUTF8);
            PlistOwner shutdown(plist_new_dict());
            plist_dict_set_item(shutdown.node, "Command", plist_new_string("Shutdown"));
            channel.send(shutdown.node);
            return *name != nullptr ? kAMDSuccess : kAMDNoResourcesError;
        }
        if (stringOf(message.node, "Command") == "ProxyDeath")
            return kAMDDeviceDisconnectedError;
    }
}

} // extern "C"
