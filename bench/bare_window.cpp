// The floor the program's start-up and memory are measured against: a bare Qt program showing a
// 980x540 window with one Chinese label. Built twice: bare_window alone, and bare_window_linked,
// which also loads and touches the libraries the program cannot do without (its device libraries
// over libimobiledevice, OpenSSL, SQLite), the second floor of bench/memory.sh. Qt Network and
// libcurl are not among them: the program's downloads go through libcurl, opened at the first one.
//   bare_window            exits at the first turn of the event loop after the window's first paint
//                          (as startup_probe does), for bench/startup.sh
//   bare_window --stay     stays up, for bench/memory.sh to read its resident memory
#include "exit_after_first_paint.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <string>

#ifdef BARE_WINDOW_LINKED
#include <openssl/crypto.h>
#include <sqlite3.h>

#include <dlfcn.h>
#endif

int main(int argc, char **argv)
{
    const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
#ifdef BARE_WINDOW_LINKED
    // What the program has loaded and initialised by the time a device has been read.
    OPENSSL_init_crypto(0, nullptr);
    sqlite3_initialize();
    for (const char *library : {"libCoreFoundation.so", "libMobileDevice.so"}) {
        const std::string path = std::string(BARE_WINDOW_LIBRARY_DIR) + "/" + library;
        if (::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
            return 1;
    }
#endif
    QApplication app(argc, argv);
    QWidget window;
    window.resize(980, 540);
    QLabel label(QString::fromUtf8("\xe8\xae\xbe\xe5\xa4\x87\xe4\xbf\xa1\xe6\x81\xaf"), &window); // 设备信息
    label.move(20, 20);
    ExitAfterFirstPaint exitAfterFirstPaint;
    if (!stay)
        window.installEventFilter(&exitAfterFirstPaint);
    window.show();
    return app.exec();
}
