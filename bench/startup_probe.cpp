// The program's start-up up to the main window's first paint, then an exit at the next turn of the
// event loop: run it with hyperfine (bench/startup.sh) to time start-up as a whole process, beside
// bare_window, which ends the same way. It runs the program's own code (the same creation sequence,
// with its 500 ms of deliberate waits).
#include "window/main_window.h"
#include "app/startup.h"
#include "device/device_context.h"
#include "platform/ui/application.h"

#include "exit_after_first_paint.h"

#include <QTimer>
#include <QWidget>

#include <cstdlib>

int main()
{
    CreateDeviceContext();
    std::atexit(ReleaseGlobals);
    platform::ui::Application application;
    ExitAfterFirstPaint exitAfterFirstPaint;
    MainWindow *window = CreateMainWindow();
    if (window == nullptr)
        return 1;
    window->window.widget()->installEventFilter(&exitAfterFirstPaint);
    return application.run();
}
