// What a phone's picture and video files say about themselves, read from their bytes: the EXIF
// capture date of a JPEG or a HEIC, and the length and creation time in a video's movie header.
// Pure, and safe on any bytes (tests/fuzz/media_headers_fuzz.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The EXIF DateTimeOriginal (else DateTime) of a JPEG's first bytes, as seconds since 1970 of the
// wall time written; 0 when there is none or it is not a date.
int64_t ExifCaptureSeconds(const void *bytes, size_t size);

// Reads size bytes of a file at offset at into out (fewer at its end); false when it cannot.
using ReadAt = std::function<bool(uint64_t at, size_t size, std::string &out)>;

// The EXIF DateTimeOriginal (else DateTime) of a HEIC's primary image, as ExifCaptureSeconds; 0
// when there is none. Only the file's boxes before its pictures (ftyp, meta) and the EXIF block
// itself are read, a few kilobytes however large the photo: the pictures are never asked for.
int64_t HeifCaptureSeconds(uint64_t fileSize, const ReadAt &readAt);
int64_t HeifCaptureSeconds(const void *bytes, size_t size);

// What a movie header (mvhd) tells: the length, and the creation time (QuickTime counts seconds
// since 1904 in UTC; 0 when the camera wrote none).
struct MovieHeader {
    int64_t milliseconds = -1;
    int64_t createdUtcSeconds = 0; // since 1970, 0 when unknown
};

// The mvhd read from the content of a moov box; false when it holds no sound mvhd.
bool MovieHeaderFromMoov(std::string_view moov, MovieHeader &header);
// Its length in milliseconds alone.
bool MovieLengthFromMoov(std::string_view moov, int64_t &milliseconds);

// The big-endian number of `bytes` bytes at `at` (the caller checked the length).
uint64_t BigEndian(std::string_view bytes, size_t at, int count);
