// The widget layer: thin classes over Qt widgets for the control kinds of the program's windows,
// with the properties the program uses. Texts are GBK; colours are Windows colour values
// (0x00BBGGRR); positions and sizes are pixels relative to the parent's client area.
//
// Controls belong to their parent (the Qt parent deletes the widget); the wrapper objects themselves
// are owned by the window record that declares them and must not outlive it. Every member must be
// called on the window thread; other threads go through runOnWindowThread().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace platform::ui {

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Windows colour value helpers: 0x00BBGGRR.
constexpr uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (static_cast<uint32_t>(b) << 16); }

class Control {
public:
    virtual ~Control();
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    std::string name() const;

    int left() const;
    int top() const;
    int width() const;
    virtual int height() const;
    void setLeft(int left);
    void setTop(int top);
    virtual void setWidth(int width);
    virtual void setHeight(int height);
    void move(int left, int top);

    // The control's own visibility flag (a control on a page that is not shown is still "visible").
    bool isVisible() const;
    void setVisible(bool visible);
    bool isEnabled() const;
    void setEnabled(bool enabled);

    virtual std::string caption() const;
    virtual void setCaption(std::string_view text);

    void setBackColour(uint32_t colour);
    void setTextColour(uint32_t colour);

    // The widget children are created in (the page of a tab control, the group box itself...).
    virtual QWidget *childArea() const;
    // The control's widget, finished first if its text measuring was held (see holdTextMeasuring).
    QWidget *widget() const;

protected:
    Control() = default;
    // Names the widget, puts it on the parent's child area at `rect`.
    void attach(QWidget *widget, Control *parent, std::string_view name, Rect rect);
    // For a widget whose making lays out text (a single-line edit box lays out its text as it is
    // made): while text measuring is held, a plain stand-in takes its name, place, visibility, enabled
    // state and colours, and `make` builds the real widget when the hold ends (or when something asks
    // for widget()); the real one then takes the stand-in's place among its siblings and in the
    // focus order. Without a hold it is made and attached at once.
    void attachMeasuring(std::function<QWidget *()> make, Control *parent, std::string_view name, Rect rect);
    // The part of the control's making that measures text: run when the hold ends, or at once
    // without one. The control's own members that need it done call finishMeasuring() first.
    void measureLater(std::function<void()> finish);
    void finishMeasuring() const;
    bool measuringHeld() const { return static_cast<bool>(heldFinish_); }

    QWidget *widget_ = nullptr;

private:
    friend void endTextMeasuringHold();
    mutable std::function<void()> heldFinish_;
};

// Holding text measuring back. The toolkit starts its font system (reading the font configuration,
// loading the fonts) at the first text it lays out, which takes several milliseconds. Between
// holdTextMeasuring() and endTextMeasuringHold(), controls made put off what lays out text (edit boxes,
// combo boxes, tab captions, group titles, list headers) and do it when the hold ends, so a window
// can be built before and its texts laid out at a time the window thread has to spare. Showing or
// drawing any window ends the hold first, so nothing is ever shown unfinished. Window thread only.
void holdTextMeasuring();
void endTextMeasuringHold();

// Runs `task` on the window thread and waits until it has run. Called on the window thread, it runs
// at once. From another thread it waits until the window thread handles events again, so nothing
// runs before the window thread's current handler has returned.
void runOnWindowThread(const std::function<void()> &task);

bool isWindowThread();
// Queues `task` to run on the window thread and returns at once (for job threads, which must never
// wait for the window: a window closing waits for its jobs). Tasks run in posting order; a task
// posted when no application runs is dropped.
void postToWindowThread(std::function<void()> task);

// Ends the program at once with `exitCode`: exit handlers (such as the one releasing the program's
// globals) run, nothing else does. It does not return, unless a test has installed a handler with
// setEndProgramHandler: that handler is called instead and endProgram returns, so callers make it
// the last thing they do. An empty handler restores the real exit.
void endProgram(int exitCode);
using EndProgramHandler = std::function<void(int exitCode)>;
void setEndProgramHandler(EndProgramHandler handler);

// Cursor position in screen coordinates.
void cursorPosition(int &x, int &y);

} // namespace platform::ui
