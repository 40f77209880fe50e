// The device thread and the connection steps of an arriving device, driven through the stand-in
// device libraries: the thread subscribes, runs the run loop, and each arrival ends in one of its
// final states with exactly its log lines and library calls.
#include "window/log_pane.h"
#include "window/main_window.h"
#include "device/connection_lifecycle.h"
#include "device/device_context.h"
#include "device/device_thread.h"
#include "device/present_devices.h"
#include "platform/shell/folders.h"
#include "program_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

namespace {

std::atomic<int> gRefreshes{0};
void CountRefresh(uint32_t) { ++gRefreshes; }

struct Fake {
    void (*setResult)(const char *, int32_t);
    void (*reset)();
    void (*callLog)(char *, size_t);
    void (*notify)(uint32_t, int32_t);
    int (*subscribed)();
    int (*running)();

    std::string calls() const
    {
        static char buffer[65536];
        callLog(buffer, sizeof buffer);
        return buffer;
    }
};

template <typename F>
void bind(F &f, const char *library, const char *name)
{
    void *handle = ::dlopen((testsupport::fakeDeviceLibsDir() + "/" + library).c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    f = reinterpret_cast<F>(::dlsym(handle, name));
    ASSERT_NE(f, nullptr) << name;
}

constexpr int32_t E(uint32_t code) { return static_cast<int32_t>(code); }

// The device thread's failure branches, each run on a thread of its own until it ends (or, where the
// system must refuse memory, in a child process). These tests start no device thread of the kind the
// suite below keeps.
class DeviceThreadFailureTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        window = testsupport::windowOverFakeDeviceLibraries();
    }

    void SetUp() override
    {
        bind(fake.setResult, "libMobileDevice.so", "FakeSetResult");
        bind(fake.reset, "libMobileDevice.so", "FakeReset");
        bind(fake.callLog, "libMobileDevice.so", "FakeCallLog");
        bind(fake.running, "libCoreFoundation.so", "FakeRunLoopIsRunning");
        bind(post, "libCoreFoundation.so", "FakeRunLoopPost");
        fake.reset();
        window->编辑框_log.setCaption("");
    }

    void TearDown() override
    {
        fake.setResult("AMDeviceNotificationSubscribe", 0);
        fake.setResult("AMRestoreRegisterForDeviceNotifications", 0);
    }

    // Runs the thread's routine to its end; the window thread takes its log lines meanwhile.
    void runToTheEnd(const std::function<void()> &whileRunning = {})
    {
        std::atomic<bool> ended{false};
        std::thread thread([&ended] {
            DeviceThreadMain(nullptr);
            ended = true;
        });
        if (whileRunning)
            whileRunning();
        const bool done = testsupport::waitUntil([&] { return ended.load(); });
        if (!done) {
            thread.detach();
            FAIL() << "the device thread did not end";
        }
        thread.join();
    }

    // The address and thread sanitizers map memory of their own at every step, so a process they watch
    // cannot run under a memory limit.
    static constexpr bool kMemoryLimitsWork =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        false;
#else
        true;
#endif

    // Runs `action` in this (child) process once no new memory mapping can be made: no executable page
    // for a thunk, no stack for a thread. The heap keeps room for the small allocations of a log line.
    static void withoutNewMappings(const std::function<void()> &action)
    {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
        std::free(std::malloc(16 * 1024 * 1024));
        unsigned long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t size = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const rlimit limit{size, size};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        action();
    }

    static void exitWithLines(const std::vector<std::string> &expected)
    {
        const bool same = testsupport::logMessages(*window) == expected;
        std::fprintf(stderr, "%zu log lines, %s\n", testsupport::logMessages(*window).size(),
                     same ? "as expected" : "not as expected");
        ::_exit(same ? 0 : 1);
    }

    static MainWindow *window;
    Fake fake{};
    void (*post)(void (*)(void *), void *) = nullptr;
};

MainWindow *DeviceThreadFailureTest::window = nullptr;

TEST_F(DeviceThreadFailureTest, RefusedSubscriptionsEndTheThreadWithTheResultAsTheLine)
{
    const struct {
        const char *name;
        int32_t subscribe;
        int32_t restore;
        std::vector<std::string> lines;
        std::string calls;
    } cases[] = {
        {"notifications refused", E(0xE8000001), 0, {"kAMDUndefinedError"}, "AMDeviceNotificationSubscribe(0);"},
        {"refused with a code outside the table", -7, 0, {""}, "AMDeviceNotificationSubscribe(0);"},
        {"restore registration refused", 0, E(0xE8000084), {"kAMDDeviceDisconnectedError"},
         "AMDeviceNotificationSubscribe(0);AMRestoreRegisterForDeviceNotifications(0);"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        window->编辑框_log.setCaption("");
        fake.setResult("AMDeviceNotificationSubscribe", c.subscribe);
        fake.setResult("AMRestoreRegisterForDeviceNotifications", c.restore);
        runToTheEnd();
        testsupport::processEvents(std::chrono::milliseconds(20));
        EXPECT_EQ(testsupport::logMessages(*window), c.lines);
        EXPECT_EQ(fake.calls(), c.calls);
        EXPECT_FALSE(fake.running()) << "a refused thread never enters the run loop";
    }
}

TEST_F(DeviceThreadFailureTest, RunLoopThatReturnsEndsTheThreadWithItsLine)
{
    runToTheEnd([this] {
        ASSERT_TRUE(testsupport::waitUntil([this] { return fake.running() != 0; }));
        EXPECT_TRUE(testsupport::logMessages(*window).empty());
        post(nullptr, nullptr); // a task without a routine makes the stand-in's run loop return
    });
    testsupport::processEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(testsupport::logMessages(*window), std::vector<std::string>{"完成指针获取"});
    EXPECT_EQ(fake.calls(), "AMDeviceNotificationSubscribe(0);AMRestoreRegisterForDeviceNotifications(0);");
}

TEST_F(DeviceThreadFailureTest, NoThunkMeansNoSubscription)
{
    if (!kMemoryLimitsWork)
        GTEST_SKIP() << "no memory limit under a sanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(withoutNewMappings([] {
                    DeviceThreadMain(nullptr);
                    exitWithLines({"获取回调指针错误,请重新打开软件"});
                }),
                testing::ExitedWithCode(0), "as expected");
}

TEST_F(DeviceThreadFailureTest, ThreadThatCannotBeCreatedIsReported)
{
    if (!kMemoryLimitsWork)
        GTEST_SKIP() << "no memory limit under a sanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(withoutNewMappings([] {
                    StartDeviceThread();
                    exitWithLines({DeviceThreadNotCreatedLogLine});
                }),
                testing::ExitedWithCode(0), "as expected");
}

// The present devices on their own: which device is selected as devices come and go, and the name
// the log lines and the selector give a device.
TEST(PresentDevices, SelectionFollowsArrivalsChoicesAndDepartures)
{
    ResetPresentDevices();
    AddPresentDevice(7, "00008030-001A2B3C4D5E6F70");
    AddPresentDevice(8, "00008101-000A1B2C3D4E5F60");
    AddPresentDevice(9, "ABC");
    EXPECT_EQ(SelectedDeviceHandle(), 0u) << "an arrival is selected by the lifecycle, on the window thread";
    EXPECT_TRUE(SelectPresentDevice(9));
    EXPECT_FALSE(SelectPresentDevice(42)) << "not attached";
    EXPECT_EQ(SelectedDeviceHandle(), 9u);

    // Not read yet: named by the end of the UDID (all of a short one).
    EXPECT_EQ(DeviceDisplayName(7), "6F70");
    EXPECT_EQ(DeviceDisplayName(9), "ABC");
    EXPECT_EQ(DeviceDisplayName(42), "");
    // Read: its name, else its model's product type; the selector adds model and UDID end.
    DeviceInfoRecord named;
    named.DeviceName = "小明的iPhone";
    named.ProductType = "iPhone12,1";
    named.MarketingName = "iPhone 11";
    StorePresentDeviceRecord(7, named);
    DeviceInfoRecord unnamed;
    unnamed.ProductType = "iPhone13,2";
    StorePresentDeviceRecord(8, unnamed);
    EXPECT_EQ(DeviceDisplayName(7), "小明的iPhone");
    EXPECT_EQ(DeviceDisplayName(8), "iPhone13,2");
    EXPECT_EQ(DeviceSelectorText(*FindPresentDevice(7)), "小明的iPhone iPhone 11 6F70");
    EXPECT_EQ(DeviceSelectorText(*FindPresentDevice(8)), "iPhone13,2 5F60");
    SetPresentDeviceWaitingForTrust(9, true);
    EXPECT_EQ(DeviceSelectorText(*FindPresentDevice(9)), "ABC 等待信任");

    // A device that is not selected leaves: the selection stays.
    RemovePresentDevice(8);
    EXPECT_EQ(MoveSelectionFromDeparted(), 9u);
    // The selected one leaves: the most recent remaining arrival is selected; the window's handle
    // for it is its own.
    RemovePresentDevice(9);
    EXPECT_EQ(SelectedDeviceForWindow().handle, 0u) << "a departed device is never handed to a window";
    EXPECT_EQ(MoveSelectionFromDeparted(), 7u);
    EXPECT_EQ(SelectedDeviceForWindow().handle, 7u);
    EXPECT_EQ(SelectedDeviceForWindow().udid, "00008030-001A2B3C4D5E6F70");
    // Plugged again later, a device is known by the name it was read with.
    RemovePresentDevice(7);
    EXPECT_EQ(MoveSelectionFromDeparted(), 0u);
    AddPresentDevice(10, "00008030-001A2B3C4D5E6F70");
    EXPECT_EQ(DeviceDisplayName(10), "小明的iPhone");
    ResetPresentDevices();
}

// One device thread for the whole test program (it never ends), subscribed to the stand-in library.
class ConnectionLifecycleTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        window = testsupport::windowOverFakeDeviceLibraries();
        SetSessionStartedHandler(CountRefresh);
        StartDeviceThread();
    }

    void SetUp() override
    {
        bind(fake.setResult, "libMobileDevice.so", "FakeSetResult");
        bind(fake.reset, "libMobileDevice.so", "FakeReset");
        bind(fake.callLog, "libMobileDevice.so", "FakeCallLog");
        bind(fake.notify, "libMobileDevice.so", "FakeNotify");
        bind(fake.subscribed, "libMobileDevice.so", "FakeIsSubscribed");
        bind(fake.running, "libCoreFoundation.so", "FakeRunLoopIsRunning");
        ASSERT_TRUE(testsupport::waitUntil([&] { return fake.subscribed() && fake.running(); }));
        fake.reset();
        window->编辑框_log.setCaption("");
        gRefreshes = 0;
    }

    static MainWindow *window;
    Fake fake{};
};

MainWindow *ConnectionLifecycleTest::window = nullptr;

TEST_F(ConnectionLifecycleTest, EachArrivalEndsInItsFinalState)
{
    const struct {
        const char *name;
        std::vector<std::pair<const char *, int32_t>> results;
        std::vector<std::string> lines;
        std::string calls;
        int refreshes;
    } cases[] = {
        {"in session", {}, {"设备连接成功", "设备配对成功", "创建连接成功"},
         "AMDeviceConnect(7);AMDeviceValidatePairing(7);AMDeviceStartSession(7);", 1},
        {"not connected", {{"AMDeviceConnect", E(0xE800000B)}}, {"设备连接失败>>kAMDNotConnectedError"},
         "AMDeviceConnect(7);", 0},
        {"paired after a missing pair record", {{"AMDeviceValidatePairing", E(0xE8000025)}},
         {"设备连接成功", "验证配对失败,需要配对>>kAMDMissingPairRecordError", "设备配对成功", "创建连接成功"},
         "AMDeviceConnect(7);AMDeviceValidatePairing(7);AMDevicePair(7);AMDeviceStartSession(7);", 1},
        {"not paired",
         {{"AMDeviceValidatePairing", E(0xE8000025)}, {"AMDevicePair", E(0xE8000095)}},
         {"设备连接成功", "验证配对失败,需要配对>>kAMDMissingPairRecordError",
          "验证配对失败,停止配对>>kAMDUserDeniedPairingError"},
         "AMDeviceConnect(7);AMDeviceValidatePairing(7);AMDevicePair(7);", 0},
        {"session refused for the host id", {{"AMDeviceStartSession", E(0xE800001C)}},
         {"设备连接成功", "设备配对成功", "创建连接失败>>kAMDInvalidHostIDError"},
         "AMDeviceConnect(7);AMDeviceValidatePairing(7);AMDeviceStartSession(7);", 0},
        {"session refused otherwise: reconnected silently", {{"AMDeviceStartSession", E(0xE800001E)}},
         {"设备连接成功", "设备配对成功", "创建连接失败>>kAMDSessionInactiveError"},
         "AMDeviceConnect(7);AMDeviceValidatePairing(7);AMDeviceStartSession(7);AMDeviceDisconnect(7);"
         "AMDeviceConnect(7);AFCConnectionCreate(7);",
         0},
        {"code outside the table", {{"AMDeviceConnect", -1}}, {"设备连接失败>>"}, "AMDeviceConnect(7);", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        window->编辑框_log.setCaption("");
        gRefreshes = 0;
        for (const auto &[function, result] : c.results)
            fake.setResult(function, result);
        gDeviceContext->deviceHandle = 0;
        fake.notify(7, 1);
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::logMessages(*window).size() >= c.lines.size(); }));
        testsupport::processEvents(std::chrono::milliseconds(30));
        EXPECT_EQ(testsupport::logMessages(*window), c.lines);
        EXPECT_EQ(fake.calls(), c.calls);
        EXPECT_EQ(gRefreshes, c.refreshes);
        EXPECT_EQ(gDeviceContext->deviceHandle.load(), 7u);
    }
}

TEST_F(ConnectionLifecycleTest, DepartureEmptiesTheListAndKeepsTheHandle)
{
    window->超级列表框1.addRow({"设备名称：甲"});
    gDeviceContext->deviceHandle = 7;
    fake.notify(7, 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::logMessages(*window).empty(); }));
    EXPECT_EQ(testsupport::logMessages(*window), std::vector<std::string>{"设备断开连接"});
    // The list is emptied right after the departure line is written.
    EXPECT_TRUE(testsupport::waitUntil([&] { return window->超级列表框1.rowCount() == 0; }));
    EXPECT_EQ(gDeviceContext->deviceHandle.load(), 7u);
    EXPECT_EQ(fake.calls(), "");
}

TEST_F(ConnectionLifecycleTest, UnknownMessageCodesChangeNothing)
{
    gDeviceContext->deviceHandle = 7;
    fake.notify(8, 3);
    fake.notify(8, 0);
    fake.notify(8, 2); // a departure behind them shows they have been handled
    ASSERT_TRUE(testsupport::waitUntil([&] { return !testsupport::logMessages(*window).empty(); }));
    EXPECT_EQ(testsupport::logMessages(*window), std::vector<std::string>{"设备断开连接"});
    EXPECT_EQ(gDeviceContext->deviceHandle.load(), 7u);
    EXPECT_EQ(fake.calls(), "");
}

} // namespace
