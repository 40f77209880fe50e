// Video length from the movie header (see movie_length.h). Box layout (ISO/IEC 14496-12): a 32-bit
// big-endian size and a 4-byte type; size 1 means a 64-bit size follows, size 0 "to the end".
// mvhd version 0: flags, 32-bit created/modified, 32-bit timescale, 32-bit duration; version 1 the
// same with 64-bit times and duration.
#include "files/movie_length.h"

#include "device/afc_connection.h"

#include <string>

namespace {

uint64_t be(std::string_view b, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

} // namespace

bool MovieLengthFromMoov(std::string_view moov, int64_t &milliseconds)
{
    size_t at = 0;
    while (at + 8 <= moov.size()) {
        uint64_t size = be(moov, at, 4);
        size_t header = 8;
        if (size == 1) {
            if (at + 16 > moov.size())
                return false;
            size = be(moov, at + 8, 8);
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
                scale = be(box, 12, 4);
                duration = be(box, 16, 4);
            } else if (version == 1 && box.size() >= 32) {
                scale = be(box, 20, 4);
                duration = be(box, 24, 8);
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

int64_t MovieLengthMs(AfcConnection &afc, std::string_view path, uint64_t size)
{
    uint64_t file = 0;
    if (afc.openFile(std::string(path), AfcOpenMode::Read, file) != 0)
        return -1;
    int64_t result = -1;
    uint64_t at = 0;
    for (int boxes = 0; boxes < 64 && at + 8 <= size; ++boxes) {
        char head[16];
        uint64_t got = 0;
        if (afc.seek(file, static_cast<int64_t>(at)) != 0 || afc.read(file, head, sizeof head, got) != 0 || got < 8)
            break;
        const std::string_view h(head, got);
        uint64_t boxSize = be(h, 0, 4);
        uint64_t header = 8;
        if (boxSize == 1 && got >= 16) {
            boxSize = be(h, 8, 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        if (boxSize < header || boxSize > size - at)
            break;
        if (h.substr(4, 4) == "moov") {
            // The movie box of a camera video is small (tens of kilobytes); a huge one is not read.
            const uint64_t want = boxSize - header;
            if (want > 16u * 1024 * 1024)
                break;
            std::string moov(want, '\0');
            if (afc.seek(file, static_cast<int64_t>(at + header)) == 0 && afc.read(file, moov.data(), want, got) == 0) {
                moov.resize(got);
                int64_t ms = 0;
                if (MovieLengthFromMoov(moov, ms))
                    result = ms;
            }
            break;
        }
        at += boxSize;
    }
    afc.closeFile(file);
    return result;
}
