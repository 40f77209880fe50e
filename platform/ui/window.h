// A top-level window with a fixed client area and one of the seven Windows border styles.
#pragma once

#include "platform/ui/control.h"

namespace platform::ui {

// 0 none; 1 resizable + title; 2 fixed dialog frame + title; 3 resizable + narrow (tool) title;
// 4 fixed + narrow title; 5 like 1 with a sunken client edge; 6 like 2 with a sunken client edge.
enum class BorderStyle { None = 0, Resizable = 1, Fixed = 2, ResizableTool = 3, FixedTool = 4,
                         ResizableSunken = 5, FixedSunken = 6 };

// A window the user must be able to close (a wizard, a tester, a help window) starts with a fixed
// frame, a title bar showing its caption and a close button; the main window names its own style.
inline constexpr int kDialogBorderStyle = static_cast<int>(BorderStyle::Fixed);

class Window : public Control {
public:
    // `width`/`height` are the window's size; the window starts hidden, with `borderStyle`.
    Window(std::string_view name, int width, int height, std::string_view caption,
           int borderStyle = kDialogBorderStyle);
    ~Window() override;

    // Values above 6 act as 6, below 0 as 0; borderStyle() reports the code in force.
    void setBorderStyle(int code);
    int borderStyle() const;

    // The height is the window's outer height, frame and title bar included, as on Windows: with a
    // border the client area is that much lower. The window manager reports its frame only once the
    // window shows, so the client area is fitted again then (and whenever the frame changes).
    // Without a border outer height and client height are the same.
    void setHeight(int height) override;
    int height() const override;

    void show();
    // Paints the window once, unseen, so that what its first paint needs (its style's pictures, the
    // fonts and glyphs of its texts, the layout of its text boxes) is loaded and measured now: for a
    // window not shown yet that will be soon, while its opener has time to spare. Nothing it shows
    // changes.
    void prepareFirstPaint();
    // Shows the window and waits until it closes (the opener waits; other windows stay drawn).
    void showModal();
    // Asks the window to close: the close-request handler runs first.
    void close();
    // Called when the window is asked to close; the window closes after it returns.
    void onCloseRequest(std::function<void()> handler);
    // Called on the window thread whenever the window's size changed (by the user, the window
    // manager or the program), with the new size of its client area, so a window that holds lists
    // can let them grow with it.
    void onResize(std::function<void(int clientWidth, int clientHeight)> handler);
    void raise();

    void setWidth(int width) override;
    QWidget *childArea() const override;

private:
    void applySizeConstraints();
    void resizeClient(int width, int height);
    // Client height = outer height - frame height, for the frame the window has now.
    void fitOuterHeight();
    int frameHeight() const;
    bool isFixedSize() const; // no border, or a fixed (dialog) frame
    int outerHeight_ = 0;
    int fittedFrame_ = 0; // the frame height the client area was last fitted for
    friend class WindowWidget;
    std::function<void()> closeRequestHandler_;
    std::function<void(int, int)> resizeHandler_;
    int borderStyle_ = 0;
};

} // namespace platform::ui
