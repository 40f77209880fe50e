// The program from its start to a close of its main window after argv[1] milliseconds, closed as a
// user closes it: the close handler runs, the event loop ends, the device thread is stopped, exit
// handlers run. tests/app/exit_cycles_test.cpp runs it again and again while a device comes and goes.
#include "app/main_window.h"
#include "app/startup.h"
#include "device/device_context.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

#include <QTimer>

#include <cstdlib>

int main(int argc, char **argv)
{
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 0;
    // Message boxes (a refresh of a device that left meanwhile warns) are answered at once: a modal
    // box would keep the program open after its main window closed.
    platform::ui::setMessageBoxHandler([](const platform::ui::MessageBoxRequest &) {});
    CreateDeviceContext();
    std::atexit(ReleaseGlobals);
    static auto *application = new platform::ui::Application; // kept to the end, as the program does
    if (!CreateMainWindow())
        return 3;
    QTimer::singleShot(delayMs, [] {
        if (gMainWindow)
            gMainWindow->window.close();
    });
    application->run();
    return FinishKelmTools();
}
