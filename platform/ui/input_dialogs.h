// Questions a window asks the user besides message boxes and yes/no (question_box.h): a password
// (shown as dots, kept only as long as the caller keeps it), a folder. Each waits for the answer on the
// window thread. Tests answer them through one handler instead of a real dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui {

struct InputRequest {
    enum class Kind { Password, Folder };
    Kind kind = Kind::Password;
    std::string title; // GBK
    std::string text;  // GBK: the prompt, or the starting folder
};

// While a handler is installed the dialogs ask it: the answer is the text (GBK), nullopt a cancel.
// Empty restores the real dialogs.
using InputHandler = std::function<std::optional<std::string>(const InputRequest &)>;
void setInputHandler(InputHandler handler);

// Window thread only.
std::optional<std::string> askPassword(std::string_view title, std::string_view prompt);
std::optional<std::string> askFolder(std::string_view title, std::string_view startFolder);

} // namespace platform::ui
