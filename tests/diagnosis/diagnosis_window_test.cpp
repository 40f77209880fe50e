// The 连接诊断 window and where it is offered: the button on the 设备控制 page, the log line when no
// device has arrived, the results shown as they come with the first failure's fix ready to copy,
// 复制报告 and 重新检测. Pictures of the window go to the screenshots folder (and docs/).
#include "diagnosis/diagnosis_handlers.h"
#include "diagnosis/diagnosis_window.h"

#include "device/device_context.h"
#include "platform/shell/folders.h"
#include "platform/ui/clipboard.h"
#include "prepared_root.h"
#include "program_test_support.h"
#include "test_support.h"
#include "window/main_window.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using testsupport::waitUntil;

class DiagnosisWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        window = testsupport::windowOverFakeDeviceLibraries();
        AttachDiagnosisHandlers(*window);
    }
    void SetUp() override
    {
        savedPath_ = platform::shell::environmentVariable("Path");
        platform::shell::setEnvironmentVariable("Path", testsupport::binDir());
        root_.packages(true, true); // usbmuxd installed, not running: one failure
    }
    void TearDown() override
    {
        if (DiagnosisWindow *open = CurrentDiagnosisWindow())
            waitUntil([open] { return !open->running; });
        DestroyDiagnosisWindow();
        platform::shell::setEnvironmentVariable("Path", savedPath_);
    }

    static MainWindow *window;
    PreparedRoot root_;
    std::string savedPath_;
};
MainWindow *DiagnosisWindowTest::window = nullptr;

TEST_F(DiagnosisWindowTest, TheButtonOnTheDevicePageOpensTheWindowWhichShowsTheFirstFailureAndItsFix)
{
    // The daemon's own path where this machine has none, so the picture shows what a user sees.
    if (!std::filesystem::exists("/var/run/usbmuxd"))
        ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/var/run/usbmuxd", 1); // the prepared root restores it
    ui::Button &button = window->按钮_连接诊断;
    EXPECT_EQ(button.caption(), "连接诊断");
    EXPECT_EQ((std::array{button.left(), button.top(), button.width(), button.height()}), (std::array{124, 244, 108, 30}));
    EXPECT_EQ(testsupport::findWidget(window->window, "按钮_连接诊断"), button.widget());

    button.click();
    DiagnosisWindow *open = CurrentDiagnosisWindow();
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->window.isVisible());
    EXPECT_EQ(open->window.caption(), "连接诊断");
    ASSERT_TRUE(waitUntil([open] { return !open->running; }));

    const ui::ListView &list = open->列表_检测结果;
    ASSERT_EQ(list.rowCount(), static_cast<int>(open->results.size()));
    ASSERT_GE(list.rowCount(), 6);
    EXPECT_EQ(list.cell(1, 0), "usbmuxd 服务");
    EXPECT_EQ(list.cell(1, 1), "失败");
    // The failure is selected, its sentence and fix shown below the list.
    EXPECT_EQ(list.selectedRow(), 1);
    EXPECT_EQ(open->编辑框_修复命令.caption(), "sudo systemctl restart usbmuxd");
    EXPECT_NE(open->编辑框_说明.caption().find("usbmuxd 没有运行"), std::string::npos) << open->编辑框_说明.caption();
    EXPECT_NE(open->标签_检测状态.caption().find("1 项失败"), std::string::npos) << open->标签_检测状态.caption();
    EXPECT_TRUE(open->按钮_重新检测.isEnabled());

    // Picking another row shows its own sentence and no fix where there is none.
    open->列表_检测结果.press(0);
    EXPECT_EQ(open->编辑框_修复命令.caption(), "");
    EXPECT_NE(open->编辑框_说明.caption().find("[通过] usbmuxd 软件包"), std::string::npos);
    open->列表_检测结果.press(1);

    // The picture for the documentation: the window with its one failure and the fix.
    const std::string shot = testsupport::screenshotFolder() + "/diagnosis-window.png";
    std::filesystem::create_directories(testsupport::screenshotFolder());
    EXPECT_TRUE(testsupport::renderToPng(open->window, shot));
}

TEST_F(DiagnosisWindowTest, CopyReportCopiesEveryResultAndRecheckRunsAgain)
{
    DiagnosisWindow &open = OpenDiagnosisWindow();
    ASSERT_TRUE(waitUntil([&] { return !open.running; }));
    std::string copied;
    platform::ui::setClipboardHandler([&](std::string_view text) {
        copied = text;
        return true;
    });
    open.按钮_复制报告.click();
    EXPECT_EQ(copied, ConnectionReportText(open.results));
    EXPECT_NE(copied.find("[失败] usbmuxd 服务："), std::string::npos) << copied;
    EXPECT_NE(copied.find("    修复：sudo systemctl restart usbmuxd\r\n"), std::string::npos) << copied;
    EXPECT_EQ(open.标签_检测状态.caption(), "报告已复制到剪贴板。");
    open.按钮_复制命令.click();
    EXPECT_EQ(copied, "sudo systemctl restart usbmuxd");
    platform::ui::setClipboardHandler({});

    // The daemon comes back (a socket nobody answers on is a different failure): 重新检测 sees it.
    root_.refusingSocket();
    open.按钮_重新检测.click();
    EXPECT_TRUE(open.running);
    EXPECT_FALSE(open.按钮_重新检测.isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !open.running; }));
    EXPECT_NE(open.编辑框_说明.caption().find("没有程序在监听"), std::string::npos) << open.编辑框_说明.caption();
}

TEST_F(DiagnosisWindowTest, TheWindowIsResizableAndItsListGrowsWithIt)
{
    DiagnosisWindow &open = OpenDiagnosisWindow();
    EXPECT_EQ(open.window.borderStyle(), static_cast<int>(ui::BorderStyle::Resizable));
    const int listHeight = open.列表_检测结果.height();
    open.window.widget()->resize(900, 700);
    testsupport::processEvents(std::chrono::milliseconds(50));
    EXPECT_GT(open.列表_检测结果.height(), listHeight);
    EXPECT_GT(open.列表_检测结果.width(), 704);
    EXPECT_GT(open.按钮_复制报告.top(), open.列表_检测结果.top() + open.列表_检测结果.height());
}

TEST_F(DiagnosisWindowTest, TheLogOffersTheCheckOnlyWhenNoDeviceHasArrived)
{
    for (const uint32_t handle : {0u, 7u}) {
        SCOPED_TRACE(handle);
        window->编辑框_log.setCaption("");
        gDeviceContext->deviceHandle = handle;
        StartNoDeviceOffer(*window, 10);
        EXPECT_TRUE(NoDeviceOfferPending(*window));
        ASSERT_TRUE(waitUntil([] { return !NoDeviceOfferPending(*window); }));
        EXPECT_EQ(testsupport::logHas(*window, kNoDeviceOfferLine), handle == 0);
    }
    gDeviceContext->deviceHandle = 0;
}

} // namespace
