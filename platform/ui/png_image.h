// PNG decoding with libpng into 8-bit RGBA pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::ui {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // width * height * 4 bytes, rows top to bottom, R G B A
};

// Decodes a whole PNG file held in memory. False (image untouched) for anything that is not a valid
// PNG picture or is larger than 16384 pixels on a side.
bool decodePng(std::span<const uint8_t> png, RgbaImage &image);

// Reads only the signature and header of a PNG file: its size, without decoding a pixel. False for
// what decodePng refuses by its header (not a PNG, a side of 0 or above 16384); damaged picture data
// after a good header is found only by decoding.
bool readPngSize(std::span<const uint8_t> png, int &width, int &height);

// How decodePngInto lays out a pixel: R G B A bytes (Qt's RGBA8888), or one 32-bit 0xAARRGGBB value
// (Qt's ARGB32). Neither is premultiplied.
enum class PngPixels { Rgba8888, Argb32 };

// Decodes a whole PNG file into memory the caller holds: `width` x `height` as readPngSize gave them,
// 4 bytes a pixel laid out as `layout` says, rows `stride` bytes apart. False for anything decodePng
// refuses or another size; the pixels are then unspecified.
bool decodePngInto(std::span<const uint8_t> png, int width, int height, void *pixels, std::ptrdiff_t stride,
                   PngPixels layout);

} // namespace platform::ui
