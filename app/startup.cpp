// The spine of the program: from process entry through the main window's creation to the three ways
// the program ends.
#include "app/startup.h"

#include "window/log_pane.h"
#include "window/main_window.h"
#include "app/navigation.h"
#include "app/personalisation.h"
#include "window/settings.h"
#include "app/setup_wizard.h"
#include "apps/app_manager_button.h"
#include "backup/backup_window.h"
#include "commands/command_handlers.h"
#include "device/device_close.h"
#include "diagnosis/diagnosis_handlers.h"
#include "files/files_handlers.h"
#include "files/files_window.h"
#include "device/device_context.h"
#include "device/device_thread.h"
#include "device/present_devices.h"
#include "device/library_discovery.h"
#include "online/online_handlers.h"
#include "deviceinfo/device_info_handlers.h"
#include "platform/shell/folders.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "resources/pictures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// How long before the end of a creation wait its sleep ends (see Pause100ms).
constexpr auto kWakeAhead = std::chrono::microseconds(300);

// The creation sequence's 100 ms waits. The window thread has nothing else to do in them, so the
// pictures already put on their boxes are made ready for the window's first paint meanwhile (decoded
// and scaled, as that paint would do it), and in the last one the window is drawn once unseen, which
// loads the fonts, glyphs and style pictures that paint needs; the wait still ends 100 ms after it
// began.
void Pause100ms(std::initializer_list<ui::PictureBox *> pictures = {}, ui::Window *firstPaint = nullptr)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    // The first wait: the window's texts, held back while it was built, are laid out now (which
    // starts the toolkit's font system).
    ui::endTextMeasuringHold();
    for (ui::PictureBox *box : pictures)
        if (box != nullptr)
            box->prepare();
    if (firstPaint != nullptr)
        firstPaint->prepareFirstPaint();
    // Sleeping to the end itself wakes the thread a tenth of a millisecond or more after it (the
    // timer's slack, then being scheduled), five times over at start-up; so it sleeps until just
    // before and spins the rest.
    std::this_thread::sleep_until(end - kWakeAhead);
    while (std::chrono::steady_clock::now() < end) {
    }
}

void Log(const std::string &message) { AppendLog(LogSourceTag, message); }

// Steps 1 to 4 of the creation: the first-run wizard, the save-record switch, the theme colour and the
// border. A theme colour that was never chosen is the designed sky blue. After a first-run wizard the
// window is shown again and the program goes on, rather than running on unseen.
void LoadStartupSettings(MainWindow &w)
{
    if (ReadSetting(kFirstOpenSection, kFirstOpenKey) != 1) {
        w.window.setVisible(false);
        ui::messageBox("检测到你是第一次在 这台电脑打开 或 第一次使用此软件，将要打开初始化", ui::MessageIcon::Information,
                       "提示");
        RunSetupWizard();
    }
    SaveRecordsSwitch.store(ReadSetting(kSaveRecordsSection, kSaveRecordsKey));
    w.透明标签26.setCaption("当前:" + std::to_string(SaveRecordsSwitch.load()));
    ThemeColour = HasSetting(kThemeColourSection, kThemeColourKey) ? ReadSetting(kThemeColourSection, kThemeColourKey)
                                                                   : static_cast<int32_t>(kDesignedHeaderColour);
    ApplyThemeColour(w, static_cast<uint32_t>(ThemeColour));
    ApplyBorderStyle(w, ReadSetting(kBorderSection, kBorderKey));
}

// Stops the device thread before exit handlers and static destructors run. When it is still inside a
// device call after kDeviceThreadStopLimit, those would free what it may read when the call returns,
// so the process ends here with `exitCode`, without them; nothing is written at exit, so nothing is
// lost.
void StopDeviceThreadOrEnd(int exitCode)
{
    // The closes begun by the close request first: a close cuts short a device step the device thread
    // may be stuck in.
    const auto deadline = std::chrono::steady_clock::now() + kDeviceThreadStopLimit;
    if (WaitForDevicesClosed(deadline) &&
        StopDeviceThread(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()))))
        return;
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

} // namespace

void EndKelmTools(int exitCode)
{
    StopDeviceThreadOrEnd(exitCode);
    ui::endProgram(exitCode);
}

namespace {

void OnCloseIconPressed() { EndKelmTools(0); }

} // namespace

bool RunMainWindowCreation(MainWindow &w)
{
    LoadStartupSettings(w);

    const DeviceLibraryPaths paths = LocateDeviceLibraries();
    if (paths.mobileDevice.empty() || paths.coreFoundation.empty()) {
        ui::messageBox("无法找到 MobileDevice 组件或 CoreFoundation ,请检查", ui::MessageIcon::Information);
        EndKelmTools(0);
        return false;
    }

    const std::string folder = LibraryFolderOf(paths.mobileDevice);
    platform::shell::setCurrentDirectory(folder);
    gDeviceContext->is64BitSystem = Is64BitSystem();
    gDeviceContext->mobileDevicePath = paths.mobileDevice;
    gDeviceContext->coreFoundationPath = paths.coreFoundation;
    platform::shell::setEnvironmentVariable(
        "Path", platform::shell::environmentVariable("Path") + ";" + paths.mobileDevice + ";" + paths.coreFoundation);

    StartDeviceThread();

    struct HeaderPicture {
        ui::PictureBox &box;
        resources::Picture picture;
        const char *logLine;
    };
    const HeaderPicture pictures[] = {
        {w.关闭图标, resources::Picture::CloseIcon, "图片1加载成功"},
        {w.手机, resources::Picture::DeviceIcon, "图片2加载成功"},
        {w.主页, resources::Picture::HomeIcon, "图片3加载成功"},
        {w.软件, resources::Picture::SoftwareIcon, "图片4加载成功"},
        {w.登入, resources::Picture::PersonalIcon, "图片5加载成功"},
    };
    for (size_t i = 0; i < std::size(pictures); ++i) {
        pictures[i].box.setPicture(resources::picture(pictures[i].picture));
        Log(pictures[i].logLine);
        if (i + 1 < std::size(pictures))
            Pause100ms({&pictures[i].box, i == 0 ? &w.主页1 : nullptr});
    }
    Log("所有图片加载成功，清除一次输出");
    Pause100ms({&pictures[std::size(pictures) - 1].box}, &w.window);
    w.编辑框_log.setCaption("");
    return true;
}

void CloseDeviceOnExit()
{
    // Off the window thread: a silent phone would otherwise hold the closing window until the receive
    // limit cuts its StopSession off. The end of the program waits for it, within its limit.
    // Every present device, each with its two lines; with none, the newest arrival's handle, as the
    // program has always closed it.
    std::vector<uint32_t> handles;
    for (const PresentDevice &device : PresentDevices())
        handles.push_back(device.handle);
    if (handles.empty())
        handles.push_back(gDeviceContext ? gDeviceContext->deviceHandle.load() : 0);
    BeginClosingDevices(handles);
}

void ReleaseGlobals() { ReleaseDeviceContext(); }

int FinishKelmTools()
{
    StopDeviceThreadOrEnd(0);
    return 0;
}

MainWindow *CreateMainWindow()
{
    // The window's texts are laid out in the creation sequence's first wait rather than before it.
    ui::holdTextMeasuring();
    auto *w = new MainWindow;
    gMainWindow = w;
    AttachLogPaneHandlers(*w);
    AttachNavigationHandlers(*w);
    AttachOnlineHandlers(*w);
    AttachDeviceInfoHandlers(*w);
    AttachCommandHandlers(*w);
    AttachBackupHandlers(*w);
    AttachDiagnosisHandlers(*w);
    AttachAppManagerHandlers(*w);
    AttachFilesHandlers(*w);
    AttachPersonalisationHandlers(*w);
    w->主页1.setPicture(resources::picture(resources::Picture::ProductLogo));
    w->关闭图标.onPress(OnCloseIconPressed);
    w->window.onCloseRequest([] {
        CloseFilesWindows(); // their jobs stop before the device is closed under them
        CloseDeviceOnExit();
    });

    const bool created = RunMainWindowCreation(*w);
    ui::endTextMeasuringHold();
    if (!created) {
        // Only reached under a test's end-program handler: the program has ended.
        gMainWindow = nullptr;
        delete w;
        return nullptr;
    }
    w->window.show();
    StartNoDeviceOffer(*w);
    return w;
}

int RunKelmTools()
{
    CreateDeviceContext();
    std::atexit(ReleaseGlobals);
    // The toolkit object lives until the process ends: at exit the device thread may still be waiting
    // for the window thread, and must never find a half-destroyed application.
    static auto *application = new ui::Application;
    CreateMainWindow();
    application->run();
    return FinishKelmTools();
}
