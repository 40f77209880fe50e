// libMobileDevice.so end to end against the virtual iPhone (a real usbmuxd socket and lockdown
// protocol in another process), driven as the program drives it: a subscriber thread in its run
// loop, then separate steps on the handle it was given. Each test expects a process of its own (as
// ctest runs them): libusbmuxd's device watcher and the handle table live as long as the process.
#include "device_watcher.h"
#include "device_diagnostics.h"
#include "mobiledevice.h"
#include "virtual_iphone_fixture.h"

#include "cf_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using cftest::Owned;
using cftest::unitsOf;

using kelm::test::DeviceWatcher;
using kelm::test::VirtualIphone;

CFStringRef cf(const char *text) { return text ? __CFStringMakeConstantString(text) : nullptr; }

int64_t int64Of(CFTypeRef n)
{
    int64_t v = 0;
    CFNumberGetValue(n, kCFNumberSInt64Type, &v);
    return v;
}

bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Waits until done() holds (fail-safe limit, not a timing check).
template <class Done>
bool waitFor(Done done)
{
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until the device has received `request`.
bool waitForRequest(VirtualIphone &vi, const std::string &udid, const std::string &request)
{
    return waitFor([&] { return contains(vi.requests(udid), request); });
}

class MobileDeviceTest : public ::testing::Test {
protected:
    void startServer(const std::vector<std::string> &profiles = {})
    {
        ASSERT_FALSE(vi.start(profiles).empty()) << vi.lastError();
        vi.exportAddress();
    }
    // Plugs a profile and returns the handle of its arrival.
    uint32_t plug(const std::string &profile, std::string *udid = nullptr)
    {
        std::string id = vi.plug(profile);
        EXPECT_FALSE(id.empty()) << vi.lastError();
        if (udid)
            *udid = id;
        return watcher.nextArrival();
    }
    // Connect, validate (pair when needed) and start a session, as the program does on arrival.
    void openSession(uint32_t h)
    {
        ASSERT_EQ(AMDeviceConnect(h), 0);
        if (AMDeviceValidatePairing(h) != 0) {
            ASSERT_EQ(AMDevicePair(h), 0);
        }
        ASSERT_EQ(AMDeviceStartSession(h), 0);
    }

    VirtualIphone vi;
    DeviceWatcher watcher; // destroyed before vi: unsubscribes while the server still runs
};

TEST_F(MobileDeviceTest, ArrivalsAndDeparturesReachEachSubscriberOnItsOwnThread)
{
    std::string firstUdid;
    startServer();
    firstUdid = vi.plug("iphone.json"); // present before anyone subscribes
    ASSERT_FALSE(firstUdid.empty()) << vi.lastError();
    ASSERT_EQ(watcher.start(), 0);

    const uint32_t first = watcher.nextArrival();
    ASSERT_NE(first, 0u);
    const uint32_t second = plug("unpaired.json");
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);

    ASSERT_TRUE(vi.unplug(firstUdid));
    EXPECT_EQ(watcher.nextDeparture(), first);

    // The same device back again: a new handle; the old one stays known but dead.
    const uint32_t again = plug("iphone.json");
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, first);
    EXPECT_NE(again, second);
    EXPECT_EQ(AMDeviceConnect(first), kAMDDeviceDisconnectedError);
    EXPECT_EQ(AMDeviceStartSession(first), kAMDDeviceDisconnectedError);
    EXPECT_EQ(AMDeviceCopyValue(first, nullptr, cf("DeviceName")), nullptr);
    EXPECT_EQ(AMDeviceDisconnect(first), 0);
    EXPECT_EQ(AMDeviceConnect(again), 0);

    // A later subscriber hears of the devices present now, and only of them.
    {
        DeviceWatcher late;
        ASSERT_EQ(late.start(), 0);
        std::vector<uint32_t> announced = {late.nextArrival(), late.nextArrival()};
        std::sort(announced.begin(), announced.end());
        std::vector<uint32_t> present = {second, again};
        std::sort(present.begin(), present.end());
        EXPECT_EQ(announced, present);
        EXPECT_TRUE(late.callbacksOnOwnThread());
    }
    EXPECT_TRUE(watcher.idle());
    EXPECT_TRUE(watcher.callbacksOnOwnThread());
    EXPECT_FALSE(DeviceWatcher::anyStrayCallback());
}

TEST_F(MobileDeviceTest, SubscribingBeforeTheDaemonListensStillSeesItsDevices)
{
    // The usbmuxd address names a link that does not exist yet.
    VirtualIphone::withdrawAddress();
    ASSERT_EQ(watcher.start(), 0);

    ASSERT_FALSE(vi.start({"iphone.json"}).empty()) << vi.lastError();
    vi.exportAddress(); // the link appears
    const uint32_t h = watcher.nextArrival();
    EXPECT_NE(h, 0u);
    EXPECT_EQ(AMDeviceConnect(h), 0);
    EXPECT_EQ(AMDeviceDisconnect(h), 0);
}

TEST_F(MobileDeviceTest, EachStepReportsWhatTheDeviceSays)
{
    struct Case {
        const char *profile;
        int32_t validate;
        int32_t pair; // only tried when validation failed
        int32_t validateAfterPair;
        int32_t session;
    };
    const std::vector<Case> cases = {
        {"iphone.json", 0, 0, 0, 0},
        {"unpaired.json", kAMDMissingPairRecordError, 0, 0, 0},
        {"passcode-locked.json", kAMDMissingPairRecordError, kAMDPasswordProtectedError, kAMDMissingPairRecordError,
         kAMDMissingPairRecordError},
        // The trial session of the validation hears the refusal of the HostID; pairing again (with
        // the same identity) does not change the device's mind.
        {"invalid-hostid.json", kAMDInvalidHostIDError, 0, kAMDInvalidHostIDError, kAMDInvalidHostIDError},
        {"session-error.json", 0, 0, 0, kAMDSessionInactiveError},
    };
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        std::string udid;
        const uint32_t h = plug(c.profile, &udid);
        ASSERT_NE(h, 0u);
        // Before connecting, every step that needs the connection says so.
        EXPECT_EQ(AMDeviceValidatePairing(h), kAMDNotConnectedError);
        EXPECT_EQ(AMDeviceStartSession(h), kAMDNotConnectedError);
        ASSERT_EQ(AMDeviceConnect(h), 0);
        EXPECT_EQ(AMDeviceConnect(h), 0); // already connected: nothing changes
        const int32_t validate = AMDeviceValidatePairing(h);
        EXPECT_EQ(validate, c.validate);
        if (validate != 0) {
            EXPECT_EQ(AMDevicePair(h), c.pair);
            EXPECT_EQ(AMDeviceValidatePairing(h), c.validateAfterPair);
        }
        EXPECT_EQ(AMDeviceStartSession(h), c.session);
        if (c.session != 0 && c.session != kAMDInvalidHostIDError) {
            // The program's fallback after a refused session: reconnect and open AFC.
            EXPECT_EQ(AMDeviceDisconnect(h), 0);
            EXPECT_EQ(AMDeviceConnect(h), 0);
            EXPECT_EQ(AFCConnectionCreate(h), 0);
        }
        EXPECT_EQ(AMDeviceDisconnect(h), 0);
        ASSERT_TRUE(vi.unplug(udid));
        EXPECT_EQ(watcher.nextDeparture(), h);
    }
}

TEST_F(MobileDeviceTest, ValuesArriveAsCFObjectsWithOneRequestEach)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    std::string udid;
    const uint32_t h = plug("iphone.json", &udid);
    openSession(h);
    ASSERT_TRUE(vi.clear(udid));

    struct Case {
        const char *domain;
        const char *key;
        CFTypeID type;
        std::u16string text = u""; // strings
        int64_t integer = 0;  // numbers of type 4
        double real = 0;      // numbers of type 6
        int flag = -1;        // booleans
        CFIndex dataLength = 0;
    };
    const std::vector<Case> cases = {
        {nullptr, "DeviceName", CFStringGetTypeID(), u"小明的iPhone"},
        {nullptr, "ProductType", CFStringGetTypeID(), u"iPhone12,1"},
        {nullptr, "BasebandGoldCertId", CFNumberGetTypeID(), u"", 3554301762},
        {nullptr, "DieID", CFNumberGetTypeID(), u"", 1234567890123456789},
        {nullptr, "TimeZoneOffsetFromUTC", CFNumberGetTypeID(), u"", 0, 28800.0},
        {nullptr, "PasswordProtected", CFBooleanGetTypeID(), u"", 0, 0, 1},
        {nullptr, "BasebandSerialNumber", CFDataGetTypeID(), u"", 0, 0, -1, 4},
        {nullptr, "SupportedDeviceFamilies", CFArrayGetTypeID()},
        {"com.apple.mobile.battery", "BatteryCurrentCapacity", CFNumberGetTypeID(), u"", 87},
        {"com.apple.mobile.battery", "FullyCharged", CFBooleanGetTypeID(), u"", 0, 0, 0},
        {"com.apple.disk_usage", "TotalDiskCapacity", CFNumberGetTypeID(), u"", 63978983424},
        {"com.apple.mobile.battery", nullptr, CFDictionaryGetTypeID()},
    };
    std::vector<std::string> expectedRequests;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key ? c.key : c.domain);
        Owned value(AMDeviceCopyValue(h, cf(c.domain), cf(c.key)));
        std::string request = "GetValue";
        if (c.domain)
            request += std::string(" Domain=") + c.domain;
        if (c.key)
            request += std::string(" Key=") + c.key;
        expectedRequests.push_back(request);
        ASSERT_NE(value.ref, nullptr);
        ASSERT_EQ(CFGetTypeID(value.ref), c.type);
        if (c.type != CFBooleanGetTypeID()) { // the two booleans are process-wide constants
            EXPECT_EQ(CFGetRetainCount(value.ref), 1); // the caller's own reference
        }
        if (c.type == CFStringGetTypeID()) {
            EXPECT_EQ(unitsOf(value.ref), c.text);
        }
        if (c.type == CFNumberGetTypeID() && c.real == 0) {
            EXPECT_EQ(CFNumberGetType(value.ref), kCFNumberSInt64Type);
            EXPECT_EQ(int64Of(value.ref), c.integer);
        }
        if (c.type == CFNumberGetTypeID() && c.real != 0) {
            EXPECT_EQ(CFNumberGetType(value.ref), kCFNumberFloat64Type);
            double d = 0;
            CFNumberGetValue(value.ref, kCFNumberFloat64Type, &d);
            EXPECT_EQ(d, c.real);
        }
        if (c.type == CFBooleanGetTypeID()) {
            EXPECT_EQ(CFBooleanGetValue(value.ref), c.flag);
        }
        if (c.type == CFDataGetTypeID()) {
            EXPECT_EQ(CFDataGetLength(value.ref), c.dataLength);
        }
        if (c.type == CFDictionaryGetTypeID()) {
            EXPECT_EQ(int64Of(CFDictionaryGetValue(value.ref, cf("BatteryCurrentCapacity"))), 87);
        }
    }
    // A value the device does not have: NULL, and the connection stays usable.
    EXPECT_EQ(AMDeviceCopyValue(h, nullptr, cf("NoSuchKey")), nullptr);
    expectedRequests.push_back("GetValue Key=NoSuchKey");
    EXPECT_EQ(AMDeviceCopyValue(h, cf("com.apple.no.such.domain"), cf("DeviceName")), nullptr);
    expectedRequests.push_back("GetValue Domain=com.apple.no.such.domain Key=DeviceName");
    Owned name(AMDeviceCopyValue(h, nullptr, cf("DeviceName")));
    EXPECT_NE(name.ref, nullptr);
    expectedRequests.push_back("GetValue Key=DeviceName");
    // One round trip per value: nothing else went to the device.
    EXPECT_EQ(vi.requests(udid), expectedRequests);
}

// The battery entry of the IORegistry through diagnostics_relay: the entry's values as CF objects,
// the odd ones as the device gave them, a device without the entry as a named code, and the
// lockdown connection still usable afterwards.
TEST_F(MobileDeviceTest, IORegistryEntriesArriveAsDictionaries)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);

    struct Case {
        const char *profile;
        int32_t result;
        std::vector<std::pair<const char *, int64_t>> integers; // present, with these values
        std::vector<const char *> absent;
        std::u16string serial;
    };
    const std::vector<Case> cases = {
        {"iphone.json", 0,
         {{"CycleCount", 412}, {"DesignCapacity", 3110}, {"NominalChargeCapacity", 2706},
          {"AppleRawMaxCapacity", 2745}, {"Temperature", 3050}, {"Voltage", 4112}},
         {},
         u"F8Y0347A1CHJ0WGAB"},
        {"battery-odd.json", 0,
         {{"DesignCapacity", 0}, {"AppleRawMaxCapacity", 2650}, {"Temperature", -850}},
         {"CycleCount", "NominalChargeCapacity", "Voltage"},
         u"F8Y0347A1CHJ0WGZZ"},
        {"ipad-no-phone.json", kAMDMissingValueError, {}, {}, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        std::string udid;
        const uint32_t h = plug(c.profile, &udid);
        openSession(h);
        CFDictionaryRef entry = reinterpret_cast<CFDictionaryRef>(1);
        EXPECT_EQ(kelm_device_copy_ioregistry_entry(h, cf("AppleSmartBattery"), &entry), c.result);
        if (c.result != 0) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            Owned owned(entry);
            ASSERT_EQ(CFGetTypeID(entry), CFDictionaryGetTypeID());
            EXPECT_EQ(CFGetRetainCount(entry), 1);
            for (const auto &[key, value] : c.integers) {
                CFTypeRef n = CFDictionaryGetValue(entry, cf(key));
                ASSERT_NE(n, nullptr) << key;
                EXPECT_EQ(CFNumberGetType(n), kCFNumberSInt64Type) << key;
                EXPECT_EQ(int64Of(n), value) << key;
            }
            for (const char *key : c.absent)
                EXPECT_EQ(CFDictionaryGetValue(entry, cf(key)), nullptr) << key;
            EXPECT_EQ(unitsOf(CFDictionaryGetValue(entry, cf("Serial"))), c.serial);
        }
        EXPECT_TRUE(contains(vi.requests(udid), "StartService"));
        EXPECT_TRUE(contains(vi.requests(udid), "diagnostics IORegistry Entry=AppleSmartBattery"));
        // The lockdown connection is untouched by the service's own connection.
        Owned name(AMDeviceCopyValue(h, nullptr, cf("DeviceName")));
        EXPECT_NE(name.ref, nullptr);
        AMDeviceDisconnect(h);
    }
}

// Failures of the battery query come back as result codes, never as an entry.
TEST_F(MobileDeviceTest, IORegistryQueryFailuresAreResultCodes)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    std::string udid;
    const uint32_t h = plug("iphone.json", &udid);
    CFDictionaryRef entry = nullptr;
    // Not connected yet.
    EXPECT_EQ(kelm_device_copy_ioregistry_entry(h, cf("AppleSmartBattery"), &entry), kAMDNotConnectedError);
    openSession(h);
    // Arguments.
    EXPECT_EQ(kelm_device_copy_ioregistry_entry(h, nullptr, &entry), kAMDInvalidArgumentError);
    EXPECT_EQ(kelm_device_copy_ioregistry_entry(h, cf("AppleSmartBattery"), nullptr), kAMDInvalidArgumentError);
    EXPECT_EQ(kelm_device_copy_ioregistry_entry(0, cf("AppleSmartBattery"), &entry), kAMDDeviceRefNoGood);
    // An entry the device does not have.
    EXPECT_EQ(kelm_device_copy_ioregistry_entry(h, cf("NoSuchEntry"), &entry), kAMDMissingValueError);
    EXPECT_EQ(entry, nullptr);
    // Lockdown refusing the service.
    ASSERT_TRUE(vi.send("error " + udid + " StartService ServiceProhibited").ok);
    EXPECT_EQ(kelm_device_copy_ioregistry_entry(h, cf("AppleSmartBattery"), &entry), kAMDServiceProhibitedError);
    EXPECT_EQ(entry, nullptr);
    ASSERT_TRUE(vi.send("error " + udid + " StartService -").ok);
    EXPECT_EQ(kelm_device_copy_ioregistry_entry(h, cf("AppleSmartBattery"), &entry), 0);
    CFRelease(entry);
    // The device leaves: the handle is dead.
    ASSERT_TRUE(vi.unplug(udid));
    watcher.nextDeparture();
    EXPECT_EQ(kelm_device_copy_ioregistry_entry(h, cf("AppleSmartBattery"), &entry), kAMDDeviceDisconnectedError);
}

TEST_F(MobileDeviceTest, EachHandleTellsItsUdidWithoutAskingTheDevice)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    const uint32_t first = plug("iphone.json");
    const uint32_t second = plug("unpaired.json");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(vi.clear("00008030-001A2B3C4D5E6F70"));
    for (const auto &[handle, udid] : {std::pair{first, u"00008030-001A2B3C4D5E6F70"},
                                       std::pair{second, u"00008101-000A1B2C3D4E5F60"}}) {
        Owned identifier(AMDeviceCopyDeviceIdentifier(handle));
        ASSERT_NE(identifier.ref, nullptr);
        EXPECT_EQ(unitsOf(identifier.ref), std::u16string(udid));
    }
    EXPECT_TRUE(vi.requests("00008030-001A2B3C4D5E6F70").empty()) << "nothing reached the device";
    // A departed device's handle still names it; handles never given out name nothing.
    ASSERT_TRUE(vi.unplug("00008030-001A2B3C4D5E6F70"));
    EXPECT_EQ(watcher.nextDeparture(), first);
    Owned departed(AMDeviceCopyDeviceIdentifier(first));
    EXPECT_EQ(unitsOf(departed.ref), std::u16string(u"00008030-001A2B3C4D5E6F70"));
    for (uint32_t bad : {0u, second + 1000, 0xFFFFFFFFu})
        EXPECT_EQ(AMDeviceCopyDeviceIdentifier(bad), nullptr);
}

TEST_F(MobileDeviceTest, BadHandlesFailCleanly)
{
    // Before anything was subscribed, and afterwards with handles never given out.
    auto check = [](uint32_t h) {
        SCOPED_TRACE(h);
        for (int32_t rc : {AMDeviceConnect(h), AMDeviceValidatePairing(h), AMDevicePair(h), AMDeviceStartSession(h),
                           AMDeviceStopSession(h), AMDeviceDisconnect(h), AMDeviceEnterRecovery(h), AMDeviceActivate(h),
                           AMDeviceDeactivate(h), AFCConnectionCreate(h), AFCConnectionOpen(h),
                           AMDeviceInstallApplication(h, cf("/tmp/x.ipa"), nullptr, nullptr, nullptr)})
            EXPECT_EQ(rc, kAMDDeviceRefNoGood);
        EXPECT_EQ(AMDeviceCopyValue(h, nullptr, cf("DeviceName")), nullptr);
    };
    for (uint32_t h : {0u, 0xDEADBEEFu, 0xFFFFFFFFu})
        check(h);
    startServer({"iphone.json"});
    ASSERT_EQ(watcher.start(), 0);
    const uint32_t h = watcher.nextArrival();
    ASSERT_NE(h, 0u);
    for (uint32_t bad : {0u, h + 1000, 0xFFFFFFFFu})
        check(bad);
    EXPECT_EQ(AMDeviceNotificationSubscribe(nullptr, 0, 1, 0, nullptr), kAMDInvalidArgumentError);
    EXPECT_EQ(AMDeviceNotificationUnsubscribe(999999), kAMDInvalidArgumentError);
    uint32_t slot = 0;
    EXPECT_EQ(AMRestoreRegisterForDeviceNotifications(nullptr, nullptr, nullptr, nullptr, 0, &slot), 0);
    EXPECT_NE(slot, 0u);
}

TEST_F(MobileDeviceTest, CommandsRunOnlyWhereTheDeviceAllowsThem)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    std::string udid;
    const uint32_t h = plug("iphone.json", &udid);
    ASSERT_EQ(AMDeviceConnect(h), 0);
    ASSERT_TRUE(vi.clear(udid));
    // Without a session nothing is sent for these.
    EXPECT_EQ(AMDeviceActivate(h), kAMDSessionInactiveError);
    EXPECT_EQ(AMDeviceDeactivate(h), kAMDSessionInactiveError);
    EXPECT_EQ(AMDeviceStopSession(h), kAMDSessionInactiveError);
    EXPECT_TRUE(vi.requests(udid).empty());

    ASSERT_EQ(AMDeviceStartSession(h), 0);
    EXPECT_EQ(AMDeviceActivate(h), 0);
    EXPECT_EQ(AMDeviceDeactivate(h), 0);
    {
        Owned state(AMDeviceCopyValue(h, nullptr, cf("ActivationState")));
        EXPECT_EQ(unitsOf(state.ref), u"Unactivated");
    }
    EXPECT_EQ(AFCConnectionCreate(h), 0);
    EXPECT_EQ(AFCConnectionOpen(h), 0); // replaces the first
    EXPECT_EQ(AMDeviceInstallApplication(h, cf("/tmp/x.ipa"), nullptr, nullptr, nullptr), kAMDUnsupportedError);
    EXPECT_EQ(AMDeviceStopSession(h), 0);
    EXPECT_EQ(AMDeviceStopSession(h), kAMDSessionInactiveError);
    const std::vector<std::string> sent = vi.requests(udid);
    for (const char *request : {"Activate", "Deactivate", "StartService", "StopSession"})
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const std::string &s) { return s.rfind(request, 0) == 0; }))
            << request;

    EXPECT_EQ(AMDeviceDisconnect(h), 0);
    EXPECT_EQ(AMDeviceDisconnect(h), 0);
    EXPECT_EQ(AMDeviceEnterRecovery(h), kAMDNotConnectedError);
    ASSERT_EQ(AMDeviceConnect(h), 0);
    // The phone leaves for recovery mode after answering.
    EXPECT_EQ(AMDeviceEnterRecovery(h), 0);
    EXPECT_EQ(watcher.nextDeparture(), h);
    EXPECT_EQ(AMDeviceConnect(h), kAMDDeviceDisconnectedError);
}

TEST_F(MobileDeviceTest, DeviceErrorsReachTheCallerAsTheirNamedCodes)
{
    const std::vector<std::pair<const char *, int32_t>> cases = {
        {"InvalidHostID", kAMDInvalidHostIDError},
        {"PasswordProtected", kAMDPasswordProtectedError},
        {"PairingDialogResponsePending", kAMDPairingDialogResponsePendingError},
        {"UserDeniedPairing", kAMDUserDeniedPairingError},
        {"SessionInactive", kAMDSessionInactiveError},
        {"MissingPairRecord", kAMDMissingPairRecordError},
        {"InvalidPairRecord", kAMDInvalidPairRecordError},
        {"GetProhibited", kAMDGetProhibitedError},
        {"MissingValue", kAMDMissingValueError},
        {"InvalidService", kAMDInvalidServiceError},
        {"EscrowLocked", kAMDEscrowLockedError},
        {"MCProtected", kAMDMCProtected},
        {"InvalidRequest", kAMDUndefinedError}, // not a lockdown error name
    };
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    std::string udid;
    const uint32_t h = plug("iphone.json", &udid);
    ASSERT_EQ(AMDeviceConnect(h), 0);
    for (const auto &[wire, code] : cases) {
        SCOPED_TRACE(wire);
        ASSERT_TRUE(vi.send("error " + udid + " EnterRecovery " + wire).ok);
        EXPECT_EQ(AMDeviceEnterRecovery(h), code);
    }
    // Pairing refusals come through Pair's own reply handling.
    for (const auto &[wire, code] : std::vector<std::pair<const char *, int32_t>>{
             {"PasswordProtected", kAMDPasswordProtectedError},
             {"PairingDialogResponsePending", kAMDPairingDialogResponsePendingError},
             {"UserDeniedPairing", kAMDUserDeniedPairingError}}) {
        SCOPED_TRACE(wire);
        ASSERT_TRUE(vi.send("error " + udid + " Pair " + wire).ok);
        EXPECT_EQ(AMDevicePair(h), code);
    }
}

// A step blocked on a device that goes away returns at once with kAMDDeviceDisconnectedError (the
// device would answer only after 60 s, beyond libimobiledevice's 30 s limit, which would give
// kAMDTimeOutError), and so does a step waiting for the device's lock behind it. One server per
// process: USBMUXD_SOCKET_ADDRESS may not change while libusbmuxd's threads run.
class StepInFlightTest : public MobileDeviceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StepInFlightTest, FailsWhenTheDeviceOrTheDaemonGoesAway)
{
    const bool killDaemon = GetParam();
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    std::string udid;
    const uint32_t h = plug("iphone.json", &udid);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(AMDeviceConnect(h), 0);
    ASSERT_EQ(AMDeviceStartSession(h), 0);
    ASSERT_TRUE(vi.send("delay " + udid + " GetValue:DeviceName 60000").ok);
    ASSERT_TRUE(vi.send("delay " + udid + " EnterRecovery 60000").ok);

    auto value = std::async(std::launch::async, [h] { return AMDeviceCopyValue(h, nullptr, cf("DeviceName")); });
    ASSERT_TRUE(waitForRequest(vi, udid, "GetValue Key=DeviceName"));
    auto recovery = std::async(std::launch::async, [h] { return AMDeviceEnterRecovery(h); });
    if (killDaemon)
        vi.kill();
    else
        ASSERT_TRUE(vi.unplug(udid));

    EXPECT_EQ(value.get(), nullptr);
    EXPECT_EQ(recovery.get(), kAMDDeviceDisconnectedError);
    EXPECT_EQ(watcher.nextDeparture(), h);
    EXPECT_EQ(AMDeviceConnect(h), kAMDDeviceDisconnectedError);
    EXPECT_EQ(AMDeviceCopyValue(h, nullptr, cf("DeviceName")), nullptr);
    EXPECT_EQ(AMDeviceDisconnect(h), 0);
}

INSTANTIATE_TEST_SUITE_P(DeviceGone, StepInFlightTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("DaemonKilled") : std::string("DeviceUnplugged");
                         });

TEST_F(MobileDeviceTest, TwoThreadsCanShareOneDevice)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    const uint32_t h = plug("iphone.json");
    openSession(h);
    // The program's window thread and device thread both read values through the same handle.
    auto reader = [h](const char *key, const std::u16string &expected) {
        int good = 0;
        for (int i = 0; i < 100; ++i) {
            CFTypeRef v = AMDeviceCopyValue(h, nullptr, cf(key));
            good += (v != nullptr && CFGetTypeID(v) == CFStringGetTypeID() && unitsOf(v) == expected);
            CFRelease(v);
        }
        return good;
    };
    auto a = std::async(std::launch::async, reader, "DeviceName", u"小明的iPhone");
    auto b = std::async(std::launch::async, reader, "ProductType", u"iPhone12,1");
    EXPECT_EQ(a.get(), 100);
    EXPECT_EQ(b.get(), 100);
}
using kelm::test::storedHostId;

// A current phone refuses ValidatePair: the pairing is checked with the stored record and a trial
// session; pairing again keeps the host identity of the record.
TEST_F(MobileDeviceTest, CurrentPhonePairingIsCheckedWithATrialSessionAndKeepsItsHostId)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    std::string udid;
    const uint32_t h = plug("modern-iphone.json", &udid);
    const std::string hostId = storedHostId(udid);
    ASSERT_FALSE(hostId.empty());
    ASSERT_EQ(AMDeviceConnect(h), 0);
    EXPECT_EQ(AMDeviceValidatePairing(h), 0);
    // The first session of an arrival reads the phone's version first (so TLS goes beyond 1.0), then
    // the trial session itself.
    EXPECT_EQ(vi.requests(udid),
              (std::vector<std::string>{"GetValue Key=ProductVersion", "StartSession", "StopSession"}));
    EXPECT_EQ(AMDevicePair(h), 0) << "the phone knows the stored identity";
    EXPECT_EQ(storedHostId(udid), hostId);
    EXPECT_TRUE(contains(vi.requests(udid), "Pair"));

    // The phone forgot this host (as after "Reset Location & Privacy"): the trial hears it.
    ASSERT_TRUE(vi.send("clear " + udid).ok);
    ASSERT_TRUE(vi.unplug(udid));
    EXPECT_EQ(watcher.nextDeparture(), h);
    std::string forgot;
    const uint32_t again = plug(vi.writeProfile("forgot.json", R"({"udid": "0000FORGOT-0000000000000001",
        "trusted": false, "values": {"ProductVersion": {"string": "18.4.1"}}})"), &forgot);
    ASSERT_EQ(AMDeviceConnect(again), 0);
    EXPECT_EQ(AMDeviceValidatePairing(again), kAMDInvalidHostIDError);
    const std::string forgotten = storedHostId(forgot);
    // Pairing again with the same identity puts up the trust dialog (usbmuxd's preflight already has).
    EXPECT_EQ(AMDevicePair(again), kAMDPairingDialogResponsePendingError);
    ASSERT_TRUE(vi.send("trust " + forgot).ok);
    // usbmuxd pairs the trusted phone with an identity of its own and saves that record; its Paired
    // message reaches the subscriber as message 3 of that handle.
    const AMDeviceNotificationRecord paired = watcher.next();
    EXPECT_EQ(paired.device, again);
    EXPECT_EQ(paired.message, kAMDevicePaired);
    const std::string usbmuxds = storedHostId(forgot);
    EXPECT_NE(usbmuxds, forgotten);
    // From then on the library pairs and validates with usbmuxd's record, and leaves it as it is.
    EXPECT_EQ(AMDevicePair(again), 0);
    EXPECT_EQ(storedHostId(forgot), usbmuxds);
    EXPECT_EQ(AMDeviceValidatePairing(again), 0);
    EXPECT_EQ(vi.send("pairs " + forgot).lines, (std::vector<std::string>{forgotten, usbmuxds}));
}

// The phone's version is read with one GetValue of the library's own: never a pairing or a
// ValidatePair on the side, and a read that fails is tried again before the next session, so the
// plug does not stay at TLS 1.0 (which a current phone refuses).
TEST_F(MobileDeviceTest, AFailedVersionReadIsTriedAgainAndNeverPairs)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    std::string udid;
    const uint32_t h = plug("modern-iphone.json", &udid);
    ASSERT_TRUE(vi.send("error " + udid + " GetValue:ProductVersion MissingValue").ok);
    ASSERT_EQ(AMDeviceConnect(h), 0);
    EXPECT_NE(AMDeviceStartSession(h), 0) << "offered TLS 1.0 only, refused";
    ASSERT_TRUE(vi.send("error " + udid + " GetValue:ProductVersion -").ok);
    EXPECT_EQ(AMDeviceStartSession(h), 0) << "the version read again, TLS 1.2 offered";
    // The phone notes the version once its side of the handshake is done, which may be just after ours.
    EXPECT_TRUE(waitFor([&] { return contains(vi.send("state " + udid).lines, "tls TLSv1.2"); }));
    const auto requests = vi.requests(udid);
    for (const char *never : {"Pair", "ValidatePair", "QueryType"})
        EXPECT_FALSE(contains(requests, never)) << never;
    EXPECT_GE(std::count(requests.begin(), requests.end(), "GetValue Key=ProductVersion"), 2);
}

// A phone whose trust in this computer was removed refuses the stored record, in either of the two
// ways phones do: both read as kAMDInvalidHostIDError, and pairing again with the same identity asks
// the user again.
class TrustRemovedTest : public MobileDeviceTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(TrustRemovedTest, TheRefusalReadsAsInvalidHostIdAndTheSameIdentityPairsAgain)
{
    const std::string mode = GetParam();
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    const std::string udid = "0000TRUST-000000000000000" + std::string(mode == "closeTls" ? "2" : "1");
    const uint32_t h = plug(vi.writeProfile("removed.json", R"({"udid": ")" + udid + R"(", "forgottenHost": ")" +
                                                             mode + R"(", "values": {"ProductVersion": {"string": "18.4.1"}}})"));
    const std::string hostId = storedHostId(udid);
    openSession(h);
    ASSERT_TRUE(vi.send("forget " + udid).ok);
    ASSERT_EQ(AMDeviceStopSession(h), 0);
    EXPECT_EQ(AMDeviceValidatePairing(h), kAMDInvalidHostIDError);
    EXPECT_EQ(AMDeviceStartSession(h), kAMDInvalidHostIDError);
    EXPECT_EQ(AMDevicePair(h), kAMDPairingDialogResponsePendingError);
    ASSERT_TRUE(vi.send("trust " + udid).ok);
    EXPECT_EQ(AMDevicePair(h), 0);
    EXPECT_EQ(storedHostId(udid), hostId) << "one identity";
    EXPECT_EQ(AMDeviceStartSession(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Refusals, TrustRemovedTest, ::testing::Values("InvalidHostID", "closeTls"));

// A TLS failure of a phone that still trusts this computer is no trust removal: this phone keeps its
// version back, so the session can offer no more than TLS 1.0, which it refuses. The start fails,
// and the record and the phone's trust stay as they were (no InvalidHostID, no pairing).
TEST_F(MobileDeviceTest, ATlsFailureThatIsNoTrustRemovalIsNotReportedAsOne)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    const std::string udid = "0000TRUST-0000000000000003";
    const uint32_t h = plug(vi.writeProfile("no-version.json", R"({"udid": ")" + udid + R"(",
        "values": {"ProductVersion": {"string": "18.4.1"}}, "errors": {"GetValue:ProductVersion": "MissingValue"}})"));
    const std::string hostId = storedHostId(udid);
    ASSERT_EQ(AMDeviceConnect(h), 0);
    const int32_t started = AMDeviceStartSession(h);
    EXPECT_NE(started, 0);
    EXPECT_NE(started, kAMDInvalidHostIDError);
    EXPECT_EQ(storedHostId(udid), hostId);
    const auto requests = vi.requests(udid);
    EXPECT_TRUE(contains(requests, "StartSession"));
    EXPECT_FALSE(contains(requests, "Pair"));
}

// A phone usbmuxd holds no record for is paired with one identity made for the arrival: every retry
// while the user decides carries its HostID (libimobiledevice alone makes a new one each time), and
// once the phone accepts it the library saves that record itself, which usbmuxd announces (Paired).
// Without usbmuxd's preflight here, so nobody else pairs; once locked at the plug, once asking.
TEST_F(MobileDeviceTest, EveryPairingOfAnArrivalCarriesOneIdentityWhichIsSavedOnceAccepted)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    for (const bool lockedAtPlug : {false, true}) {
        SCOPED_TRACE(lockedAtPlug ? "locked" : "asking");
        std::string udid;
        const uint32_t h = plug(vi.profileCopy(lockedAtPlug ? "modern-locked-iphone.json" : "modern-new-iphone.json",
                                               lockedAtPlug ? "0000ONEID-00000000000000001" : "0000ONEID-00000000000000002",
                                               "\"preflight\": false"),
                                &udid);
        ASSERT_EQ(AMDeviceConnect(h), 0);
        const int32_t waiting = lockedAtPlug ? kAMDPasswordProtectedError : kAMDPairingDialogResponsePendingError;
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(AMDevicePair(h), waiting) << attempt;
        if (lockedAtPlug) {
            ASSERT_TRUE(vi.send("unlock " + udid).ok);
        }
        ASSERT_TRUE(vi.send("trust " + udid).ok);
        EXPECT_EQ(storedHostId(udid), "") << "Trust alone saves nothing here";
        EXPECT_EQ(AMDevicePair(h), 0);
        const std::vector<std::string> pairs = vi.send("pairs " + udid).lines;
        ASSERT_EQ(pairs.size(), 4u);
        for (const std::string &hostId : pairs)
            EXPECT_EQ(hostId, pairs[0]) << "one identity";
        EXPECT_EQ(storedHostId(udid), pairs[0]) << "the accepted identity is saved";
        const AMDeviceNotificationRecord paired = watcher.next();
        EXPECT_EQ(paired.device, h);
        EXPECT_EQ(paired.message, kAMDevicePaired);
        EXPECT_EQ(AMDeviceValidatePairing(h), 0);
        EXPECT_EQ(AMDeviceStartSession(h), 0) << "a TLS session with the saved certificates";
        EXPECT_EQ(AMDeviceDisconnect(h), 0);
    }
}

TEST_F(MobileDeviceTest, AConnectionThePhoneClosedIsReopenedWithItsSession)
{
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    std::string udid;
    const uint32_t h = plug("modern-iphone.json", &udid);
    openSession(h);
    ASSERT_TRUE(vi.send("idle " + udid + " 200").ok);
    const auto closed = [&] { return waitFor([&] { return contains(vi.send("state " + udid).lines, "tunnels 0"); }); };
    ASSERT_TRUE(closed());
    ASSERT_TRUE(vi.clear(udid));
    CFTypeRef name = AMDeviceCopyValue(h, nullptr, cf("DeviceName"));
    ASSERT_NE(name, nullptr);
    CFRelease(name);
    // A new connection, the session started again on it (in TLS), then the read.
    EXPECT_EQ(vi.requests(udid), (std::vector<std::string>{"StartSession", "GetValue Key=DeviceName"}));

    // The phone still listed, but its lockdown port refused: every call says so, none succeeds.
    ASSERT_TRUE(closed());
    ASSERT_TRUE(vi.send("error " + udid + " Connect refuse").ok);
    EXPECT_EQ(AMDeviceCopyValue(h, nullptr, cf("DeviceName")), nullptr);
    EXPECT_EQ(AMDeviceEnterRecovery(h), kAMDMuxError);
    EXPECT_EQ(AMDeviceActivate(h), kAMDMuxError);
    ASSERT_TRUE(vi.send("error " + udid + " Connect -").ok);
    name = AMDeviceCopyValue(h, nullptr, cf("DeviceName"));
    EXPECT_NE(name, nullptr);
    if (name)
        CFRelease(name);
    // Closing the session of a connection the phone already closed sends nothing.
    ASSERT_TRUE(closed());
    ASSERT_TRUE(vi.clear(udid));
    EXPECT_EQ(AMDeviceStopSession(h), 0);
    EXPECT_EQ(vi.requests(udid), std::vector<std::string>{});
    EXPECT_EQ(AMDeviceStopSession(h), kAMDSessionInactiveError);
    EXPECT_EQ(AMDeviceDisconnect(h), 0);
}

// ---- a broken or hostile device ---------------------------------------------------------------

// The receive limit for these tests (read once per process; ctest runs each test in its own): long
// enough that a step cut short by another caller is told apart from one that ran into the limit.
void shortenReceiveLimit() { ::setenv("KELM_AMD_RECEIVE_LIMIT_MS", "5000", 1); }

class HostileDeviceTest : public MobileDeviceTest {
protected:
    // The default iPhone plugged in, with a session, under the shortened receive limit.
    uint32_t plugInSession(std::string &udid)
    {
        shortenReceiveLimit();
        startServer();
        EXPECT_EQ(watcher.start(), 0);
        const uint32_t h = plug("iphone.json", &udid);
        openSession(h);
        return h;
    }
};

TEST_F(HostileDeviceTest, HostileAnswersAreConvertedOrRefusedAndTheConnectionGoesOn)
{
    std::string udid;
    const uint32_t h = plugInSession(udid);

    struct Case {
        const char *mode;
        void (*check)(CFTypeRef value);
    };
    const Case cases[] = {
        {"!nul", [](CFTypeRef v) { EXPECT_EQ(unitsOf(v), u"ab") << "cut at the NUL"; }},
        {"!nulkey",
         [](CFTypeRef v) {
             ASSERT_EQ(CFGetTypeID(v), CFDictionaryGetTypeID());
             EXPECT_EQ(unitsOf(CFDictionaryGetValue(v, cf("K"))), u"v");
         }},
        {"!huge=8388608",
         [](CFTypeRef v) {
             const std::u16string units = unitsOf(v);
             EXPECT_EQ(units.size(), 65536u + 1);
             EXPECT_TRUE(units.ends_with(u"x\u2026")) << "the cut shows";
         }},
        {"!deep=100000", [](CFTypeRef v) { EXPECT_EQ(v, nullptr) << "refused past the depth limit"; }},
        {"!deep=64", [](CFTypeRef v) { EXPECT_EQ(CFGetTypeID(v), CFArrayGetTypeID()); }},
        // Closing tags hidden in comments: an XML reply 200,000 levels deep, which libplist reads but
        // cannot free without overflowing the stack.
        {"!xmldeep=200000", [](CFTypeRef v) { EXPECT_EQ(v, nullptr) << "refused unparsed"; }},
        // 6,000 references to one 256 KiB string: 1.5 GiB once libplist copies it per reference.
        {"!shared=6000,262144", [](CFTypeRef v) { EXPECT_EQ(v, nullptr) << "refused unparsed"; }},
        {"!flood=2000", [](CFTypeRef v) { EXPECT_EQ(unitsOf(v), u"小明的iPhone") << "the true answer"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(vi.send(std::string("error ") + udid + " GetValue:DeviceName " + c.mode).ok);
        CFTypeRef value = AMDeviceCopyValue(h, nullptr, cf("DeviceName"));
        c.check(value);
        if (value)
            CFRelease(value);
        ASSERT_TRUE(vi.send("error " + udid + " GetValue:DeviceName -").ok);
        // The same connection answers the next request rightly (after a flood: behind 2,000 strays).
        Owned next(AMDeviceCopyValue(h, nullptr, cf("ProductType")));
        ASSERT_NE(next.ref, nullptr);
        EXPECT_EQ(unitsOf(next.ref), u"iPhone12,1");
    }
}

// kelm_device_copy_value tells a value the phone does not have from a read that failed, where
// AMDeviceCopyValue gives NULL for both; the connection goes on after either.
TEST_F(HostileDeviceTest, ACopiedValueTellsAMissingValueFromAFailedRead)
{
    std::string udid;
    const uint32_t h = plugInSession(udid);
    struct Case {
        const char *answer; // the phone's answer to GetValue DeviceName ("-": the value)
        int32_t code;
    };
    const Case cases[] = {
        {"-", 0},
        {"MissingValue", kAMDMissingValueError},
        {"GetProhibited", kAMDGetProhibitedError},
        {"SessionInactive", kAMDSessionInactiveError},
        {"!deep=100000", kAMDInvalidResponseError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(vi.send(std::string("error ") + udid + " GetValue:DeviceName " + c.answer).ok);
        CFTypeRef value = reinterpret_cast<CFTypeRef>(1);
        EXPECT_EQ(kelm_device_copy_value(h, nullptr, cf("DeviceName"), &value), c.code);
        if (c.code == 0)
            EXPECT_EQ(unitsOf(value), u"小明的iPhone");
        else
            EXPECT_EQ(value, nullptr);
        if (value)
            CFRelease(value);
        ASSERT_TRUE(vi.send("error " + udid + " GetValue:DeviceName -").ok);
        Owned next(AMDeviceCopyValue(h, nullptr, cf("ProductType")));
        EXPECT_EQ(unitsOf(next.ref), u"iPhone12,1");
    }
    EXPECT_EQ(kelm_device_copy_value(h, nullptr, cf("DeviceName"), nullptr), kAMDInvalidArgumentError);
}

TEST_F(HostileDeviceTest, ASilentDeviceCostsOneReceiveLimitThenItsConnectionIsGone)
{
    std::string udid;
    const uint32_t h = plugInSession(udid);
    auto sessions = [&] {
        const auto requests = vi.requests(udid);
        return std::count(requests.begin(), requests.end(), "StartSession");
    };
    const auto sessionsBefore = sessions();
    ASSERT_TRUE(vi.send("error " + udid + " EnterRecovery !silent").ok);
    EXPECT_EQ(AMDeviceEnterRecovery(h), kAMDTimeOutError);
    // That connection is gone; the device, still attached, is reached again on a new one at the
    // next use (with its session restarted).
    Owned name(AMDeviceCopyValue(h, nullptr, cf("DeviceName")));
    EXPECT_EQ(unitsOf(name.ref), u"小明的iPhone");
    EXPECT_EQ(sessions(), sessionsBefore + 1) << "a new session on a new connection";
}

// The battery read's service connection is under the same limits as the lockdown connection: the
// receive limit, and the cut-short of a call that ends the connection.
TEST_F(HostileDeviceTest, ASilentBatteryReadCostsOneReceiveLimitAndIsCutShortByADisconnect)
{
    std::string udid;
    const uint32_t h = plugInSession(udid);
    ASSERT_TRUE(vi.send("delay " + udid + " IORegistry 600000").ok); // silent for the whole test
    CFDictionaryRef entry = nullptr;
    EXPECT_EQ(kelm_device_copy_ioregistry_entry(h, cf("AppleSmartBattery"), &entry), kAMDTimeOutError);
    EXPECT_EQ(entry, nullptr);

    ASSERT_TRUE(vi.clear(udid));
    auto stuck = std::async(std::launch::async, [h] {
        CFDictionaryRef battery = nullptr;
        return kelm_device_copy_ioregistry_entry(h, cf("AppleSmartBattery"), &battery);
    });
    ASSERT_TRUE(waitForRequest(vi, udid, "diagnostics IORegistry Entry=AppleSmartBattery"));
    EXPECT_EQ(AMDeviceDisconnect(h), 0) << "the stuck read let go of the device";
    EXPECT_EQ(stuck.get(), kAMDNotConnectedError) << "cut short, not run into the limit";
}

// A read made while an arriving phone's StartSession takes its time (here 1.5 s, well past the 200 ms
// a caller first waits) waits its turn: the session is not cut short, and the read follows it on the
// same connection (as a 获取 click during an arrival).
TEST_F(HostileDeviceTest, AReadDuringASlowStartSessionWaitsItsTurn)
{
    shortenReceiveLimit();
    startServer();
    ASSERT_EQ(watcher.start(), 0);
    std::string udid;
    const uint32_t h = plug("iphone.json", &udid);
    ASSERT_EQ(AMDeviceConnect(h), 0);
    ASSERT_EQ(AMDeviceValidatePairing(h), 0);
    ASSERT_TRUE(vi.send("delay " + udid + " StartSession 1500").ok);
    ASSERT_TRUE(vi.clear(udid));
    auto session = std::async(std::launch::async, [h] { return AMDeviceStartSession(h); });
    ASSERT_TRUE(waitForRequest(vi, udid, "StartSession"));
    Owned name(AMDeviceCopyValue(h, nullptr, cf("DeviceName")));
    EXPECT_EQ(session.get(), 0) << "the session was not cut short";
    EXPECT_EQ(unitsOf(name.ref), u"小明的iPhone");
    const auto requests = vi.requests(udid);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "StartSession"), 1) << "no second session";
    EXPECT_EQ(requests.back(), "GetValue Key=DeviceName") << "the read came after the session";
}

// Another thread's call that ends the connection (AMDeviceDisconnect, AMDeviceStopSession) does not
// wait for a step stuck on a silent device: it cuts it short (as the window thread's 断开连接 and close
// handler do while the device thread is stuck). A read waits its turn instead: the stuck step ends at
// its receive limit, and the read then goes on, on a new connection.
class StuckStepTest : public HostileDeviceTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(StuckStepTest, AnotherCallCutsTheStuckStepShort)
{
    std::string udid;
    const uint32_t h = plugInSession(udid);
    ASSERT_TRUE(vi.send("error " + udid + " EnterRecovery !silent").ok);
    auto stuck = std::async(std::launch::async, [h] { return AMDeviceEnterRecovery(h); });
    ASSERT_TRUE(waitForRequest(vi, udid, "EnterRecovery"));
    const std::string other = GetParam();
    if (other == "Disconnect") {
        EXPECT_EQ(AMDeviceDisconnect(h), 0);
    } else if (other == "StopSession") {
        EXPECT_EQ(AMDeviceStopSession(h), 0) << "the session ended with its connection";
    } else {
        // The call goes on, on a new connection, once the stuck step has run into its limit.
        Owned name(AMDeviceCopyValue(h, nullptr, cf("DeviceName")));
        EXPECT_EQ(unitsOf(name.ref), u"小明的iPhone");
        EXPECT_EQ(stuck.get(), kAMDTimeOutError) << "ended by its own limit, not by the read";
        ASSERT_TRUE(vi.send("error " + udid + " EnterRecovery -").ok);
        openSession(h);
        return;
    }
    // Cut short, not run into the receive limit (which would say kAMDTimeOutError).
    EXPECT_EQ(stuck.get(), kAMDNotConnectedError);
    ASSERT_TRUE(vi.send("error " + udid + " EnterRecovery -").ok);
    openSession(h);
}

INSTANTIATE_TEST_SUITE_P(Callers, StuckStepTest, ::testing::Values("Disconnect", "StopSession", "CopyValue"));

} // namespace
