// PNG decoding through libpng's simplified reading interface.
#include "platform/ui/png_image.h"

#include <png.h>

#include <bit>

namespace platform::ui {

namespace {

constexpr png_uint_32 kMaxSide = 16384;

// Begins a read and checks the header; on true the decoder holds libpng state to finish or free.
bool beginRead(std::span<const uint8_t> png, png_image &decoder, png_uint_32 format = PNG_FORMAT_RGBA)
{
    if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0)
        return false;
    decoder = png_image{};
    decoder.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&decoder, png.data(), png.size()))
        return false;
    if (decoder.width == 0 || decoder.height == 0 || decoder.width > kMaxSide || decoder.height > kMaxSide) {
        png_image_free(&decoder);
        return false;
    }
    decoder.format = format;
    return true;
}

} // namespace

bool decodePng(std::span<const uint8_t> png, RgbaImage &image)
{
    png_image decoder;
    if (!beginRead(png, decoder))
        return false;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(decoder));
    if (!png_image_finish_read(&decoder, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&decoder);
        return false;
    }
    image.width = static_cast<int>(decoder.width);
    image.height = static_cast<int>(decoder.height);
    image.pixels = std::move(pixels);
    return true;
}

bool readPngSize(std::span<const uint8_t> png, int &width, int &height)
{
    png_image decoder;
    if (!beginRead(png, decoder))
        return false;
    width = static_cast<int>(decoder.width);
    height = static_cast<int>(decoder.height);
    png_image_free(&decoder);
    return true;
}

bool decodePngInto(std::span<const uint8_t> png, int width, int height, void *pixels, std::ptrdiff_t stride,
                   PngPixels layout)
{
    // 0xAARRGGBB in memory order: B G R A bytes on a little-endian machine.
    constexpr png_uint_32 argb32 = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    png_image decoder;
    if (!beginRead(png, decoder, layout == PngPixels::Argb32 ? argb32 : PNG_FORMAT_RGBA))
        return false;
    if (static_cast<int>(decoder.width) != width || static_cast<int>(decoder.height) != height ||
        stride < static_cast<std::ptrdiff_t>(PNG_IMAGE_ROW_STRIDE(decoder)) || stride % 4 != 0) {
        png_image_free(&decoder);
        return false;
    }
    // libpng counts the row stride in components (bytes here, 8 bits each).
    if (!png_image_finish_read(&decoder, nullptr, pixels, static_cast<png_int_32>(stride), nullptr)) {
        png_image_free(&decoder);
        return false;
    }
    return true;
}

} // namespace platform::ui
