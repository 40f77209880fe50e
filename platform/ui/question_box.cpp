// Yes/no questions over QMessageBox, or a test's handler.
#include "platform/ui/question_box.h"

#include "platform/ui/control.h"
#include "platform/ui/qt_bridge.h"

#include <QApplication>
#include <QMessageBox>

#include <mutex>

namespace platform::ui {
namespace {

std::mutex gHandlerMutex;
std::function<bool(const std::string &)> gHandler;

} // namespace

void setQuestionHandler(std::function<bool(const std::string &text)> handler)
{
    std::lock_guard lock(gHandlerMutex);
    gHandler = std::move(handler);
}

bool askYesNo(std::string_view text, std::string_view title)
{
    std::function<bool(const std::string &)> handler;
    {
        std::lock_guard lock(gHandlerMutex);
        handler = gHandler;
    }
    if (handler)
        return handler(std::string(text));
    bool yes = false;
    runOnWindowThread([&] {
        QMessageBox box(QMessageBox::Question, toQString(title), toQString(text), QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        box.setButtonText(QMessageBox::Yes, toQString("确定"));
        box.setButtonText(QMessageBox::No, toQString("取消"));
        box.setDefaultButton(QMessageBox::No);
        box.setWindowModality(Qt::ApplicationModal);
        yes = box.exec() == QMessageBox::Yes;
    });
    return yes;
}

} // namespace platform::ui
