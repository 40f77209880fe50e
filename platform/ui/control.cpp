// The common part of every control, the window-thread bridge and the program's end.
#include "platform/ui/control.h"

#include "platform/ui/program_lock.h"
#include "platform/ui/qt_bridge.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QCursor>
#include <QEvent>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::ui {

namespace {

bool gMeasuringHeld = false;

// The controls whose text measuring waits for the end of the hold, in the order they were made.
std::vector<Control *> &heldControls()
{
    static std::vector<Control *> held;
    return held;
}

} // namespace

void holdTextMeasuring() { gMeasuringHeld = true; }

void endTextMeasuringHold()
{
    gMeasuringHeld = false;
    std::vector<Control *> &held = heldControls();
    while (!held.empty())
        held.front()->finishMeasuring();
}

Control::~Control()
{
    if (heldFinish_)
        std::erase(heldControls(), this);
}

QWidget *Control::widget() const
{
    finishMeasuring();
    return widget_;
}

void Control::measureLater(std::function<void()> finish)
{
    if (!gMeasuringHeld) {
        finish();
        return;
    }
    if (heldFinish_)
        finish = [first = std::move(heldFinish_), then = std::move(finish)] {
            first();
            then();
        };
    else
        heldControls().push_back(this);
    heldFinish_ = std::move(finish);
}

void Control::finishMeasuring() const
{
    if (!heldFinish_)
        return;
    std::function<void()> finish = std::move(heldFinish_);
    heldFinish_ = nullptr;
    std::erase(heldControls(), const_cast<Control *>(this));
    // Finished early (something needs the control now), it measures now whatever the hold.
    const bool held = std::exchange(gMeasuringHeld, false);
    finish();
    gMeasuringHeld = held;
}

void Control::attachMeasuring(std::function<QWidget *()> make, Control *parent, std::string_view name, Rect rect)
{
    if (!gMeasuringHeld) {
        attach(make(), parent, name, rect);
        return;
    }
    attach(new QWidget, parent, name, rect);
    measureLater([this, make = std::move(make)] {
        QWidget *standIn = widget_;
        QWidget *real = make();
        real->setObjectName(standIn->objectName());
        real->setParent(standIn->parentWidget());
        real->setGeometry(standIn->geometry());
        if (standIn->testAttribute(Qt::WA_SetPalette))
            real->setPalette(standIn->palette());
        if (standIn->autoFillBackground())
            real->setAutoFillBackground(true);
        if (standIn->testAttribute(Qt::WA_ForceDisabled))
            real->setEnabled(false);
        real->stackUnder(standIn);
        // Tab order follows the order widgets were put on their window; the stand-in held the place.
        standIn->setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(standIn, real);
        real->setVisible(!standIn->isHidden());
        widget_ = real;
        delete standIn;
    });
}

std::string Control::name() const { return fromQString(widget_->objectName()); }
int Control::left() const { return widget_->x(); }
int Control::top() const { return widget_->y(); }
int Control::width() const { return widget_->width(); }
int Control::height() const { return widget_->height(); }
void Control::setLeft(int left) { widget_->move(left, widget_->y()); }
void Control::setTop(int top) { widget_->move(widget_->x(), top); }
void Control::setWidth(int width) { widget_->resize(width, widget_->height()); }
void Control::setHeight(int height) { widget_->resize(widget_->width(), height); }
void Control::move(int left, int top) { widget_->move(left, top); }
bool Control::isVisible() const { return !widget_->isHidden(); }
void Control::setVisible(bool visible) { widget_->setVisible(visible); }
bool Control::isEnabled() const { return widget_->isEnabled(); }
void Control::setEnabled(bool enabled) { widget_->setEnabled(enabled); }

// One caption property over the different Qt kinds: button and label text, group title, window title.
std::string Control::caption() const
{
    finishMeasuring();
    if (auto *button = qobject_cast<QAbstractButton *>(widget_))
        return fromQString(button->text());
    if (auto *label = qobject_cast<QLabel *>(widget_))
        return fromQString(label->text());
    if (auto *group = qobject_cast<QGroupBox *>(widget_))
        return fromQString(group->title());
    return fromQString(widget_->windowTitle());
}

void Control::setCaption(std::string_view text)
{
    finishMeasuring();
    if (auto *button = qobject_cast<QAbstractButton *>(widget_))
        button->setText(toQString(text));
    else if (auto *label = qobject_cast<QLabel *>(widget_))
        label->setText(toQString(text));
    else if (auto *group = qobject_cast<QGroupBox *>(widget_))
        group->setTitle(toQString(text));
    else
        widget_->setWindowTitle(toQString(text));
}

void Control::setBackColour(uint32_t colour)
{
    QPalette p = widget_->palette();
    p.setColor(QPalette::Window, toQColor(colour));
    p.setColor(QPalette::Base, toQColor(colour));
    p.setColor(QPalette::Button, toQColor(colour));
    widget_->setPalette(p);
    widget_->setAutoFillBackground(true);
}

void Control::setTextColour(uint32_t colour)
{
    QPalette p = widget_->palette();
    p.setColor(QPalette::WindowText, toQColor(colour));
    p.setColor(QPalette::Text, toQColor(colour));
    p.setColor(QPalette::ButtonText, toQColor(colour));
    widget_->setPalette(p);
}

QWidget *Control::childArea() const { return widget_; }

void Control::attach(QWidget *widget, Control *parent, std::string_view name, Rect rect)
{
    widget_ = widget;
    widget_->setObjectName(toQString(name));
    if (parent)
        widget_->setParent(parent->childArea());
    widget_->setGeometry(rect.left, rect.top, rect.width, rect.height);
    if (parent)
        widget_->show();
}

bool isWindowThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

namespace {

// Qt orders a posted event's delivery after its posting with a QMutex on the receiving thread's
// event list. Qt is not built with the thread checker, which therefore does not see that order and
// took every task handed over (its captures, the event object written before postEvent and read in
// customEvent) for a race. The checker is told of the order here, on the event's address: what the
// posting thread wrote before postEvent happens before everything the window thread does with the
// event. Nothing else is ordered by it, so a real race in a task is still reported.
#if defined(__SANITIZE_THREAD__)
void handedOver(QEvent *event) { __tsan_release(event); }
void takenOver(QEvent *event) { __tsan_acquire(event); }
#else
void handedOver(QEvent *) {}
void takenOver(QEvent *) {}
#endif

// The hand-off of runOnWindowThread. It is Qt's blocking queued call, spelled out so that every
// memory access of the program's side is ordered by std::mutex: the thread checker sees through a
// std::mutex but not through the futexes inside Qt, and with Qt's own blocking call it took each
// task's captures, and the call object Qt frees on the window thread, for races. The call is still
// a posted event, so it keeps its place among the window thread's other events.
std::mutex gCallMutex;

// Leaked on purpose: a thread may still be waiting while exit handlers run.
std::condition_variable &callDone()
{
    static auto *done = new std::condition_variable;
    return *done;
}

// Filled under gCallMutex before posting. Qt deletes the event after delivery, or unrun when the
// application goes away with the event pending: the waiting thread is released either way, as by
// Qt's blocking call.
class WindowCall final : public QEvent {
public:
    WindowCall(const std::function<void()> *task, bool *finished)
        : QEvent(kType), task_(task), finished_(finished)
    {
    }
    ~WindowCall() override { finish(); }

    // On the window thread. The event is read only after gCallMutex is taken, which orders it after
    // the construction on the calling thread.
    void run()
    {
        const std::function<void()> *task = nullptr;
        {
            std::lock_guard lock(gCallMutex);
            task = task_;
        }
        if (task)
            (*task)();
        finish();
    }

    static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());

private:
    void finish()
    {
        std::lock_guard lock(gCallMutex);
        if (!finished_)
            return;
        *finished_ = true;
        finished_ = nullptr;
        task_ = nullptr;
        callDone().notify_all();
    }

    const std::function<void()> *task_;
    bool *finished_;
};

// A task handed over without waiting (postToWindowThread): the event owns its copy.
class PostedCall final : public QEvent {
public:
    explicit PostedCall(std::function<void()> task) : QEvent(kType), task_(std::move(task)) {}
    // Qt deletes an event it never delivered (the application went away) without customEvent.
    ~PostedCall() override { takenOver(this); }
    void run() { task_(); }
    static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());

private:
    std::function<void()> task_;
};

// Receives the calls on the window thread; lives as long as the process.
class WindowCallReceiver final : public QObject {
protected:
    void customEvent(QEvent *event) override
    {
        takenOver(event);
        if (event->type() == PostedCall::kType)
            static_cast<PostedCall *>(event)->run();
        else
            static_cast<WindowCall *>(event)->run();
    }
};

QObject *windowCallReceiver(QCoreApplication *app)
{
    static QObject *const receiver = [app] {
        auto *created = new WindowCallReceiver;
        created->moveToThread(app->thread());
        return created;
    }();
    return receiver;
}

} // namespace

namespace {
#ifdef NDEBUG
std::atomic<bool> gCheckHeldLocks{false};
#else
std::atomic<bool> gCheckHeldLocks{true};
#endif
} // namespace

void setHeldLockCheck(bool on) { gCheckHeldLocks = on; }

void runOnWindowThread(const std::function<void()> &task)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || isWindowThread()) {
        task();
        return;
    }
    if (gCheckHeldLocks && programLocksHeld() != 0) {
        // A deadlock in the making: the window thread may be blocked on the lock this thread holds.
        std::fprintf(stderr, "KelmTools: waiting for the window thread while holding %d of the program's locks\n",
                     programLocksHeld());
        std::abort();
    }
    QObject *receiver = windowCallReceiver(app);
    bool finished = false;
    WindowCall *call = nullptr;
    {
        std::lock_guard lock(gCallMutex);
        call = new WindowCall(&task, &finished);
    }
    handedOver(call);
    QCoreApplication::postEvent(receiver, call);
    std::unique_lock lock(gCallMutex);
    callDone().wait(lock, [&finished] { return finished; });
}

void postToWindowThread(std::function<void()> task)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    auto *call = new PostedCall(std::move(task));
    handedOver(call);
    QCoreApplication::postEvent(windowCallReceiver(app), call);
}

namespace {
std::mutex gEndMutex;
EndProgramHandler gEndHandler;
} // namespace

void endProgram(int exitCode)
{
    EndProgramHandler handler;
    {
        std::lock_guard lock(gEndMutex);
        handler = gEndHandler;
    }
    if (handler) {
        handler(exitCode);
        return;
    }
    std::exit(exitCode);
}

void setEndProgramHandler(EndProgramHandler handler)
{
    std::lock_guard lock(gEndMutex);
    gEndHandler = std::move(handler);
}

void cursorPosition(int &x, int &y)
{
    const QPoint p = QCursor::pos();
    x = p.x();
    y = p.y();
}

} // namespace platform::ui
