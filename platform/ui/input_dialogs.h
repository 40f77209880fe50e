// Questions a window asks the user besides message boxes: yes or no, a password (shown as dots, kept
// only as long as the caller keeps it), a folder. Each waits for the answer on the window thread. Tests
// answer them through one handler instead of a real dialog.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui {

struct InputRequest {
    enum class Kind { YesNo, Password, Folder };
    Kind kind = Kind::YesNo;
    std::string title; // GBK
    std::string text;  // GBK: the question, or the starting folder
};

// While a handler is installed the dialogs ask it: for YesNo any answer means yes, nullopt no; for
// Password and Folder the answer is the text (GBK), nullopt a cancel. Empty restores the real dialogs.
using InputHandler = std::function<std::optional<std::string>(const InputRequest &)>;
void setInputHandler(InputHandler handler);

// Window thread only.
bool askConfirmation(std::string_view title, std::string_view question);
std::optional<std::string> askPassword(std::string_view title, std::string_view prompt);
std::optional<std::string> askFolder(std::string_view title, std::string_view startFolder);

} // namespace platform::ui
