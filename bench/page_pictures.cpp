// Pictures of every page of the main window and of the windows shown without a device (first-run
// wizard, tester window, device help), rendered on the offscreen platform to PNG files in one folder.
// Taken before and after a change to the start-up path and compared pixel for pixel with
// compare_pictures, they show that nothing a user sees has changed. Nothing in them depends on the
// time or on a device: the device thread is not started and the log is left as start-up leaves it.
//   page_pictures <folder>   (QT_QPA_PLATFORM=offscreen; a HOME of its own is made and removed)
#include "window/main_window.h"
#include "app/setup_wizard.h"
#include "app/startup.h"
#include "app/tester_window.h"
#include "device/device_context.h"
#include "device/device_thread.h"
#include "online/device_help_window.h"
#include "platform/ui/application.h"
#include "resources/pictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// What the widget shows once every pending paint and layout has run.
bool render(const ui::Control &control, const std::string &file)
{
    QWidget *w = control.widget();
    w->ensurePolished();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 30)
        QCoreApplication::processEvents();
    const bool saved = w->grab().save(QString::fromStdString(file), "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", file.c_str());
    return saved;
}

void noDeviceThread() {}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: page_pictures <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder);

    // A home whose settings say the first run is done, so start-up shows no wizard of its own.
    const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                       ("page_pictures." + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "Documents");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    // [初次打开] 是否=1 in GBK, as the program writes it.
    std::ofstream(home / "Documents/Kelm\xe5\x8a\xa9\xe6\x89\x8b_\xe7\x94\xa8\xe6\x88\xb7\xe9\x85\x8d\xe7\xbd\xae.ini",
                  std::ios::binary)
        << "[\xb3\xf5\xb4\xce\xb4\xf2\xbf\xaa]\r\n\xca\xc7\xb7\xf1=1\r\n";

    CreateDeviceContext();
    SetDeviceThreadStarter(noDeviceThread);
    platform::ui::Application application;
    MainWindow *w = CreateMainWindow();
    if (w == nullptr)
        return 1;

    bool ok = true;
    const auto shot = [&](const ui::Control &control, const std::string &name) {
        ok = render(control, folder + "/" + name + ".png") && ok;
    };
    for (int page = 0; page < 4; ++page) {
        w->高级选择夹1.setCurrentPage(page);
        if (page != 1) {
            shot(w->window, "main-page" + std::to_string(page));
            continue;
        }
        for (int devicePage = 0; devicePage < 4; ++devicePage) {
            w->高级选择夹2.setCurrentPage(devicePage);
            shot(w->window, "main-page1-" + std::to_string(devicePage));
        }
    }

    {
        SetupWizardWindow wizard;
        for (int page = 0; page < 3; ++page) {
            wizard.高级选择夹1.setCurrentPage(page);
            shot(wizard.window, "setup-wizard-page" + std::to_string(page));
        }
    }
    {
        // As OpenTesterWindow fills it, with a fixed time instead of the clock's.
        TesterWindow tester;
        tester.标签1.setCaption("12:34");
        tester.图片框1.setPicture(resources::picture(resources::Picture::DeviceIcon));
        shot(tester.window, "tester-window");
    }
    {
        DeviceHelpWindow help;
        for (int page = 0; page < 2; ++page) {
            help.选择夹1.setCurrentPage(page);
            shot(help.window, "device-help-page" + std::to_string(page));
        }
    }

    std::filesystem::remove_all(home);
    std::fflush(nullptr);
    std::_Exit(ok ? 0 : 1);
}
