// Picture boxes: a PNG picture scaled smoothly into the box, keeping its proportions, centred. The
// box keeps the PNG file's bytes (a few KB) and decodes them only when it is first painted, at full
// size straight into the picture that is then scaled, so what shows is what a decode at setPicture
// showed; only the scaled picture is kept after that. A box never shown (a hidden header icon) never
// decodes, and no full-size picture (4 MB for a 1024x1024 icon shown at 35x35) stays in memory.
#include "platform/ui/picture_box.h"

#include "platform/ui/png_image.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRgb>
#include <QWidget>

#include <vector>

#include <sys/mman.h>

namespace platform::ui {

class PictureSurface : public QWidget {
public:
    explicit PictureSurface(PictureBox *owner) : owner_(owner) {}

    bool hasPicture() const { return !png_.empty(); }
    bool setPicture(std::span<const uint8_t> png)
    {
        int width = 0;
        int height = 0;
        if (!readPngSize(png, width, height))
            return false;
        png_.assign(png.begin(), png.end());
        size_ = QSize(width, height);
        scaled_ = QImage();
        update();
        return true;
    }
    void prepare()
    {
        if (!png_.empty() && isVisibleTo(window()))
            scaled(size_.scaled(size(), Qt::KeepAspectRatio));
    }
    void clearPicture()
    {
        png_.clear();
        png_.shrink_to_fit();
        size_ = QSize();
        scaled_ = QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (png_.empty())
            return;
        const QSize fitted = size_.scaled(size(), Qt::KeepAspectRatio);
        const QImage &picture = scaled(fitted);
        if (picture.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRect target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                           fitted.height());
        painter.drawImage(target, picture);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // A press on a child control that did not take it (a caption label) is passed up to the box;
        // it is a press on that control all the same, not on the box.
        if (childAt(event->position().toPoint()) != nullptr) {
            event->ignore();
            return;
        }
        if (event->button() == Qt::LeftButton)
            owner_->press();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            owner_->release();
    }

private:
    // The picture at the size it is shown: decoded and scaled once per size (once, for a box of a
    // fixed size), not at every paint. Null when the picture data turns out damaged.
    const QImage &scaled(const QSize &fitted)
    {
        if (scaled_.size() == fitted || fitted.isEmpty())
            return scaled_;
        // The full-size picture lives only while it is scaled, in pages of its own given back to the
        // system right after: a freed block of megabytes from malloc would raise its mmap threshold
        // and stay in the heap as a hole.
        const qsizetype stride = qsizetype(size_.width()) * 4;
        const size_t bytes = size_t(stride) * size_t(size_.height());
        void *pixels = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        scaled_ = QImage();
        if (pixels == MAP_FAILED)
            return scaled_;
        // Shrunk to less than half a side, Qt scales premultiplied pixels and would first convert the
        // picture into a copy of its own (it converts in place only in memory it allocated): they are
        // premultiplied here, in the same pages, by the same rule. Other sizes are drawn from the
        // RGBA picture as it is.
        const bool halved = fitted.width() * 2 < size_.width() || fitted.height() * 2 < size_.height();
        if (halved && decodePngInto(png_, size_.width(), size_.height(), pixels, stride, PngPixels::Argb32)) {
            auto *pixel = static_cast<QRgb *>(pixels);
            for (size_t i = 0, n = bytes / 4; i < n; ++i)
                pixel[i] = qPremultiply(pixel[i]);
            const QImage full(static_cast<const uchar *>(pixels), size_.width(), size_.height(), stride,
                              QImage::Format_ARGB32_Premultiplied);
            scaled_ = full.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        } else if (!halved && decodePngInto(png_, size_.width(), size_.height(), pixels, stride, PngPixels::Rgba8888)) {
            const QImage full(static_cast<const uchar *>(pixels), size_.width(), size_.height(), stride,
                              QImage::Format_RGBA8888);
            scaled_ = full.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        // At its own size Qt hands back the picture itself, still in the pages about to go.
        const auto *first = static_cast<const uchar *>(pixels);
        if (!scaled_.isNull() && scaled_.constBits() >= first && scaled_.constBits() < first + bytes)
            scaled_ = scaled_.copy();
        ::munmap(pixels, bytes);
        return scaled_;
    }
    PictureBox *owner_;
    std::vector<uint8_t> png_; // the PNG file; empty: no picture
    QSize size_;               // the picture's own size, from the PNG header
    QImage scaled_;
};

PictureBox::PictureBox(Control &parent, std::string_view name, Rect rect)
{
    attach(new PictureSurface(this), &parent, name, rect);
}

bool PictureBox::setPicture(std::span<const uint8_t> png) { return static_cast<PictureSurface *>(widget_)->setPicture(png); }

bool PictureBox::hasPicture() const { return static_cast<PictureSurface *>(widget_)->hasPicture(); }

void PictureBox::prepare() { static_cast<PictureSurface *>(widget_)->prepare(); }

void PictureBox::clearPicture() { static_cast<PictureSurface *>(widget_)->clearPicture(); }

void PictureBox::onPress(std::function<void()> handler) { pressHandler_ = std::move(handler); }
void PictureBox::onRelease(std::function<void()> handler) { releaseHandler_ = std::move(handler); }

void PictureBox::press()
{
    if (pressHandler_ && isEnabled())
        pressHandler_();
}

void PictureBox::release()
{
    if (releaseHandler_ && isEnabled())
        releaseHandler_();
}

} // namespace platform::ui
