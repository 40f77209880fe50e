// PNG decoding of the embedded pictures (whole, into RGBA or into 0xAARRGGBB pixels the caller holds,
// and the size from the header alone), and refusal of anything that is not a whole PNG picture.
#include "platform/ui/png_image.h"
#include "resources/pictures.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using platform::ui::decodePng;
using platform::ui::decodePngInto;
using platform::ui::PngPixels;
using platform::ui::readPngSize;
using platform::ui::RgbaImage;

TEST(PngImage, DecodesTheProgramsPictures)
{
    const struct {
        resources::Picture picture;
        int width;
        int height;
    } cases[] = {
        {resources::Picture::CloseIcon, 48, 48},     {resources::Picture::DeviceIcon, 1024, 1024},
        {resources::Picture::HomeIcon, 1000, 1000},  {resources::Picture::SoftwareIcon, 1024, 1024},
        {resources::Picture::PersonalIcon, 1024, 1024}, {resources::Picture::ProductLogo, 360, 180},
    };
    for (const auto &c : cases) {
        RgbaImage image;
        ASSERT_TRUE(decodePng(resources::picture(c.picture), image));
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.pixels.size(), static_cast<size_t>(c.width) * c.height * 4);

        int width = 0;
        int height = 0;
        ASSERT_TRUE(readPngSize(resources::picture(c.picture), width, height));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);

        // The same pixels as 0xAARRGGBB values, in rows wider than the picture.
        const int stride = c.width * 4 + 16;
        std::vector<uint32_t> argb(static_cast<size_t>(stride / 4) * c.height, 0xDEADBEEF);
        ASSERT_TRUE(decodePngInto(resources::picture(c.picture), c.width, c.height, argb.data(), stride, PngPixels::Argb32));
        size_t differing = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const uint8_t *rgba = &image.pixels[(static_cast<size_t>(y) * c.width + x) * 4];
                const uint32_t expected = uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
                differing += argb[static_cast<size_t>(y) * (stride / 4) + x] != expected;
            }
        EXPECT_EQ(differing, 0u) << c.width << "x" << c.height;
        EXPECT_EQ(argb[static_cast<size_t>(stride / 4) - 1], 0xDEADBEEF) << "nothing written past a row";
        std::vector<uint8_t> rgba(image.pixels.size());
        ASSERT_TRUE(decodePngInto(resources::picture(c.picture), c.width, c.height, rgba.data(), c.width * 4,
                                  PngPixels::Rgba8888));
        EXPECT_TRUE(rgba == image.pixels);
        // Another size or too narrow rows are refused.
        EXPECT_FALSE(decodePngInto(resources::picture(c.picture), c.width + 1, c.height, argb.data(), stride, PngPixels::Argb32));
        EXPECT_FALSE(decodePngInto(resources::picture(c.picture), c.width, c.height, argb.data(), c.width * 4 - 4,
                                   PngPixels::Rgba8888));
    }
}

TEST(PngImage, RefusesBrokenInput)
{
    const auto close = resources::picture(resources::Picture::CloseIcon);
    const std::vector<uint8_t> whole(close.begin(), close.end());
    std::vector<uint8_t> badCrc = whole;
    badCrc[40] ^= 0xFF;
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0x89, 'P', 'N', 'G'},
        std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)),
        badCrc,
        std::vector<uint8_t>(4096, 0xAB),
    };
    for (const auto &input : inputs) {
        RgbaImage image;
        image.width = 7;
        EXPECT_FALSE(decodePng(input, image)) << input.size();
        EXPECT_EQ(image.width, 7) << "untouched on failure";
        std::vector<uint32_t> argb(48 * 48);
        EXPECT_FALSE(decodePngInto(input, 48, 48, argb.data(), 48 * 4, PngPixels::Argb32)) << input.size();
    }
    // The header alone tells a PNG picture's size; damage after it shows only in a decode.
    int width = 0;
    int height = 0;
    for (const auto &input : {inputs[0], inputs[1], inputs[4]})
        EXPECT_FALSE(readPngSize(input, width, height)) << input.size();
    std::vector<uint8_t> badData = whole;
    const std::string_view bytes(reinterpret_cast<const char *>(whole.data()), whole.size());
    badData[bytes.find("IDAT") + 24] ^= 0xFF;
    EXPECT_TRUE(readPngSize(badData, width, height));
    EXPECT_EQ(width, 48);
    RgbaImage image;
    EXPECT_FALSE(decodePng(badData, image));
}

} // namespace
