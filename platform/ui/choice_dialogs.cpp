// The questions of choice_dialogs.h over Qt's standard dialogs.
#include "platform/ui/choice_dialogs.h"

#include "platform/ui/qt_bridge.h"

#include <QFileDialog>
#include <QInputDialog>

namespace platform::ui {

namespace {

ChoiceHandler &handler()
{
    static ChoiceHandler h;
    return h;
}

std::optional<std::vector<std::string>> asked(ChoiceRequest::Kind kind, std::string_view title,
                                              std::string_view text, const std::string &initial)
{
    if (!handler())
        return std::nullopt;
    return handler()({kind, std::string(title), std::string(text), initial});
}

} // namespace

void setChoiceHandler(ChoiceHandler h) { handler() = std::move(h); }

std::optional<std::string> askFolder(Control &owner, std::string_view title, const std::string &initial)
{
    if (handler()) {
        auto a = asked(ChoiceRequest::Kind::Folder, title, {}, initial);
        return a && !a->empty() ? std::optional<std::string>(a->front()) : std::nullopt;
    }
    const QString chosen =
        QFileDialog::getExistingDirectory(owner.widget(), toQString(title), QString::fromStdString(initial));
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.toStdString();
}

std::optional<std::vector<std::string>> askFiles(Control &owner, std::string_view title, const std::string &initial)
{
    if (handler())
        return asked(ChoiceRequest::Kind::Files, title, {}, initial);
    const QStringList chosen =
        QFileDialog::getOpenFileNames(owner.widget(), toQString(title), QString::fromStdString(initial));
    if (chosen.isEmpty())
        return std::nullopt;
    std::vector<std::string> paths;
    for (const QString &p : chosen)
        paths.push_back(p.toStdString());
    return paths;
}

std::optional<std::string> askText(Control &owner, std::string_view title, std::string_view question,
                                   std::string_view suggested)
{
    if (handler()) {
        auto a = asked(ChoiceRequest::Kind::Text, title, question, std::string(suggested));
        return a && !a->empty() ? std::optional<std::string>(a->front()) : std::nullopt;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(owner.widget(), toQString(title), toQString(question),
                                               QLineEdit::Normal, toQString(suggested), &ok);
    if (!ok)
        return std::nullopt;
    return fromQStringKeepingEveryCharacter(text);
}

} // namespace platform::ui
