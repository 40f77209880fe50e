// The windows under a real window manager (openbox on a virtual X display, started by
// run_under_window_manager.sh): every window the user must close gets a frame with a title bar above
// its client area, and its caption as title; the main window without a border gets no frame, and with
// one it is 540 high outside. A screenshot of each, frame included, goes to the screenshot folder.
#include "window/main_window.h"
#include "app/personalisation.h"
#include "window/settings.h"
#include "app/setup_wizard.h"
#include "app/startup.h"
#include "app/tester_window.h"
#include "device/device_context.h"
#include "device/device_thread.h"
#include "online/device_help_window.h"
#include "platform/shell/folders.h"
#include "platform/ui/message_box.h"
#include "program_test_support.h"
#include "test_support.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

void NoThread() {}

using testsupport::qtText;

// The frame the window manager has put around the window, as the window system reports it now.
QMargins frameOf(QWidget *window)
{
    return window->windowHandle() != nullptr ? window->windowHandle()->frameMargins() : QMargins();
}

// Waits until the window manager has framed the window: a title bar above the client area.
bool framed(QWidget *window)
{
    return testsupport::waitUntil([window] { return frameOf(window).top() >= 10; }, std::chrono::seconds(10));
}

// The window as the screen shows it, frame and title bar included.
void screenshot(QWidget *window, const std::string &file)
{
    testsupport::processEvents(std::chrono::milliseconds(300));
    std::filesystem::create_directories(testsupport::screenshotFolder());
    const QRect outer = window->geometry().marginsAdded(frameOf(window));
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0).copy(outer);
    EXPECT_TRUE(shot.save(QString::fromStdString(testsupport::screenshotFolder() + "/" + file), "PNG")) << file;
}

void expectTitleBar(QWidget *window, const QString &caption, const std::string &file)
{
    window->show();
    ASSERT_TRUE(framed(window)) << "no title bar from the window manager";
    EXPECT_EQ(window->windowTitle(), caption);
    screenshot(window, file);
    window->hide();
}

class WindowManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under run_under_window_manager.sh";
        CreateDeviceContext();
        SetDeviceThreadStarter(NoThread);
        testsupport::registerDeviceLibraries(home, testsupport::fakeDeviceLibsDir());
        std::ofstream(home.settingsFile(), std::ios::binary) << "[初次打开]\r\n是否=1\r\n";
    }
    void TearDown() override { SetDeviceThreadStarter(nullptr); }

    testsupport::TempHome home;
    testsupport::EndProgramRecorder ended;
};

TEST_F(WindowManagerTest, WindowsTheUserClosesHaveATitleBar)
{
    SetupWizardWindow wizard;
    expectTitleBar(wizard.window.widget(), qtText("设置Kelm助手"), "wm-setup-wizard.png");
    TesterWindow tester;
    expectTitleBar(tester.window.widget(), qtText("测试器"), "wm-tester-window.png");
    DeviceHelpWindow help;
    expectTitleBar(help.window.widget(), qtText("连接设备帮助"), "wm-device-help.png");

    bool seen = false;
    QTimer::singleShot(100, [&seen] {
        QWidget *box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_TRUE(framed(box)) << "no title bar from the window manager";
        EXPECT_EQ(box->windowTitle(), qtText("提示"));
        screenshot(box, "wm-message-box.png");
        box->close();
    });
    platform::ui::messageBox("你已完成设置，请重新打开软件", platform::ui::MessageIcon::Information, "提示");
    EXPECT_TRUE(seen);
}

TEST_F(WindowManagerTest, MainWindowKeepsItsBorderStyleAndOuterHeight)
{
    MainWindow *window = CreateMainWindow();
    ASSERT_NE(window, nullptr);
    QWidget *top = window->window.widget();
    ASSERT_TRUE(testsupport::waitUntil([top] { return top->isVisible(); }));
    testsupport::processEvents(std::chrono::milliseconds(500));
    EXPECT_EQ(frameOf(top), QMargins()) << "no border: no frame";
    EXPECT_EQ(window->window.height(), 505);

    for (const auto &[code, file] : {std::pair{2, "wm-main-window-border2.png"}, std::pair{4, "wm-main-window-border4.png"}}) {
        SCOPED_TRACE(code);
        ApplyBorderStyle(*window, code);
        ASSERT_TRUE(framed(top));
        // The outer height is 540 once the frame is known; the client area is that much lower.
        EXPECT_TRUE(testsupport::waitUntil([top] { return top->height() + frameOf(top).top() + frameOf(top).bottom() == 540; }))
            << top->height() << " + " << frameOf(top).top() << " + " << frameOf(top).bottom();
        EXPECT_EQ(window->window.height(), 540);
        EXPECT_LT(top->height(), 540);
        EXPECT_EQ(top->width(), 798);
        screenshot(top, file);
    }
    ApplyBorderStyle(*window, 0);
    EXPECT_TRUE(testsupport::waitUntil([top] { return frameOf(top).isNull(); }));
    EXPECT_EQ(window->window.height(), 505);
    gMainWindow = nullptr;
    delete window;
}

} // namespace
