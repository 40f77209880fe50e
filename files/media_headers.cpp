// Reading what a phone's picture and video files say about themselves (see media_headers.h).
#include "files/media_headers.h"

#include "platform/dynlib/system_library.h"
#include "platform/image/heif_library.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// libexif is opened when the first picture's date is read, not with the program: its tag tables,
// relocated at load, dirty some 90 KB of its 230 KB resident at every start, for a window most starts
// never open. Without it, no picture has an EXIF date.
#define KELM_EXIF_FUNCTIONS(X) \
    X(, exif_data_new_from_data) \
    X(, exif_content_get_entry) \
    X(, exif_data_unref)
struct Exif {
    KELM_EXIF_FUNCTIONS(KELM_DYNLIB_MEMBER)
    bool loaded = false;
};

// Any thread; opened once.
const Exif &exif()
{
    static const Exif functions = platform::dynlib::bindTable<Exif>(
        KELM_LIBEXIF_SONAME, [](platform::dynlib::SystemLibrary &library, Exif &table) { KELM_EXIF_FUNCTIONS(KELM_DYNLIB_BIND) });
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

namespace {

// The file libheif reads. The boxes up to the end of meta are read at once and kept. libheif walks
// the file's top-level boxes before it reads any item: the first read after meta (the header of the
// next box) fails, which ends the walk, so the pictures after it (the mdat, megabytes, which the
// walk would read whole to step over them) are neither read from the phone nor held in memory.
// Item data it asks for afterwards (the EXIF block, the first bytes of the picture) is read from the
// file; what cannot be read reads as zeros, since libheif stops the program on a failed item read.
struct HeifSource {
    uint64_t size = 0;
    const ReadAt *readAt = nullptr;
    std::string head;
    bool walkEnded = false;
    uint64_t position = 0;
};

int64_t heifPosition(void *source) { return static_cast<int64_t>(static_cast<HeifSource *>(source)->position); }

int heifRead(void *data, size_t size, void *source)
{
    HeifSource &s = *static_cast<HeifSource *>(source);
    if (size == 0)
        return 0;
    if (size <= s.head.size() && s.position <= s.head.size() - size) {
        std::memcpy(data, s.head.data() + s.position, size);
    } else if (!s.walkEnded && s.position == s.head.size()) {
        s.walkEnded = true;
        return -1;
    } else {
        std::string got;
        if (size > 1024 * 1024 || s.position > s.size || !(*s.readAt)(s.position, size, got))
            got.clear();
        got.resize(size, '\0');
        std::memcpy(data, got.data(), size);
    }
    s.position += size;
    return 0;
}

int heifSeek(int64_t position, void *source)
{
    // Never fails, for the same reason as reads: a place outside the file reads as zeros.
    HeifSource &s = *static_cast<HeifSource *>(source);
    s.position = position < 0 ? s.size : static_cast<uint64_t>(position);
    return 0;
}

heif_reader_grow_status heifWait(int64_t target, void *source)
{
    return target < 0 || static_cast<uint64_t>(target) > static_cast<HeifSource *>(source)->size
               ? heif_reader_grow_status_size_beyond_eof
               : heif_reader_grow_status_size_reached;
}

// The end of the top-level meta box, walking the boxes from the start; 0 when there is none
// within the first boxes or it is implausibly large.
uint64_t metaEnd(uint64_t fileSize, const ReadAt &readAt)
{
    uint64_t at = 0;
    for (int boxes = 0; boxes < 16 && at + 8 <= fileSize; ++boxes) {
        std::string h;
        if (!readAt(at, 16, h) || h.size() < 8)
            return 0;
        uint64_t size = BigEndian(h, 0, 4);
        uint64_t header = 8;
        if (size == 1 && h.size() >= 16) {
            size = BigEndian(h, 8, 8);
            header = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (size < header || size > fileSize - at)
            return 0;
        if (h.compare(4, 4, "meta") == 0)
            return size > 4 * 1024 * 1024 ? 0 : at + size;
        at += size;
    }
    return 0;
}

// EXIF as a HEIC keeps it: a 4-byte big-endian offset to the TIFF header, then the block.
int64_t heifExifSeconds(const std::vector<unsigned char> &block)
{
    if (block.size() < 4)
        return 0;
    const uint64_t skip = 4 + BigEndian(std::string_view(reinterpret_cast<const char *>(block.data()), 4), 0, 4);
    if (skip >= block.size())
        return 0;
    std::string exif(reinterpret_cast<const char *>(block.data()) + skip, block.size() - skip);
    if (exif.compare(0, 6, std::string("Exif\0\0", 6)) != 0)
        exif.insert(0, std::string("Exif\0\0", 6));
    return ExifCaptureSeconds(exif.data(), exif.size());
}

} // namespace

int64_t HeifCaptureSeconds(uint64_t fileSize, const ReadAt &readAt)
{
    HeifSource source;
    source.size = fileSize;
    source.readAt = &readAt;
    // Without libheif a HEIC has no date here (its file time counts).
    const platform::image::HeifLibrary &lib = platform::image::Heif();
    if (!lib.loaded)
        return 0;
    const uint64_t end = metaEnd(fileSize, readAt);
    if (end == 0 || !readAt(0, static_cast<size_t>(end), source.head) || source.head.size() != end)
        return 0;
    heif_reader reader{};
    reader.reader_api_version = 1;
    reader.get_position = heifPosition;
    reader.read = heifRead;
    reader.seek = heifSeek;
    reader.wait_for_file_size = heifWait;
    heif_context *context = lib.heif_context_alloc();
    if (context == nullptr)
        return 0;
    int64_t seconds = 0;
    heif_image_handle *primary = nullptr;
    if (lib.heif_context_read_from_reader(context, &reader, &source, nullptr).code == heif_error_Ok &&
        lib.heif_context_get_primary_image_handle(context, &primary).code == heif_error_Ok) {
        heif_item_id ids[4];
        const int blocks = lib.heif_image_handle_get_list_of_metadata_block_IDs(primary, "Exif", ids, 4);
        for (int i = 0; i < blocks && seconds == 0; ++i) {
            const size_t size = lib.heif_image_handle_get_metadata_size(primary, ids[i]);
            if (size == 0 || size > 1024 * 1024)
                continue;
            std::vector<unsigned char> block(size);
            if (lib.heif_image_handle_get_metadata(primary, ids[i], block.data()).code == heif_error_Ok)
                seconds = heifExifSeconds(block);
        }
    }
    if (primary != nullptr)
        lib.heif_image_handle_release(primary);
    lib.heif_context_free(context);
    return seconds;
}

int64_t HeifCaptureSeconds(const void *bytes, size_t size)
{
    if (bytes == nullptr)
        return 0;
    const std::string_view file(static_cast<const char *>(bytes), size);
    return HeifCaptureSeconds(size, [&](uint64_t at, size_t n, std::string &out) {
        if (at > file.size())
            return false;
        out.assign(file.substr(at, n));
        return true;
    });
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
    MovieHeader header;
    if (!MovieHeaderFromMoov(moov, header))
        return false;
    milliseconds = header.milliseconds;
    return true;
}

bool MovieHeaderFromMoov(std::string_view moov, MovieHeader &movie)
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
            uint64_t created = 0, scale = 0, duration = 0;
            if (version == 0 && box.size() >= 20) {
                created = BigEndian(box, 4, 4);
                scale = BigEndian(box, 12, 4);
                duration = BigEndian(box, 16, 4);
            } else if (version == 1 && box.size() >= 32) {
                created = BigEndian(box, 4, 8);
                scale = BigEndian(box, 20, 4);
                duration = BigEndian(box, 24, 8);
            } else {
                return false;
            }
            if (scale == 0 || duration / scale > 100ull * 24 * 3600)
                return false;
            movie.milliseconds = static_cast<int64_t>(duration * 1000 / scale);
            // 1904-01-01 to 1970-01-01 is 2,082,844,800 s; a time before 1970 or after 2200 is none.
            constexpr uint64_t k1904To1970 = 2082844800, k2200 = 7258118400;
            movie.createdUtcSeconds =
                created > k1904To1970 && created - k1904To1970 < k2200 ? static_cast<int64_t>(created - k1904To1970) : 0;
            return true;
        }
        at += size;
    }
    return false;
}

