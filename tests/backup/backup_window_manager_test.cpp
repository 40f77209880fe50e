// The 备份与恢复 window under a real window manager (openbox on a virtual X display, started by
// run_under_window_manager.sh): the window is framed, and its client area shows the controls, as the
// screen holds them, not only in a picture rendered off the screen.
#include "backup/backup_window.h"
#include "test_support.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>

#include <xcb/xcb.h>

namespace {

QMargins frameOf(QWidget *window)
{
    return window->windowHandle() != nullptr ? window->windowHandle()->frameMargins() : QMargins();
}

// The client area as the X server shows it now, read on a connection of the test's own: a grab
// through the program's connection would first send whatever drawing the program still holds back.
// (Not `xwd -root`: on Xvfb it shows the client area of a second top-level window black, any Qt
// window, while the server holds its pixels, as this read and `xwd -id` show.)
QImage onScreen(QWidget *window)
{
    const QRect client(window->mapToGlobal(QPoint(0, 0)), window->size());
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    QImage out;
    if (xcb_connection_has_error(c) == 0) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(client.x()),
                          static_cast<int16_t>(client.y()), static_cast<uint16_t>(client.width()),
                          static_cast<uint16_t>(client.height()), ~0u),
            nullptr);
        // A 24-bit screen sends 32 bits a pixel, as QImage's RGB32.
        if (reply && reply->depth == 24 &&
            xcb_get_image_data_length(reply) >= client.width() * client.height() * 4)
            out = QImage(xcb_get_image_data(reply), client.width(), client.height(), client.width() * 4,
                         QImage::Format_RGB32)
                      .copy();
        free(reply);
    }
    xcb_disconnect(c);
    return out;
}

// The share of pixels the two pictures have alike (0 when their sizes differ).
double sameShare(const QImage &a, const QImage &b)
{
    if (a.isNull() || a.size() != b.size() || a.width() == 0 || a.height() == 0)
        return 0;
    qint64 same = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            same += (a.pixel(x, y) & 0xFFFFFF) == (b.pixel(x, y) & 0xFFFFFF) ? 1 : 0;
    return static_cast<double>(same) / (static_cast<double>(a.width()) * a.height());
}

TEST(BackupWindowManagerTest, ClientAreaIsDrawnOnTheScreen)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under run_under_window_manager.sh";
    testsupport::TempHome home;
    // As in the program, another top-level window (the main window's place) lies under it.
    QWidget under;
    under.setGeometry(50, 50, 798, 505);
    under.show();
    ASSERT_TRUE(testsupport::waitUntil([&under] { return under.isVisible(); }));
    BackupWindow bw(0, "", "设备：没有连接的设备");
    bw.window.show();
    QWidget *top = bw.window.widget();
    ASSERT_TRUE(testsupport::waitUntil([top] { return frameOf(top).top() >= 10; }, std::chrono::seconds(10)))
        << "no title bar from the window manager";
    testsupport::processEvents(std::chrono::milliseconds(1000));
    const QImage shot = onScreen(top);
    std::filesystem::create_directories(testsupport::screenshotFolder());
    shot.save(QString::fromStdString(testsupport::screenshotFolder() + "/wm-backup-window.png"), "PNG");
    // The screen shows what the window draws (a black client area, or the window under it, would
    // share almost nothing with it).
    const QImage drawn = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(sameShare(shot, drawn), 0.9);
}

} // namespace
