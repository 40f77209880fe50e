// Password and folder questions over Qt's standard dialogs (input_dialogs.h).
#include "platform/ui/input_dialogs.h"

#include "platform/ui/qt_bridge.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

#include <mutex>

namespace platform::ui {
namespace {

std::mutex gMutex;
InputHandler gHandler;

std::optional<std::optional<std::string>> fromHandler(const InputRequest &request)
{
    InputHandler handler;
    {
        std::lock_guard lock(gMutex);
        handler = gHandler;
    }
    if (!handler)
        return std::nullopt;
    return handler(request);
}

} // namespace

void setInputHandler(InputHandler handler)
{
    std::lock_guard lock(gMutex);
    gHandler = std::move(handler);
}

std::optional<std::string> askPassword(std::string_view title, std::string_view prompt)
{
    const InputRequest request{InputRequest::Kind::Password, std::string(title), std::string(prompt)};
    if (auto answer = fromHandler(request))
        return *answer;
    bool ok = false;
    QString text = QInputDialog::getText(QApplication::activeWindow(), toQString(title), toQString(prompt),
                                         QLineEdit::Password, QString(), &ok);
    if (!ok)
        return std::nullopt;
    // Every character kept: a password is the phone's to judge, not ours to narrow to GBK.
    std::string out = fromQStringKeepingEveryCharacter(text);
    text.fill(QChar(u' '));
    return out;
}

std::optional<std::string> askFolder(std::string_view title, std::string_view startFolder)
{
    const InputRequest request{InputRequest::Kind::Folder, std::string(title), std::string(startFolder)};
    if (auto answer = fromHandler(request))
        return *answer;
    const QString chosen =
        QFileDialog::getExistingDirectory(QApplication::activeWindow(), toQString(title), toQString(startFolder));
    if (chosen.isEmpty())
        return std::nullopt;
    return fromQStringKeepingEveryCharacter(chosen);
}

} // namespace platform::ui
