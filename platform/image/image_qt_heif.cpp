// Picture decoding over Qt's image readers (JPEG, PNG) and libheif (HEIC).
#include "platform/image/image.h"


#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include "platform/image/heif_library.h"

#include <algorithm>
#include <fcntl.h>
#include <cstring>
#include <unistd.h>

namespace platform::image {

namespace {

Picture fromQImage(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    Picture p;
    p.width = argb.width();
    p.height = argb.height();
    p.pixels.resize(static_cast<size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(p.pixels.data() + static_cast<size_t>(y) * p.width, argb.constScanLine(y),
                    static_cast<size_t>(p.width) * 4);
    return p;
}

QImage toQImage(const Picture &p)
{
    return QImage(reinterpret_cast<const uchar *>(p.pixels.data()), p.width, p.height, p.width * 4,
                  QImage::Format_ARGB32)
        .copy();
}

bool isHeif(std::string_view bytes)
{
    if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp")
        return false;
    const HeifLibrary &lib = Heif();
    return lib.loaded &&
           lib.heif_check_filetype(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(std::min<size_t>(bytes.size(), 64))) != heif_filetype_no;
}

// The HEIC's picture (its thumbnail when wanted and present) as a QImage; null on failure.
QImage decodeHeif(std::string_view bytes, bool preferThumbnail)
{
    const HeifLibrary &lib = Heif(); // loaded: isHeif said yes
    heif_context *context = lib.heif_context_alloc();
    QImage result;
    heif_image_handle *primary = nullptr;
    if (lib.heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code ==
            heif_error_Ok &&
        lib.heif_context_get_primary_image_handle(context, &primary).code == heif_error_Ok) {
        heif_image_handle *chosen = primary;
        heif_image_handle *thumbnail = nullptr;
        heif_item_id thumbId = 0;
        if (preferThumbnail && lib.heif_image_handle_get_list_of_thumbnail_IDs(primary, &thumbId, 1) == 1 &&
            lib.heif_image_handle_get_thumbnail(primary, thumbId, &thumbnail).code == heif_error_Ok)
            chosen = thumbnail;
        const int w = lib.heif_image_handle_get_width(chosen), h = lib.heif_image_handle_get_height(chosen);
        heif_image *image = nullptr;
        if (w > 0 && h > 0 && w <= 16384 && h <= 16384 &&
            lib.heif_decode_image(chosen, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
                heif_error_Ok) {
            int stride = 0;
            const uint8_t *data = lib.heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
            const int iw = lib.heif_image_get_width(image, heif_channel_interleaved);
            const int ih = lib.heif_image_get_height(image, heif_channel_interleaved);
            if (data != nullptr && iw > 0 && ih > 0)
                result = QImage(data, iw, ih, stride, QImage::Format_RGBA8888).copy();
            lib.heif_image_release(image);
        }
        if (thumbnail)
            lib.heif_image_handle_release(thumbnail);
        lib.heif_image_handle_release(primary);
    }
    lib.heif_context_free(context);
    return result;
}

QImage decodeAny(std::string_view bytes, int edge)
{
    if (bytes.empty() || bytes.size() > 512u * 1024 * 1024)
        return {};
    if (isHeif(bytes))
        return decodeHeif(bytes, edge > 0);
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > 16384 || size.height() > 16384))
        return {};
    if (edge > 0 && size.isValid() && (size.width() > edge * 2 || size.height() > edge * 2))
        reader.setScaledSize(size.scaled(edge * 2, edge * 2, Qt::KeepAspectRatio)); // JPEG decodes smaller
    return reader.read();
}

} // namespace

bool MakeThumbnail(std::string_view bytes, int edge, Picture &out)
{
    QImage image = decodeAny(bytes, edge);
    if (image.isNull())
        return false;
    out = fromQImage(image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return true;
}

bool EncodeJpeg(const Picture &picture, int quality, std::string &bytes)
{
    if (picture.width <= 0 || picture.height <= 0)
        return false;
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!toQImage(picture).convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", quality))
        return false;
    bytes.assign(data.constData(), static_cast<size_t>(data.size()));
    return true;
}

bool DecodePicture(std::string_view bytes, Picture &out)
{
    QImage image = decodeAny(bytes, 0);
    if (image.isNull())
        return false;
    out = fromQImage(image);
    return true;
}

bool ConvertHeicToJpeg(const std::string &heicPath, const std::string &jpegPath, int quality)
{
    QFile in(QString::fromStdString(heicPath));
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = in.readAll();
    const QImage image = decodeHeif(std::string_view(data.constData(), static_cast<size_t>(data.size())), false);
    if (image.isNull())
        return false;
    QFile out(QString::fromStdString(jpegPath));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (!image.convertToFormat(QImage::Format_RGB32).save(&out, "JPEG", quality) || !out.flush())
        return false;
    return ::fsync(out.handle()) == 0;
}

Picture VideoTile(int edge, int64_t lengthMs)
{
    QImage tile(edge, edge, QImage::Format_ARGB32);
    tile.fill(QColor(40, 44, 52));
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(235, 235, 235));
    painter.setPen(Qt::NoPen);
    const double c = edge / 2.0, r = edge / 6.0;
    QPainterPath play;
    play.moveTo(c - r * 0.6, c - r);
    play.lineTo(c + r, c);
    play.lineTo(c - r * 0.6, c + r);
    play.closeSubpath();
    painter.drawPath(play);
    if (lengthMs >= 0) {
        const int64_t s = (lengthMs + 500) / 1000;
        const QString text = s >= 3600 ? QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                                                           static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60))
                                        : QString::asprintf("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
        QFont font = painter.font();
        font.setPixelSize(std::max(9, edge / 9));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, edge - edge / 5, edge - 6, edge / 5), Qt::AlignRight | Qt::AlignVCenter, text);
    }
    painter.end();
    return fromQImage(tile);
}

} // namespace platform::image
