// The device-control buttons and the copy button on the main window, over the stand-in device
// libraries: which library call each click makes with which handle, what it logs and shows, and that
// no call is made while no device is attached.
#include "window/main_window.h"
#include "commands/command_handlers.h"
#include "commands/device_commands.h"
#include "device/connection_lifecycle.h"
#include "device/device_context.h"
#include "device/device_functions.h"
#include "device/present_devices.h"
#include "device/result_codes.h"
#include "platform/shell/folders.h"
#include "platform/ui/clipboard.h"
#include "program_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <dlfcn.h>

namespace {

namespace ui = platform::ui;

struct Fake {
    void (*setResult)(const char *, int32_t) = nullptr;
    void (*reset)() = nullptr;
    void (*callLog)(char *, size_t) = nullptr;

    std::string calls() const
    {
        static char buffer[65536];
        callLog(buffer, sizeof buffer);
        return buffer;
    }
};

// The device thread's arrival and departure handling, run here on the test thread.
void notify(uint32_t handle, int32_t message)
{
    const DeviceNotificationRecord record{handle, message};
    OnDeviceNotification(&record);
}

class CommandsWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        window = testsupport::windowOverFakeDeviceLibraries();
        AttachCommandHandlers(*window);
    }

    void SetUp() override
    {
        void *library = ::dlopen((testsupport::fakeDeviceLibsDir() + "/libMobileDevice.so").c_str(), RTLD_NOW);
        ASSERT_NE(library, nullptr);
        fake.setResult = reinterpret_cast<decltype(fake.setResult)>(::dlsym(library, "FakeSetResult"));
        fake.reset = reinterpret_cast<decltype(fake.reset)>(::dlsym(library, "FakeReset"));
        fake.callLog = reinterpret_cast<decltype(fake.callLog)>(::dlsym(library, "FakeCallLog"));
        ASSERT_TRUE(fake.setResult && fake.reset && fake.callLog);
        // The program's binding loads the same file (found through "Path"): one call log.
        MobileDevice::AMDeviceStopSession(0);
        fake.reset();
        window->编辑框_log.setCaption("");
    }

    // Leaves every handle of the previous test departed.
    void TearDown() override
    {
        for (uint32_t handle = 1; handle < 20; ++handle)
            if (IsDeviceConnected(handle))
                notify(handle, 2);
        gDeviceContext->deviceHandle = 0;
        gDeviceContext->info->MarketingName.clear();
        PublishDeviceInfo(*gDeviceContext->info);
    }

    void startClean()
    {
        fake.reset();
        window->编辑框_log.setCaption("");
    }

    static MainWindow *window;
    Fake fake;
};

MainWindow *CommandsWindowTest::window = nullptr;

TEST_F(CommandsWindowTest, EachCommandCallsTheLibraryOnlyForAnAttachedDevice)
{
    const std::string noDevice = "没有已连接的设备，命令未发送。\r\n请用数据线连接设备后再操作。";
    const std::string deviceLeft = "所选的设备已断开连接，命令未发送。\r\n请重新连接设备后再操作。";
    const struct {
        const char *state;
        std::vector<std::pair<uint32_t, int32_t>> notifications;
        uint32_t commanded; // 0: no device attached
        // Without a device: the result the command fails with, and the message shown.
        const char *failure = "";
        std::string message = {};
        // Left the present devices before the window thread has heard of it (still selected).
        uint32_t leavingUnheard = 0;
    } states[] = {
        {"no device ever arrived", {}, 0, "kAMDDeviceRefNoGood", noDevice},
        {"attached", {{7, 1}}, 7},
        {"left", {{7, 1}, {7, 2}}, 0, "kAMDDeviceDisconnectedError", deviceLeft},
        {"the selected device left, the window has not heard yet", {{7, 1}}, 0, "kAMDDeviceDisconnectedError",
         deviceLeft, 7},
        {"the selected device left, the window has not heard yet, another is attached", {{8, 1}, {7, 1}}, 0,
         "kAMDDeviceDisconnectedError", deviceLeft, 7},
        {"an older device left, the newest is attached", {{7, 1}, {8, 1}, {7, 2}}, 8},
        // The shown device left: the selection moves to the one still attached.
        {"the newest left, an older one is still attached", {{7, 1}, {8, 1}, {8, 2}}, 7},
    };
    const struct {
        const char *name;
        ui::Button &button;
        const char *call;
        std::vector<std::string> lines;
    } buttons[] = {
        {"按钮2", window->按钮2, "AMDeviceEnterRecovery", {"正在使设备进入恢复模式，请查看设备..."}},
        {"按钮9", window->按钮9, "AMDeviceDisconnect", {"此功能仅断开连接服务，但不会断开USB"}},
        {"按钮20", window->按钮20, "AMDeviceActivate", {}},
        {"按钮3", window->按钮3, "AMDeviceDeactivate", {"执行命令成功！"}},
    };
    window->选择框3.setEnabled(true);
    window->选择框3.setTicked(true);
    for (const auto &s : states) {
        for (const auto &n : s.notifications)
            notify(n.first, n.second);
        if (s.leavingUnheard != 0)
            RemovePresentDevice(s.leavingUnheard);
        for (const auto &b : buttons) {
            SCOPED_TRACE(std::string(s.state) + " / " + b.name);
            startClean();
            testsupport::MessageRecorder messages;
            b.button.click();
            if (s.commanded == 0) {
                // No request reached any phone, and the command says it failed and why: never its
                // informative or success line, never the deactivation notice.
                EXPECT_EQ(fake.calls(), "");
                EXPECT_EQ(testsupport::logMessages(*window),
                          (std::vector<std::string>{NoDeviceLogLine, std::string("命令执行失败>>") + s.failure}));
                ASSERT_EQ(messages.boxes().size(), 1u);
                EXPECT_EQ(messages.boxes()[0].text, s.message);
                EXPECT_EQ(messages.boxes()[0].title, "提示");
                EXPECT_EQ(messages.boxes()[0].icon, ui::MessageIcon::Warning);
            } else {
                EXPECT_EQ(fake.calls(), std::string(b.call) + "(" + std::to_string(s.commanded) + ");");
                EXPECT_EQ(testsupport::logMessages(*window), b.lines);
            }
        }
        TearDown();
    }
}

TEST_F(CommandsWindowTest, RefusedCommandsSayThatTheyFailedAndWhy)
{
    notify(7, 1);
    window->选择框3.setEnabled(true);
    window->选择框3.setTicked(true);
    const struct {
        const char *name;
        ui::Button &button;
        const char *call;
        int32_t result;
        std::vector<std::string> lines;
    } cases[] = {
        // The informative line stays; the failure follows it.
        {"按钮2", window->按钮2, "AMDeviceEnterRecovery", static_cast<int32_t>(0xE8000084),
         {"正在使设备进入恢复模式，请查看设备...", "命令执行失败>>kAMDDeviceDisconnectedError"}},
        {"按钮9", window->按钮9, "AMDeviceDisconnect", static_cast<int32_t>(0xE8000084),
         {"此功能仅断开连接服务，但不会断开USB", "命令执行失败>>kAMDDeviceDisconnectedError"}},
        // Silent on success, the failure line on failure.
        {"按钮20", window->按钮20, "AMDeviceActivate", static_cast<int32_t>(0xE8000084),
         {"命令执行失败>>kAMDDeviceDisconnectedError"}},
        // Never "执行命令成功！" for a refusal.
        {"按钮3", window->按钮3, "AMDeviceDeactivate", static_cast<int32_t>(0xE8000084),
         {"命令执行失败>>kAMDDeviceDisconnectedError"}},
        // A result without a name of its own is named as the lifecycle names it.
        {"按钮3 unknown result", window->按钮3, "AMDeviceDeactivate", -5, {"命令执行失败>>" + AmdErrorName(-5)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startClean();
        fake.setResult(c.call, c.result);
        testsupport::MessageRecorder messages;
        c.button.click();
        EXPECT_EQ(fake.calls(), std::string(c.call) + "(7);");
        EXPECT_EQ(testsupport::logMessages(*window), c.lines);
    }
}

TEST_F(CommandsWindowTest, DeactivationWantsTheConfirmationBoxTickedAndKeepsIt)
{
    const std::string warningHead = "反激活设备\r\n此功能会让你的";
    const std::string warningTail =
        "设备回到未激活状态，如果你没记牢AppleID则会无法激活，出现激活锁与软件创作者无关！！！\r\n"
        "如果你执意要这样做，请先把按钮下面的选择框给勾上再操作！";
    ui::CheckBox &confirm = window->选择框3;
    confirm.setTicked(false);
    confirm.setEnabled(false);
    notify(7, 1);

    for (const char *model : {"", "iPhone 11"}) {
        SCOPED_TRACE(model);
        gDeviceContext->info->MarketingName = model;
        PublishDeviceInfo(*gDeviceContext->info); // as a refresh does after reading
        confirm.setTicked(false);
        confirm.setEnabled(false);
        startClean();
        {
            // First click: the box becomes usable, the warning names the model, nothing is sent.
            testsupport::MessageRecorder messages;
            window->按钮3.click();
            EXPECT_TRUE(confirm.isEnabled());
            EXPECT_FALSE(confirm.isTicked());
            ASSERT_EQ(messages.boxes().size(), 1u);
            EXPECT_EQ(messages.boxes()[0].text, warningHead + model + warningTail);
            EXPECT_EQ(messages.boxes()[0].title, "提示");
            EXPECT_EQ(messages.boxes()[0].icon, ui::MessageIcon::None);
            EXPECT_EQ(fake.calls(), "");
            EXPECT_TRUE(testsupport::logMessages(*window).empty());
        }
        confirm.click();
        ASSERT_TRUE(confirm.isTicked());
        for (int round = 0; round < 2; ++round) {
            // Ticked: the notice, the call, the line; the tick stays for the next click.
            SCOPED_TRACE(round);
            startClean();
            testsupport::MessageRecorder messages;
            window->按钮3.click();
            ASSERT_EQ(messages.boxes().size(), 1u);
            EXPECT_EQ(messages.boxes()[0].text, std::string("即将把你的") + model + "设备恢复未激活状态");
            EXPECT_EQ(messages.boxes()[0].title, "信息：");
            EXPECT_EQ(messages.boxes()[0].icon, ui::MessageIcon::None);
            EXPECT_EQ(fake.calls(), "AMDeviceDeactivate(7);");
            EXPECT_EQ(testsupport::logMessages(*window), std::vector<std::string>{"执行命令成功！"});
            EXPECT_TRUE(confirm.isTicked());
            EXPECT_TRUE(confirm.isEnabled());
        }
    }
}

TEST_F(CommandsWindowTest, CopyPutsTheSelectedIdentifierOnTheClipboard)
{
    window->编辑框3.setCaption("F2LXK0Q1HG7F");
    window->编辑框4.setCaption("356789012345678");
    window->编辑框5.setCaption("");
    const struct {
        ui::RadioButton &radio;
        std::string text;
    } cases[] = {
        {window->单选框2, "F2LXK0Q1HG7F"},
        {window->单选框3, "356789012345678"},
        {window->单选框4, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ui::setClipboardText("before");
        c.radio.click();
        testsupport::MessageRecorder messages;
        window->按钮7.click();
        EXPECT_EQ(ui::clipboardText(), c.text);
        ASSERT_EQ(messages.boxes().size(), 1u);
        EXPECT_EQ(messages.boxes()[0].text, "已将【" + c.text + "】置剪辑板");
        EXPECT_EQ(messages.boxes()[0].title, "复制成功");
        EXPECT_EQ(messages.boxes()[0].icon, ui::MessageIcon::Information);
    }
    window->单选框2.click();
}

TEST_F(CommandsWindowTest, CopiedTextReachesTheDesktopAsUnicode)
{
    // GBK in the box, Unicode on the desktop clipboard.
    window->编辑框3.setCaption("序列号：甲乙");
    window->单选框2.click();
    testsupport::MessageRecorder messages;
    window->按钮7.click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(u8"序列号：甲乙"));
    EXPECT_EQ(ui::clipboardText(), "序列号：甲乙");
}

TEST_F(CommandsWindowTest, CopyReportsSuccessWhenTheClipboardCannotBeOpened)
{
    window->编辑框4.setCaption("356789012345678");
    window->单选框3.click();
    std::vector<std::string> offered;
    ui::setClipboardHandler([&](std::string_view text) {
        offered.emplace_back(text);
        return false;
    });
    testsupport::MessageRecorder messages;
    window->按钮7.click();
    ui::setClipboardHandler({});
    EXPECT_EQ(offered, std::vector<std::string>{"356789012345678"});
    ASSERT_EQ(messages.boxes().size(), 1u);
    EXPECT_EQ(messages.boxes()[0].title, "复制成功");
    window->单选框2.click();
}

} // namespace
