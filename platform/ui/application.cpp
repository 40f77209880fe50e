// The toolkit's application object and event loop.
#include "platform/ui/application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform::ui {

struct Application::Impl {
    int argc = 1;
    char name[16] = "KelmTools";
    char *argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

Application::Application() : impl_(new Impl)
{
    QApplication::setQuitOnLastWindowClosed(true);
    // The program speaks Chinese only, so Qt's own dialogs and buttons (the colour picker, the file
    // dialog, message box buttons) do too, whatever the desktop's language. qt_zh_CN loads the
    // catalogues of every Qt module installed (qt6-translations-l10n). Without them Qt's English
    // stays: nothing else depends on it.
    auto *translator = new QTranslator(&impl_->app);
    if (translator->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

Application::~Application() { delete impl_; }

int Application::run() { return QApplication::exec(); }

void Application::quit(int exitCode) { QApplication::exit(exitCode); }

void Application::processEvents() { QApplication::processEvents(); }

} // namespace platform::ui
