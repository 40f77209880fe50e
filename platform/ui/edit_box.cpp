// Edit boxes over QLineEdit / QPlainTextEdit. The multi-line box keeps a GBK mirror of its text so
// that reading it back gives exactly what was written (CR LF line ends), and appends at the end in
// constant time however long the text has grown, laying out and painting once per display frame
// however many lines come in it.
#include "platform/ui/edit_box.h"

#include "platform/ui/qt_bridge.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace platform::ui {
namespace {

// The widget shows line breaks as paragraph ends: CR LF and a lone CR become one.
QString displayForm(std::string_view gbk)
{
    QString s = toQString(gbk);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

std::string storedForm(const QString &shown)
{
    QString s = shown;
    s.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return fromQString(s);
}

// Appends that come within this time (a display frame) are laid out, scrolled to and painted together.
constexpr int kAppendFrameMs = 16;

// The multi-line box. While it is hidden (lines logged before the window is first shown, or while
// another page is shown) it cannot lay its lines out at their shown height, and scrolling to the caret
// then leaves the newest lines below the view; so when it is shown with the caret at the end, it
// scrolls to the caret again.
class MultiLineEdit final : public QPlainTextEdit {
protected:
    void showEvent(QShowEvent *event) override
    {
        QPlainTextEdit::showEvent(event);
        if (textCursor().atEnd())
            ensureCursorVisible();
    }
};

} // namespace

// The appends of the current frame. The lines are inserted into the widget's document at once, inside
// one open edit block: the document holds them, but the widget hears of the change (and lays the new
// lines out, adjusts its scroll bar, repaints) only when the block closes at the end of the frame.
// Without that, every line of a stream (the device thread logs one per event-loop turn) is laid out
// and painted on its own, which costs far more than the append itself.
struct EditBox::AppendFrame {
    QTextCursor cursor; // inside the open edit block
    QTimer timer;
};

EditBox::~EditBox()
{
    // The cursor lets go of the document (it forgets a document that has gone already).
    if (frame_)
        frame_->cursor.endEditBlock();
    delete frame_;
}

EditBox::EditBox(Control &parent, std::string_view name, Rect rect, std::string_view text, bool multiLine)
    : multiLine_(multiLine), text_(text)
{
    // Both kinds lay out their text as they are made.
    attachMeasuring([this] { return makeWidget(); }, &parent, name, rect);
}

QWidget *EditBox::makeWidget()
{
    if (multiLine_) {
        auto *edit = new MultiLineEdit;
        edit->setPlainText(displayForm(text_));
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        if (caretAtEnd_) {
            // Text appended before the box was made: the caret after it, as the appends leave it.
            QTextCursor end(edit->document());
            end.movePosition(QTextCursor::End);
            edit->setTextCursor(end);
        }
        QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this, edit] {
            if (updating_)
                return;
            text_ = storedForm(edit->toPlainText());
            if (changeHandler_)
                changeHandler_();
        });
        return edit;
    }
    auto *edit = new QLineEdit(toQString(text_));
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this, edit] {
        if (updating_)
            return;
        text_ = fromQString(edit->text());
        if (changeHandler_)
            changeHandler_();
    });
    return edit;
}

std::string EditBox::caption() const { return text_; }

bool EditBox::isAscii() const
{
    QWidget *w = widget();
    const QString shown = multiLine_ ? static_cast<QPlainTextEdit *>(w)->toPlainText()
                                     : static_cast<QLineEdit *>(w)->text();
    return std::all_of(shown.cbegin(), shown.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

void EditBox::setCaption(std::string_view text)
{
    if (frame_ && text.empty()) {
        // Emptied while lines appended are still in the open edit block: they are removed inside it,
        // so closing it lays out nothing. Laying them out and scrolling to them would go for nothing:
        // an empty box has its caret at the start and nothing to scroll either way.
        updating_ = true;
        frame_->cursor.select(QTextCursor::Document);
        frame_->cursor.removeSelectedText();
        frame_->cursor.endEditBlock();
        updating_ = false;
        delete frame_;
        frame_ = nullptr;
    }
    closeAppendFrame();
    text_ = std::string(text);
    if (measuringHeld()) {
        // Not made yet: it is made with this text, the caret at its start.
        caretAtEnd_ = false;
        if (changeHandler_)
            changeHandler_();
        return;
    }
    updating_ = true;
    if (multiLine_)
        static_cast<QPlainTextEdit *>(widget_)->setPlainText(displayForm(text));
    else
        static_cast<QLineEdit *>(widget_)->setText(toQString(text));
    updating_ = false;
    if (changeHandler_)
        changeHandler_();
}

void EditBox::appendText(std::string_view text)
{
    if (!multiLine_) {
        setCaption(text_ + std::string(text));
        return;
    }
    if (measuringHeld()) {
        // Not made yet: it is made with the whole text, the caret after it.
        text_.append(text);
        caretAtEnd_ = true;
        if (changeHandler_)
            changeHandler_();
        return;
    }
    auto *edit = static_cast<QPlainTextEdit *>(widget_);
    updating_ = true;
    if (!frame_) {
        frame_ = new AppendFrame;
        frame_->cursor = QTextCursor(edit->document());
        frame_->cursor.movePosition(QTextCursor::End);
        frame_->cursor.beginEditBlock();
        frame_->timer.setSingleShot(true);
        QObject::connect(&frame_->timer, &QTimer::timeout, edit, [this] { closeAppendFrame(); });
        frame_->timer.start(kAppendFrameMs);
    }
    QTextCursor &cursor = frame_->cursor;
    cursor.movePosition(QTextCursor::End);
    // A line end that a previous append left as a bare CR (split CR LF) is already a paragraph end.
    QString shown = displayForm(text);
    if (!text.empty() && text.front() == '\n' && !text_.empty() && text_.back() == '\r')
        shown.remove(0, 1);
    cursor.insertText(shown);
    updating_ = false;
    text_.append(text);
    if (changeHandler_)
        changeHandler_();
}

void EditBox::closeAppendFrame()
{
    if (!frame_)
        return;
    auto *edit = static_cast<QPlainTextEdit *>(widget_);
    updating_ = true;
    frame_->cursor.endEditBlock();
    // As an edit control appends: the empty selection at the end, the caret scrolled into view,
    // whatever the user had scrolled to or selected meanwhile.
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    edit->setTextCursor(end);
    edit->ensureCursorVisible();
    updating_ = false;
    delete frame_;
    frame_ = nullptr;
}

void EditBox::onChange(std::function<void()> handler) { changeHandler_ = std::move(handler); }

} // namespace platform::ui
