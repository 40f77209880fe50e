// Picture boxes, which decode their PNG only when first painted (or made ready before): what they
// show is what a full-size decode scaled smoothly into the box shows (the program's pictures at the
// sizes its windows show them), and picture data that turns out damaged shows nothing.
#include "platform/ui/picture_box.h"
#include "platform/ui/png_image.h"
#include "platform/ui/window.h"
#include "resources/pictures.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

namespace ui = platform::ui;

// In the format the widget paints in, so that a picture drawn over it blends the same way.
QImage grab(const ui::Control &control) { return control.widget()->grab().toImage(); }

// What the box shows when the picture is decoded whole and scaled as one RGBA image, drawn over the
// box's empty surface: how the box drew before it decoded lazily.
QImage fullDecodeDrawnOver(const QImage &emptyBox, std::span<const uint8_t> png)
{
    ui::RgbaImage decoded;
    EXPECT_TRUE(ui::decodePng(png, decoded));
    const QImage picture(decoded.pixels.data(), decoded.width, decoded.height, decoded.width * 4,
                         QImage::Format_RGBA8888);
    const QSize fitted = picture.size().scaled(emptyBox.size(), Qt::KeepAspectRatio);
    QImage expected = emptyBox;
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect((emptyBox.width() - fitted.width()) / 2, (emptyBox.height() - fitted.height()) / 2,
                            fitted.width(), fitted.height()),
                      picture.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter.end();
    return expected;
}

TEST(PictureBox, ShowsWhatAFullSizeDecodeScaledIntoTheBoxShows)
{
    const struct {
        resources::Picture picture;
        ui::Rect rect;
    } cases[] = {
        {resources::Picture::CloseIcon, {0, 0, 20, 20}},     // header close icon, 48x48 shrunk
        {resources::Picture::DeviceIcon, {0, 0, 35, 35}},    // header icons, 1024x1024 shrunk
        {resources::Picture::HomeIcon, {0, 0, 35, 35}},      // the RGB one, without alpha
        {resources::Picture::PersonalIcon, {0, 0, 50, 50}},  // the tester window's size
        {resources::Picture::ProductLogo, {0, 0, 90, 45}},   // header logo
        {resources::Picture::HelpRemove, {0, 0, 184, 88}},   // help window
        {resources::Picture::SoftwareIcon, {0, 0, 70, 30}},  // wider than the picture: centred
        {resources::Picture::CloseIcon, {0, 0, 96, 96}},     // enlarged
    };
    for (const auto &c : cases) {
        ui::Window window("PictureBoxTest", 200, 120, "", 0);
        ui::PictureBox box(window, "box", c.rect);
        box.setBackColour(0x00FF8800);
        const QImage empty = grab(box);
        ASSERT_TRUE(box.setPicture(resources::picture(c.picture)));
        EXPECT_TRUE(box.hasPicture());
        const QImage shown = grab(box);
        EXPECT_TRUE(shown == fullDecodeDrawnOver(empty, resources::picture(c.picture)))
            << static_cast<int>(c.picture) << " at " << c.rect.width << "x" << c.rect.height;
        EXPECT_TRUE(grab(box) == shown) << "the second paint shows the same";
        // Made ready before the first paint (as start-up does in its waits): the same again.
        ui::PictureBox prepared(window, "prepared", c.rect);
        prepared.setBackColour(0x00FF8800);
        ASSERT_TRUE(prepared.setPicture(resources::picture(c.picture)));
        prepared.prepare();
        EXPECT_TRUE(grab(prepared) == shown) << static_cast<int>(c.picture);
        box.clearPicture();
        EXPECT_FALSE(box.hasPicture());
        EXPECT_TRUE(grab(box) == empty);
    }
}

TEST(PictureBox, RefusesWhatIsNotAPngAndShowsNothingOfDamagedPictureData)
{
    const auto close = resources::picture(resources::Picture::CloseIcon);
    std::vector<uint8_t> damaged(close.begin(), close.end());
    // In the compressed picture data, after the header: found only by the decode.
    const std::string_view bytes(reinterpret_cast<const char *>(close.data()), close.size());
    damaged[bytes.find("IDAT") + 24] ^= 0xFF;
    ui::Window window("PictureBoxTest", 200, 120, "", 0);
    ui::PictureBox box(window, "box", {0, 0, 48, 48});
    const QImage empty = grab(box);

    EXPECT_FALSE(box.setPicture(std::vector<uint8_t>(4096, 0xAB)));
    EXPECT_FALSE(box.hasPicture());
    EXPECT_TRUE(box.setPicture(damaged));
    EXPECT_TRUE(box.hasPicture());
    EXPECT_TRUE(grab(box) == empty);
    // A good picture after it shows as usual.
    ASSERT_TRUE(box.setPicture(close));
    EXPECT_TRUE(grab(box) == fullDecodeDrawnOver(empty, close));
}

} // namespace
