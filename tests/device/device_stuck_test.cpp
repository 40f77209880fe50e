// A device that stops answering in the middle of the information refresh, with the whole program
// started: the window thread's 断开连接 and close handler return without waiting for it, and the
// device thread then stops within the exit's limit.
//
// The library's receive limit is set far beyond the test's own limit (ctest's TIMEOUT): a click or a
// close that waited for the device instead of cutting its step short would fail the test by running
// into that limit, so nothing here measures a time.
#include "app/main_window.h"
#include "app/startup.h"
#include "device/device_thread.h"
#include "program_test_support.h"
#include "test_support.h"
#include "virtual_iphone_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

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

    testsupport::MessageRecorder messages; // the refresh's failure warning is not shown
};

TEST_F(StuckDeviceTest, ClickAndCloseReturnThenTheDeviceThreadStops)
{
    // 断开连接 while the device thread waits for the silent device.
    std::string udid = plugSilentAndWaitUntilStuck();
    window->按钮9.click();
    EXPECT_TRUE(testsupport::logHas(*window, "此功能仅断开连接服务，但不会断开USB"));
    // The refresh goes on without the connection and ends.
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::logHas(*window, "设备断开连接") ||
                                                    window->超级列表框1.rowCount() > 0; },
                                       std::chrono::seconds(60)));

    // The same device comes back, and is stuck again when the window is closed.
    ASSERT_TRUE(phone->unplug(udid));
    window->编辑框_log.setCaption("");
    udid = plugSilentAndWaitUntilStuck();
    CloseDeviceOnExit();
    const auto messages = testsupport::logMessages(*window);
    EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                           [](const std::string &m) { return m.starts_with("关闭连接结果>>"); }),
              messages.end());
    EXPECT_TRUE(StopDeviceThread(kDeviceThreadStopLimit)) << "the device thread ended within the exit's limit";
}

} // namespace
