// What a phone's picture and video files say about themselves, read from their bytes: the EXIF
// capture date of a JPEG and the length in a video's movie header. Pure, and safe on any bytes
// (tests/fuzz/media_headers_fuzz.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The EXIF DateTimeOriginal (else DateTime) of a JPEG's first bytes, as seconds since 1970 of the
// wall time written; 0 when there is none or it is not a date.
int64_t ExifCaptureSeconds(const void *bytes, size_t size);

// The mvhd length in milliseconds, read from the content of a moov box; false when it holds no
// sound mvhd.
bool MovieLengthFromMoov(std::string_view moov, int64_t &milliseconds);

// The big-endian number of `bytes` bytes at `at` (the caller checked the length).
uint64_t BigEndian(std::string_view bytes, size_t at, int count);
