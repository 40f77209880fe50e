// A device that stops answering in the middle of the information refresh, with the whole program
// started: the window thread's 断开连接 and close handler return without waiting for it, and the
// device thread then stops within the exit's limit.
//
// The library's receive limit is set far beyond the test's own limit (ctest's TIMEOUT): a click or a
// close that waited for the device instead of cutting its step short would fail the test by running
// into that limit, so nothing here measures a time.
#include "window/main_window.h"
#include "app/startup.h"
#include "device/device_thread.h"
#include "program_test_support.h"
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// Polls `done` on a thread other than the window thread until it holds or `limit` passes.
void pollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class StuckDeviceTest : public testsupport::StartedProgramTest {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("KELM_AMD_RECEIVE_LIMIT_MS", "600000", 1);
        StartedProgramTest::SetUpTestSuite();
    }

    // The default iPhone, silent from its first GetValue of DeviceName on (the first read of the
    // refresh). Returns its udid once that request has reached it.
    std::string plugSilentAndWaitUntilStuck()
    {
        std::ifstream in(kelm::test::VirtualIphone::profilePath("iphone.json"));
        std::stringstream text;
        text << in.rdbuf();
        std::string json = text.str();
        json.insert(json.find('{') + 1, "\n  \"errors\": {\"GetValue:DeviceName\": \"!silent\"},");
        const std::string udid = phone->plug(phone->writeProfile("silent.json", json));
        EXPECT_FALSE(udid.empty()) << phone->lastError();
        EXPECT_TRUE(testsupport::waitUntil([&] {
            const auto requests = phone->requests(udid);
            return std::count(requests.begin(), requests.end(), "GetValue Key=DeviceName") > 0;
        }, std::chrono::seconds(60)));
        return udid;
    }

    bool hasLineStartingWith(const std::string &prefix) const
    {
        const auto lines = testsupport::logMessages(*window);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &m) { return m.starts_with(prefix); });
    }

    testsupport::MessageRecorder messages; // the refresh's failure warning is not shown
};

TEST_F(StuckDeviceTest, CloseReturnsWhileThePhoneIsSilentToStopSession)
{
    const std::string udid = phone->plug("iphone.json");
    ASSERT_FALSE(udid.empty()) << phone->lastError();
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::logHas(*window, "已成功获取【iPhone 11】的信息"); },
                                       std::chrono::seconds(60)));
    ASSERT_TRUE(phone->send("error " + udid + " StopSession !silent").ok);
    window->编辑框_log.setCaption("");

    // The phone leaves only once it has the StopSession it never answers and the close request has
    // returned; a close that waited for the phone returns only when, after a fail-safe while, the
    // phone leaves anyway.
    std::atomic<bool> closeReturned{false};
    std::atomic<bool> unplugged{false};
    std::thread unplugger([&] {
        pollUntil([&] {
            const auto requests = phone->requests(udid);
            return std::find(requests.begin(), requests.end(), "StopSession") != requests.end();
        }, std::chrono::seconds(60));
        pollUntil([&] { return closeReturned.load(); }, std::chrono::seconds(20));
        unplugged = true;
        phone->unplug(udid);
    });
    CloseDeviceOnExit();
    const bool phoneStillSilent = !unplugged.load();
    closeReturned = true;
    unplugger.join();
    EXPECT_TRUE(phoneStillSilent) << "the close request returned before the phone answered its StopSession";
    // The lines follow once the phone has gone.
    EXPECT_TRUE(testsupport::waitUntil([&] { return hasLineStartingWith("关闭连接结果>>"); }, std::chrono::seconds(60)));
    EXPECT_TRUE(hasLineStartingWith("关闭会话结果>>"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::logHasDeviceLine(*window, "设备断开连接"); }));
}

TEST_F(StuckDeviceTest, ClickAndCloseReturnThenTheDeviceThreadStops)
{
    // 断开连接 while the device thread waits for the silent device.
    std::string udid = plugSilentAndWaitUntilStuck();
    window->按钮9.click();
    EXPECT_TRUE(testsupport::logHas(*window, "此功能仅断开连接服务，但不会断开USB"));
    // The refresh goes on without the connection and ends.
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::logHasDeviceLine(*window, "设备断开连接") ||
                                                    window->超级列表框1.rowCount() > 0; },
                                       std::chrono::seconds(60)));

    // The same device comes back, and is stuck again when the window is closed.
    ASSERT_TRUE(phone->unplug(udid));
    window->编辑框_log.setCaption("");
    udid = plugSilentAndWaitUntilStuck();
    CloseDeviceOnExit();
    EXPECT_TRUE(testsupport::waitUntil([&] { return hasLineStartingWith("关闭连接结果>>"); }, std::chrono::seconds(60)));
    EXPECT_TRUE(StopDeviceThread(kDeviceThreadStopLimit)) << "the device thread ended within the exit's limit";
}

} // namespace
