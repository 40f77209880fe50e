// The program's yes/no question (确定 / 取消), asked before something that cannot be undone: removing
// an app or a file from a phone, restoring or deleting a backup. Tests answer it through a handler
// instead of a real box.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::ui {

// Shows the question (GBK texts) and waits for the answer: true for yes. Any thread (other threads
// wait for the window thread).
bool askYesNo(std::string_view text, std::string_view title);

// While a handler is installed, questions go to it (it gets the text and returns the answer). Empty
// restores the real box.
void setQuestionHandler(std::function<bool(const std::string &text)> handler);

} // namespace platform::ui
