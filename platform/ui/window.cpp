// Top-level windows: border styles as window decorations, close requests, modal showing.
#include "platform/ui/window.h"

#include "platform/ui/qt_bridge.h"

#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QImage>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace platform::ui {

class WindowWidget : public QWidget {
public:
    explicit WindowWidget(Window *owner) : owner_(owner)
    {
        client_ = new QFrame(this);
        client_->setObjectName(QStringLiteral("client"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(client_);
        // A window manager frames a window some time after it is shown, may change the frame once
        // more while it settles, and tells no widget so: after a show the frame is looked at every
        // 25 ms until it has stood still for 250 ms (at most 3 s), and the client area refitted.
        frameWatch_.setInterval(25);
        QObject::connect(&frameWatch_, &QTimer::timeout, this, [this] {
            ++frameWatchTicks_;
            if (owner_->frameHeight() != owner_->fittedFrame_) {
                owner_->fitOuterHeight();
                frameStillTicks_ = 0;
            } else {
                ++frameStillTicks_;
            }
            if ((owner_->fittedFrame_ > 0 && frameStillTicks_ >= 10) || frameWatchTicks_ >= 120)
                frameWatch_.stop();
        });
    }
    QFrame *client_;
    QEventLoop *modalLoop = nullptr;

    // Nothing is shown before the texts held back are laid out.
    void setVisible(bool visible) override
    {
        if (visible)
            endTextMeasuringHold();
        QWidget::setVisible(visible);
    }

protected:
    // The frame is known once the window shows, and changes when the window manager (re)decorates
    // the window; each time the client area is fitted to the outer height again.
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        switch (event->type()) {
        case QEvent::Show:
            owner_->fitOuterHeight();
            if (owner_->borderStyle() != 0) {
                frameWatchTicks_ = 0;
                frameStillTicks_ = 0;
                frameWatch_.start();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WinIdChange:
            // A fixed frame keeps the program's size whatever the window manager did on the way (it
            // may answer a change of style with the old size); a resizable one refits only for a new
            // frame, so a user resizing it keeps the size chosen.
            if (owner_->isFixedSize() || owner_->frameHeight() != owner_->fittedFrame_)
                owner_->fitOuterHeight();
            if (event->type() == QEvent::Resize && owner_->resizeHandler_)
                owner_->resizeHandler_(width(), height()); // the client frame fills the widget
            break;
        default:
            break;
        }
        return handled;
    }
    void closeEvent(QCloseEvent *event) override
    {
        if (owner_->closeRequestHandler_)
            owner_->closeRequestHandler_();
        event->accept();
        if (modalLoop)
            modalLoop->quit();
    }

private:
    Window *owner_;
    QTimer frameWatch_;
    int frameWatchTicks_ = 0;
    int frameStillTicks_ = 0;
};

Window::Window(std::string_view name, int width, int height, std::string_view caption, int borderStyle)
    : outerHeight_(height)
{
    auto *w = new WindowWidget(this);
    attach(w, nullptr, name, Rect{50, 50, width, height});
    w->setWindowTitle(toQString(caption));
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    setBorderStyle(borderStyle);
}

Window::~Window() { delete widget_; }

void Window::setBorderStyle(int code)
{
    borderStyle_ = std::clamp(code, 0, 6);
    auto *w = static_cast<WindowWidget *>(widget_);
    const bool wasVisible = w->isVisible();
    const QRect geometry = w->geometry();
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    Qt::WindowFlags flags = Qt::Window;
    switch (static_cast<BorderStyle>(borderStyle_)) {
    case BorderStyle::None:
        flags |= Qt::FramelessWindowHint;
        break;
    case BorderStyle::Resizable:
    case BorderStyle::ResizableSunken:
        flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                 | Qt::WindowCloseButtonHint;
        break;
    case BorderStyle::Fixed:
    case BorderStyle::FixedSunken:
        flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                 | Qt::MSWindowsFixedSizeDialogHint;
        break;
    case BorderStyle::ResizableTool:
        flags = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        break;
    case BorderStyle::FixedTool:
        flags = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
        break;
    }
    w->setWindowFlags(flags);
    const bool sunken = borderStyle_ == 5 || borderStyle_ == 6;
    w->client_->setFrameStyle(sunken ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
    w->setGeometry(geometry);
    applySizeConstraints();
    if (wasVisible)
        w->show();
    fitOuterHeight();
}

bool Window::isFixedSize() const
{
    return borderStyle_ == 0 || borderStyle_ == 2 || borderStyle_ == 4 || borderStyle_ == 6;
}

// A fixed frame cannot be resized by the user; the program still sets the size.
void Window::applySizeConstraints()
{
    const bool fixed = isFixedSize();
    const QSize size = widget_->size();
    widget_->setMinimumSize(fixed ? size : QSize(0, 0));
    widget_->setMaximumSize(fixed ? size : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void Window::resizeClient(int width, int height)
{
    if (widget_->size() == QSize(width, height))
        return;
    widget_->setMinimumSize(0, 0);
    widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    widget_->resize(width, height);
    applySizeConstraints();
}

void Window::setWidth(int width) { resizeClient(width, widget_->height()); }

void Window::setHeight(int height)
{
    outerHeight_ = height;
    fitOuterHeight();
}

// Asked of the window system each time: the widget's own copy of the frame is brought up to date only
// when the window system reports a move or resize, which comes later than a change of style.
int Window::frameHeight() const
{
    if (borderStyle_ == 0)
        return 0;
    const QWindow *handle = widget_->windowHandle();
    if (handle == nullptr || handle->handle() == nullptr)
        return 0; // not shown yet: no frame known so far
    const QMargins margins = handle->frameMargins();
    return margins.top() + margins.bottom();
}

void Window::fitOuterHeight()
{
    fittedFrame_ = frameHeight();
    resizeClient(widget_->width(), std::max(0, outerHeight_ - fittedFrame_));
}

int Window::height() const { return widget_->height() + frameHeight(); }

int Window::borderStyle() const { return borderStyle_; }

void Window::show()
{
    widget_->show();
}

void Window::prepareFirstPaint()
{
    if (widget_->size().isEmpty())
        return;
    endTextMeasuringHold();
    // Every control inside gets its paint as on screen (texts shaped, glyphs rendered into the fonts'
    // caches, the style's pictures loaded), but the pixels go to a one-pixel image and are clipped
    // away: the window is not drawn twice, and no window-sized image is allocated for it.
    QImage pixel(1, 1, QImage::Format_RGB32);
    widget_->render(&pixel, QPoint(), QRegion(widget_->rect()));
}

void Window::showModal()
{
    auto *w = static_cast<WindowWidget *>(widget_);
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    QEventLoop loop;
    w->modalLoop = &loop;
    loop.exec();
    w->modalLoop = nullptr;
}

void Window::close() { widget_->close(); }

void Window::onCloseRequest(std::function<void()> handler) { closeRequestHandler_ = std::move(handler); }

void Window::onResize(std::function<void(int clientWidth, int clientHeight)> handler)
{
    resizeHandler_ = std::move(handler);
}

void Window::raise() { widget_->raise(); }

QWidget *Window::childArea() const { return static_cast<WindowWidget *>(widget_)->client_; }

} // namespace platform::ui
