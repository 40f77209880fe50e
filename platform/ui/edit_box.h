// Edit boxes: a single-line one, and a multi-line one that keeps its text exactly (CR LF line ends
// included) and can append at the end as an edit control does, cheaply even for very long texts.
#pragma once

#include "platform/ui/control.h"

namespace platform::ui {

class EditBox : public Control {
public:
    EditBox(Control &parent, std::string_view name, Rect rect, std::string_view text, bool multiLine = false);
    ~EditBox() override;

    // The whole text, exactly as set and appended (GBK).
    std::string caption() const override;
    void setCaption(std::string_view text) override;
    // Puts the empty selection at the end, scrolls the caret into view and replaces the selection with
    // `text`: the caret stays after the new text and the view follows it, whatever the user had
    // scrolled to or selected. The text is in the box's document when the call returns; the
    // appends of one display frame (16 ms) are laid out, scrolled to and painted together when it
    // ends (closeAppendFrame), so a stream of lines costs one repaint per frame, not one per line.
    void appendText(std::string_view text);
    // Ends the current frame of appends at once: lays them out, puts the caret at the end and scrolls
    // it into view. Also done by setCaption. Window thread.
    void closeAppendFrame();
    size_t length() const { return text_.size(); }
    // True when every character of the shown text is ASCII. It looks at the characters themselves:
    // one that GBK cannot hold (an emoji, a Latin letter with an accent) reads back from caption() as
    // a plain '?' and would pass a byte test.
    bool isAscii() const;
    bool isMultiLine() const { return multiLine_; }
    void onChange(std::function<void()> handler);

private:
    struct AppendFrame;
    QWidget *makeWidget();

    bool multiLine_;
    bool caretAtEnd_ = false; // for a box made after text was appended to it
    std::string text_; // GBK mirror of the shown text; the widget holds its UTF-16 form
    std::function<void()> changeHandler_;
    bool updating_ = false;
    AppendFrame *frame_ = nullptr; // open while appends of the current frame wait to be shown
};

} // namespace platform::ui
