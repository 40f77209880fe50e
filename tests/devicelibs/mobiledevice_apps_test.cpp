// libMobileDevice.so's app functions (device_apps.h) end to end against the virtual iPhone: paged
// listing, lookup, install and removal with their stages and the phone's errors, icons, a silent
// phone, cancelling, a phone that leaves mid-install, and the device's other steps going on during
// an install. Each test expects a process of its own, as ctest runs them.
#include "device_apps.h"
#include "device_watcher.h"
#include "mobiledevice.h"
#include "virtual_iphone_fixture.h"

#include "cf_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

namespace {

using cftest::Owned;
using kelm::test::DeviceWatcher;
using kelm::test::VirtualIphone;

CFStringRef cf(const char *text) { return __CFStringMakeConstantString(text); }

std::string utf8(CFTypeRef s)
{
    if (s == nullptr || CFGetTypeID(s) != CFStringGetTypeID())
        return {};
    const char *p = CFStringGetCStringPtr(static_cast<CFStringRef>(s), kCFStringEncodingUTF8);
    return p ? p : "";
}

int64_t int64Of(CFTypeRef n)
{
    int64_t v = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberSInt64Type, &v);
    return v;
}

CFArrayRef stringArray(const std::vector<const char *> &items)
{
    std::vector<const void *> values;
    for (const char *item : items)
        values.push_back(cf(item));
    return CFArrayCreate(nullptr, values.data(), static_cast<CFIndex>(values.size()), nullptr);
}

struct Listing {
    std::vector<std::string> ids;
    std::vector<int64_t> indexes;
    std::vector<int64_t> totals;
    std::vector<std::vector<std::string>> keys; // attribute names of each app
    std::vector<bool> placeholders;
};

int32_t collectPage(CFArrayRef apps, int64_t index, int64_t total, void *context)
{
    auto *listing = static_cast<Listing *>(context);
    listing->indexes.push_back(index);
    listing->totals.push_back(total);
    for (CFIndex i = 0; i < CFArrayGetCount(apps); ++i) {
        auto app = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(apps, i));
        listing->ids.push_back(utf8(CFDictionaryGetValue(app, cf("CFBundleIdentifier"))));
        const CFIndex n = CFDictionaryGetCount(app);
        std::vector<const void *> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(app, keys.data(), values.data());
        std::vector<std::string> names;
        for (const void *k : keys)
            names.push_back(utf8(k));
        std::sort(names.begin(), names.end());
        listing->keys.push_back(names);
        listing->placeholders.push_back(CFDictionaryGetValue(app, cf("IsPlaceholder")) == kCFBooleanTrue);
    }
    return 0;
}

struct Progress {
    std::vector<std::string> stages; // "Status percent", "- percent" for a message without Status
    std::function<void(const std::string &)> onStage;
};

void collectProgress(CFStringRef status, int32_t percent, void *context)
{
    auto *progress = static_cast<Progress *>(context);
    const std::string stage = (status ? utf8(status) : std::string("-")) + " " + std::to_string(percent);
    progress->stages.push_back(stage);
    if (progress->onStage)
        progress->onStage(stage);
}

class MobileDeviceAppsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("KELM_AMD_RECEIVE_LIMIT_MS", "2000", 1); }
    void SetUp() override
    {
        ASSERT_FALSE(vi.start().empty()) << vi.lastError();
        vi.exportAddress();
        ASSERT_EQ(watcher.start(), 0);
    }
    uint32_t plugAndOpen(const std::string &profile, std::string &udid)
    {
        udid = vi.plug(profile);
        EXPECT_FALSE(udid.empty()) << vi.lastError();
        const uint32_t h = watcher.nextArrival();
        EXPECT_EQ(AMDeviceConnect(h), 0);
        EXPECT_EQ(AMDeviceStartSession(h), 0);
        return h;
    }
    std::vector<std::string> userApps(uint32_t h)
    {
        Listing listing;
        EXPECT_EQ(kelm_device_browse_apps(h, cf("User"), nullptr, 0, collectPage, &listing, nullptr), 0);
        return listing.ids;
    }

    VirtualIphone vi;
    DeviceWatcher watcher;
};

// Every page arrives, with its index, Total when the phone sends it (-1 otherwise), a page without
// Status included (libimobiledevice 1.3.0's own loop would end there), and only the attributes asked.
TEST_F(MobileDeviceAppsTest, ListingComesInPagesWithTheAttributesAsked)
{
    struct Case {
        const char *profile;
        std::size_t count;
        std::vector<int64_t> indexes; // first few
        int64_t total;
    };
    const std::vector<Case> cases = {
        {"modern-iphone.json", 5, {0, 4}, -1},
        {"apps-statusless.json", 5, {0, 4}, -1},
        {"apps-300.json", 300, {0, 20, 40}, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        std::string udid;
        const uint32_t h = plugAndOpen(c.profile, udid);
        Listing listing;
        Owned attributes(stringArray({"CFBundleIdentifier", "StaticDiskUsage", "DynamicDiskUsage"}));
        ASSERT_EQ(kelm_device_browse_apps(h, cf("User"), static_cast<CFArrayRef>(attributes.ref), 0, collectPage,
                                          &listing, nullptr),
                  0);
        EXPECT_EQ(listing.ids.size(), c.count);
        ASSERT_GE(listing.indexes.size(), c.indexes.size());
        EXPECT_TRUE(std::equal(c.indexes.begin(), c.indexes.end(), listing.indexes.begin()));
        EXPECT_TRUE(std::all_of(listing.totals.begin(), listing.totals.end(), [&](int64_t t) { return t == c.total; }));
        for (const auto &keys : listing.keys)
            EXPECT_EQ(keys, (std::vector<std::string>{"CFBundleIdentifier", "DynamicDiskUsage", "StaticDiskUsage"}));
        AMDeviceDisconnect(h);
        vi.unplug(udid);
        watcher.nextDeparture();
    }
}

TEST_F(MobileDeviceAppsTest, PlaceholdersSystemAppsAndLookup)
{
    std::string udid;
    const uint32_t h = plugAndOpen("iphone.json", udid);
    Listing withPlaceholders;
    ASSERT_EQ(kelm_device_browse_apps(h, nullptr, nullptr, 1, collectPage, &withPlaceholders, nullptr), 0);
    EXPECT_EQ(withPlaceholders.ids.size(), 9u);
    const auto offloaded = std::find(withPlaceholders.ids.begin(), withPlaceholders.ids.end(), "com.netease.cloudmusic");
    ASSERT_NE(offloaded, withPlaceholders.ids.end());
    EXPECT_TRUE(withPlaceholders.placeholders[static_cast<size_t>(offloaded - withPlaceholders.ids.begin())]);
    Listing system;
    ASSERT_EQ(kelm_device_browse_apps(h, cf("System"), nullptr, 0, collectPage, &system, nullptr), 0);
    EXPECT_EQ(system.ids, (std::vector<std::string>{"com.apple.mobilesafari", "com.apple.camera", "com.apple.Preferences"}));

    Owned ids(stringArray({"com.tencent.xin", "com.example.absent"}));
    CFDictionaryRef found = nullptr;
    ASSERT_EQ(kelm_device_lookup_apps(h, static_cast<CFArrayRef>(ids.ref), nullptr, &found), 0);
    Owned owned(found);
    EXPECT_EQ(CFDictionaryGetCount(found), 1);
    auto app = static_cast<CFDictionaryRef>(CFDictionaryGetValue(found, cf("com.tencent.xin")));
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(utf8(CFDictionaryGetValue(app, cf("CFBundleShortVersionString"))), "8.0.50");
    EXPECT_EQ(int64Of(CFDictionaryGetValue(app, cf("StaticDiskUsage"))), 752480256);
}

TEST_F(MobileDeviceAppsTest, RemovalReportsItsStagesAndTheListFollows)
{
    std::string udid;
    const uint32_t h = plugAndOpen("modern-iphone.json", udid);
    Progress progress;
    CFDictionaryRef error = nullptr;
    ASSERT_EQ(kelm_device_uninstall_app(h, cf("com.example.notes"), collectProgress, &progress, nullptr, &error), 0);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(progress.stages, (std::vector<std::string>{"RemovingApplication 50", "GeneratingApplicationMap 90"}));
    const std::vector<std::string> after = userApps(h);
    EXPECT_EQ(std::count(after.begin(), after.end(), "com.example.notes"), 0);
    EXPECT_EQ(after.size(), 4u);
}

// The phone's refusals come back as their codes, with the phone's own words.
TEST_F(MobileDeviceAppsTest, RefusalsCarryTheirCodeAndThePhonesWords)
{
    std::string udid;
    const uint32_t h = plugAndOpen("apps-statusless.json", udid);
    struct Case {
        const char *name;
        const char *injected; // error for "Install", or nullptr
        int32_t code;
        const char *errorName;
        std::vector<std::string> lastStages;
        bool hasDetail;
    };
    const std::vector<Case> cases = {
        // Nothing staged at that path: the phone fails where it reads the package.
        {"no_package", nullptr, KELM_AMD_CODE(0xE8000050), "PackageExtractionFailed",
         {"ExtractingPackage 15"}, false},
        // A bad signature is found at VerifyingApplication; the message without Status before it
        // is progress, not the end.
        {"signature", "ApplicationVerificationFailed", KELM_AMD_CODE(0xE800003A), "ApplicationVerificationFailed",
         {"PreflightingApplication 30", "- 35", "InstallingEmbeddedProfile 30", "VerifyingApplication 40"}, true},
        {"too_old", "DeviceOSVersionTooLow", KELM_AMD_CODE(0xE800007E), "DeviceOSVersionTooLow",
         {"VerifyingApplication 40"}, false},
        {"unknown_name", "SomethingNew", kAMDUndefinedError, "SomethingNew", {"VerifyingApplication 40"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vi.send("error " + udid + " Install " + (c.injected ? c.injected : "-")).ok);
        Progress progress;
        CFDictionaryRef error = nullptr;
        EXPECT_EQ(kelm_device_install_app(h, cf("PublicStaging/app.ipa"), nullptr, collectProgress, &progress,
                                          nullptr, &error),
                  c.code);
        ASSERT_NE(error, nullptr);
        Owned owned(error);
        EXPECT_EQ(utf8(CFDictionaryGetValue(error, cf("Error"))), c.errorName);
        EXPECT_EQ(CFDictionaryGetValue(error, cf("ErrorDetail")) != nullptr, c.hasDetail);
        ASSERT_GE(progress.stages.size(), c.lastStages.size());
        EXPECT_TRUE(std::equal(c.lastStages.begin(), c.lastStages.end(), progress.stages.end() - c.lastStages.size()));
    }
    ASSERT_TRUE(vi.send("error " + udid + " Install -").ok);
    CFDictionaryRef error = nullptr;
    EXPECT_EQ(kelm_device_uninstall_app(h, cf("com.apple.camera"), nullptr, nullptr, nullptr, &error),
              KELM_AMD_CODE(0xE8000098));
    ASSERT_NE(error, nullptr);
    Owned owned(error);
    EXPECT_FALSE(utf8(CFDictionaryGetValue(error, cf("ErrorDescription"))).empty());
}

// A removal on the phone is announced through notification_proxy to a waiting caller.
TEST_F(MobileDeviceAppsTest, RemovalNoticeReachesAWaitingCaller)
{
    std::string udid;
    const uint32_t h = plugAndOpen("iphone.json", udid);
    CFStringRef none = nullptr;
    EXPECT_EQ(kelm_device_wait_app_notice(h, 300, nullptr, &none), kAMDTimeOutError); // nothing happened
    auto waiting = std::async(std::launch::async, [h] {
        CFStringRef name = nullptr;
        const int32_t r = kelm_device_wait_app_notice(h, 20000, nullptr, &name);
        const std::string text = utf8(name);
        if (name != nullptr)
            CFRelease(name);
        return std::make_pair(r, text);
    });
    // The waiting call has told the phone what it observes before the removal.
    for (int i = 0; i < 2000; ++i) {
        const std::vector<std::string> requests = vi.requests(udid);
        if (std::count(requests.begin(), requests.end(),
                       "notification_proxy ObserveNotification com.apple.mobile.application_uninstalled") == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(kelm_device_uninstall_app(h, cf("com.example.notes"), nullptr, nullptr, nullptr, nullptr), 0);
    const auto [result, name] = waiting.get();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(name, "com.apple.mobile.application_uninstalled");
}

TEST_F(MobileDeviceAppsTest, IconsArePngDataOrMissing)
{
    std::string udid;
    const uint32_t h = plugAndOpen("iphone.json", udid);
    CFDataRef png = nullptr;
    ASSERT_EQ(kelm_device_copy_app_icon(h, cf("com.tencent.xin"), &png), 0);
    Owned owned(png);
    ASSERT_GT(CFDataGetLength(png), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(CFDataGetBytePtr(png)), 8), std::string("\x89PNG\r\n\x1a\n", 8));
    CFDataRef none = nullptr;
    EXPECT_EQ(kelm_device_copy_app_icon(h, cf("com.example.absent"), &none), kAMDMissingValueError);
    EXPECT_EQ(none, nullptr);
}

// A silent phone, bad arguments, a cancel, a phone that leaves mid-install: each a failure code.
TEST_F(MobileDeviceAppsTest, SilenceCancelDepartureAndBadArgumentsFail)
{
    std::string udid;
    uint32_t h = plugAndOpen("iphone.json", udid);
    Listing listing;
    EXPECT_EQ(kelm_device_browse_apps(0, nullptr, nullptr, 0, collectPage, &listing, nullptr), kAMDDeviceRefNoGood);
    EXPECT_EQ(kelm_device_browse_apps(h, nullptr, nullptr, 0, nullptr, nullptr, nullptr), kAMDInvalidArgumentError);
    EXPECT_EQ(kelm_device_copy_app_icon(h, nullptr, nullptr), kAMDInvalidArgumentError);
    EXPECT_EQ(kelm_device_install_app(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kAMDInvalidArgumentError);

    // Silent past the limit (KELM_AMD_RECEIVE_LIMIT_MS shortens it for the test).
    ASSERT_TRUE(vi.send("error " + udid + " Browse !silent").ok);
    EXPECT_EQ(kelm_device_browse_apps(h, nullptr, nullptr, 0, collectPage, &listing, nullptr), kAMDTimeOutError);
    ASSERT_TRUE(vi.send("error " + udid + " Browse -").ok);

    // Cancelled at the first stage of a slow removal; the device's values are read meanwhile.
    ASSERT_TRUE(vi.send("delay " + udid + " Uninstall 300").ok);
    int32_t cancel = 0;
    Progress progress;
    progress.onStage = [&](const std::string &) {
        Owned name(AMDeviceCopyValue(h, nullptr, cf("DeviceName")));
        EXPECT_NE(name.ref, nullptr);
        __atomic_store_n(&cancel, 1, __ATOMIC_RELEASE);
    };
    EXPECT_EQ(kelm_device_uninstall_app(h, cf("com.tencent.xin"), collectProgress, &progress, &cancel, nullptr),
              kAMDUndefinedError);
    EXPECT_EQ(progress.stages.size(), 1u);

    // The phone leaves after the first stage.
    Progress leaving;
    leaving.onStage = [&](const std::string &) { vi.unplug(udid); };
    EXPECT_EQ(kelm_device_uninstall_app(h, cf("com.tencent.xin"), collectProgress, &leaving, nullptr, nullptr),
              kAMDDeviceDisconnectedError);
    watcher.nextDeparture();
    EXPECT_EQ(kelm_device_browse_apps(h, nullptr, nullptr, 0, collectPage, &listing, nullptr),
              kAMDDeviceDisconnectedError);
}

} // namespace
