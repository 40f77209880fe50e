// libFuzzer target: any bytes a phone's photo or video file could start with, read as the photo view
// reads them: the EXIF capture date of a JPEG's head and the movie header of a video's moov box.
// Nothing may crash or read outside the input; a date is a plausible one or none. Run by scripts/fuzz.
#include "files/media_headers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int64_t seconds = ExifCaptureSeconds(data, size);
    if (seconds != 0 && (seconds < 0 || seconds > 7258118400)) // 1970 .. 2200
        std::abort();
    int64_t ms = -1;
    if (MovieLengthFromMoov(std::string_view(reinterpret_cast<const char *>(data), size), ms) && ms < 0)
        std::abort();
    return 0;
}
