// The phone's apps through the device library's app functions (kelm_device_*_app*, bound by name like
// every device function): the list in pages, install and removal with their stages, an icon. Each
// call opens a service connection of its own, so it never holds the device's lock for longer than one
// request and never blocks the information read. Never on the window thread: every call waits on the
// phone. Texts come back as the program keeps device texts (GB18030: GBK where GBK has the character).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AppRecord {
    std::string bundleId;     // ASCII in practice
    std::string name;         // CFBundleDisplayName, else CFBundleName
    std::string version;      // CFBundleShortVersionString
    std::string bundleVersion; // CFBundleVersion
    int64_t appBytes = -1;    // StaticDiskUsage; -1 when the phone did not say
    int64_t dataBytes = -1;   // DynamicDiskUsage
    bool placeholder = false; // offloaded (IsPlaceholder / IsDemotedApp)
    bool system = false;      // ApplicationType System
};

// The phone's own words for a failed install or removal (all empty when it gave none).
struct AppFailure {
    std::string error;       // e.g. "ApplicationVerificationFailed"
    std::string description; // the phone's ErrorDescription
    int64_t detail = 0;      // ErrorDetail (0: none)
};

// Results the app jobs tell apart, besides 0 and the phone's installation errors.
inline constexpr int32_t kAppsCancelledOrUnknown = static_cast<int32_t>(0xE8000001u); // kAMDUndefinedError
inline constexpr int32_t kAppsMissingValue = static_cast<int32_t>(0xE8000015u);       // kAMDMissingValueError

// Lists the user apps (with placeholders) and, when withSystem, the system apps too. page is called for
// every page as it arrives (index of its first app, total or -1); returning false stops the listing.
// cancel is read every 100 ms. Returns 0 or a result code.
int32_t BrowseApps(uint32_t device, bool withSystem, bool withSizes,
                   const std::function<bool(const std::vector<AppRecord> &, int64_t, int64_t)> &page,
                   const std::atomic<int32_t> *cancel);

// Looks up the apps of bundleIds (with sizes) and appends what the phone knows of them to found (ids it
// does not know are left out). One request, however long the phone's list.
int32_t LookupApps(uint32_t device, const std::vector<std::string> &bundleIds, std::vector<AppRecord> &found);

// Installs the package uploaded to stagedPath (AFC path, UTF-8). stage gets the phone's stage name
// (empty for a message without one) and its percent (-1: none).
int32_t InstallApp(uint32_t device, const std::string &stagedPath, const std::string &bundleId,
                   const std::function<void(const std::string &, int)> &stage, const std::atomic<int32_t> *cancel,
                   AppFailure &failure);
int32_t UninstallApp(uint32_t device, const std::string &bundleId,
                     const std::function<void(const std::string &, int)> &stage, const std::atomic<int32_t> *cancel,
                     AppFailure &failure);
// The app's icon as PNG bytes. kAppsMissingValue when the phone has none.
int32_t CopyAppIcon(uint32_t device, const std::string &bundleId, std::string &png);
// Waits up to waitMs for the phone's notice that an app was installed or removed (by any program);
// notice gets its name. kAMDTimeOutError when none came, kAppsCancelledOrUnknown when cancelled.
int32_t WaitAppNotice(uint32_t device, uint32_t waitMs, const std::atomic<int32_t> *cancel, std::string &notice);
