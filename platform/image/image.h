// Pictures for the photo view and the export: decoding JPEG, PNG and HEIC (libheif) into RGBA
// thumbnails, the thumbnail disk cache's JPEG files, and HEIC written out as JPEG. Any thread: it
// uses Qt's image classes only, never widgets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::image {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, rows top to bottom
};

// Decodes the picture in bytes (JPEG, PNG or HEIC; for HEIC the file's own thumbnail when it has one)
// and scales it to fit edge x edge, turned as its EXIF orientation says. False for anything else or
// a damaged file.
bool MakeThumbnail(std::string_view bytes, int edge, Picture &out);

// JPEG bytes of picture, and back; false when it cannot be done.
bool EncodeJpeg(const Picture &picture, int quality, std::string &bytes);
bool DecodePicture(std::string_view bytes, Picture &out);

// Reads the HEIC file at heicPath and writes its main picture as a JPEG file at jpegPath (synced).
bool ConvertHeicToJpeg(const std::string &heicPath, const std::string &jpegPath, int quality = 92);

// A small picture standing for a video: dark tile with a play mark and the length ("0:12").
Picture VideoTile(int edge, int64_t lengthMs);

} // namespace platform::image
