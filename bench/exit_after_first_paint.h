// The end point of a start-up measurement, shared by startup_probe and bare_window: the process ends
// at the first turn of the event loop after the watched window's first paint, so both are timed to
// the same moment, a window on screen.
#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdlib>

class ExitAfterFirstPaint : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !posted_) {
            posted_ = true;
            QTimer::singleShot(0, [] { std::_Exit(0); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool posted_ = false;
};
