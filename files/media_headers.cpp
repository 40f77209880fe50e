// Reading what a phone's picture and video files say about themselves (see media_headers.h).
#include "files/media_headers.h"

#include "platform/dynlib/system_library.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// libexif is opened when the first picture's date is read, not with the program: its tag tables,
// relocated at load, dirty some 90 KB of its 230 KB resident at every start, for a window most starts
// never open. Without it, no picture has an EXIF date.
struct Exif {
#define KELM_EXIF_FUNCTION(name) decltype(&::name) name = nullptr;
    KELM_EXIF_FUNCTION(exif_data_new_from_data)
    KELM_EXIF_FUNCTION(exif_content_get_entry)
    KELM_EXIF_FUNCTION(exif_data_unref)
#undef KELM_EXIF_FUNCTION
    bool loaded = false;
};

// Any thread; opened once.
const Exif &exif()
{
    static const Exif functions = [] {
        Exif e;
        platform::dynlib::SystemLibrary library(KELM_LIBEXIF_SONAME);
        library.bind(e.exif_data_new_from_data, "exif_data_new_from_data");
        library.bind(e.exif_content_get_entry, "exif_content_get_entry");
        library.bind(e.exif_data_unref, "exif_data_unref");
        e.loaded = library.complete();
        return e;
    }();
    return functions;
}

// exif_data_get_entry of libexif's header, through the bound function: the entry in the first of the
// IFDs that holds the tag.
ExifEntry *entryOf(const Exif &lib, ExifData *data, ExifTag tag)
{
    for (const ExifIfd ifd : {EXIF_IFD_0, EXIF_IFD_1, EXIF_IFD_EXIF, EXIF_IFD_GPS, EXIF_IFD_INTEROPERABILITY})
        if (ExifEntry *entry = lib.exif_content_get_entry(data->ifd[ifd], tag))
            return entry;
    return nullptr;
}

// "YYYY:MM:DD HH:MM:SS" as seconds since 1970 of that wall time (no time zone applied).
int64_t exifDateSeconds(const char *text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text == nullptr || std::sscanf(text, "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
        return 0;
    if (y < 1970 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return 0;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(timegm(&tm));
}

} // namespace

int64_t ExifCaptureSeconds(const void *bytes, size_t size)
{
    if (bytes == nullptr || size < 4 || size > 16 * 1024 * 1024)
        return 0;
    const Exif &lib = exif();
    if (!lib.loaded)
        return 0;
    ExifData *data = lib.exif_data_new_from_data(static_cast<const unsigned char *>(bytes), static_cast<unsigned>(size));
    if (data == nullptr)
        return 0;
    int64_t seconds = 0;
    for (ExifTag tag : {EXIF_TAG_DATE_TIME_ORIGINAL, EXIF_TAG_DATE_TIME}) {
        ExifEntry *entry = entryOf(lib, data, tag);
        if (entry == nullptr || entry->format != EXIF_FORMAT_ASCII || entry->data == nullptr || entry->size < 19)
            continue;
        char text[32] = {};
        std::memcpy(text, entry->data, std::min<size_t>(entry->size, sizeof text - 1));
        seconds = exifDateSeconds(text);
        if (seconds != 0)
            break;
    }
    lib.exif_data_unref(data);
    return seconds;
}

uint64_t BigEndian(std::string_view b, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

bool MovieLengthFromMoov(std::string_view moov, int64_t &milliseconds)
{
    size_t at = 0;
    while (at + 8 <= moov.size()) {
        uint64_t size = BigEndian(moov, at, 4);
        size_t header = 8;
        if (size == 1) {
            if (at + 16 > moov.size())
                return false;
            size = BigEndian(moov, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = moov.size() - at;
        }
        if (size < header || size > moov.size() - at)
            return false;
        if (moov.substr(at + 4, 4) == "mvhd") {
            const std::string_view box = moov.substr(at + header, size - header);
            if (box.empty())
                return false;
            const int version = static_cast<unsigned char>(box[0]);
            uint64_t scale = 0, duration = 0;
            if (version == 0 && box.size() >= 20) {
                scale = BigEndian(box, 12, 4);
                duration = BigEndian(box, 16, 4);
            } else if (version == 1 && box.size() >= 32) {
                scale = BigEndian(box, 20, 4);
                duration = BigEndian(box, 24, 8);
            } else {
                return false;
            }
            if (scale == 0 || duration / scale > 100ull * 24 * 3600)
                return false;
            milliseconds = static_cast<int64_t>(duration * 1000 / scale);
            return true;
        }
        at += size;
    }
    return false;
}

