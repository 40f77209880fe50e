// libFuzzer target: any bytes a phone's photo or video file could start with, read as the photo view
// reads them: the EXIF capture date of a JPEG's head or of a HEIC (through libheif, from memory and
// piece by piece as from the phone), and the movie header of a video's moov box. Nothing may crash or
// read outside the input; a date is a plausible one or none. Run by scripts/fuzz.
#include "files/media_headers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void checkDate(int64_t seconds)
{
    if (seconds != 0 && (seconds < 0 || seconds > 7258118400)) // 1970 .. 2200
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkDate(ExifCaptureSeconds(data, size));
    checkDate(HeifCaptureSeconds(data, size));
    // As from the phone: a file that claims more bytes than it gives, read in pieces.
    const std::string_view file(reinterpret_cast<const char *>(data), size);
    checkDate(HeifCaptureSeconds(size + 4096, [&](uint64_t at, size_t n, std::string &out) {
        if (at > file.size())
            return false;
        out.assign(file.substr(at, n));
        return true;
    }));
    MovieHeader header;
    if (MovieHeaderFromMoov(file, header) && (header.milliseconds < 0 || header.createdUtcSeconds < 0))
        std::abort();
    checkDate(header.createdUtcSeconds);
    int64_t ms = -1;
    if (MovieLengthFromMoov(file, ms) && ms < 0)
        std::abort();
    return 0;
}
