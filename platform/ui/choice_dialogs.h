// The small questions a file manager asks besides yes/no (question_box.h): a folder to save into,
// files or a folder to send, a name. Texts are GBK; paths are the file system's own (UTF-8) bytes. Tests answer
// them through one handler instead of the real dialogs. Window thread only.
#pragma once

#include "platform/ui/control.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

struct ChoiceRequest {
    enum class Kind { Folder, Files, Text };
    Kind kind = Kind::Folder;
    std::string title;   // GBK
    std::string text;    // GBK: the question, or the suggested name for Text
    std::string initial; // a path to start in (UTF-8)
};

// Returns the answer: one or more paths, or one text; nullopt for cancel.
using ChoiceHandler = std::function<std::optional<std::vector<std::string>>(const ChoiceRequest &)>;
void setChoiceHandler(ChoiceHandler handler);

std::optional<std::string> askFolder(Control &owner, std::string_view title, const std::string &initial = {});
std::optional<std::vector<std::string>> askFiles(Control &owner, std::string_view title,
                                                 const std::string &initial = {});
// The text (GBK) the user typed, starting from suggested.
std::optional<std::string> askText(Control &owner, std::string_view title, std::string_view question,
                                   std::string_view suggested = {});

} // namespace platform::ui
