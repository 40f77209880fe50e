// Video length from the movie header (see movie_length.h). Box layout (ISO/IEC 14496-12): a 32-bit
// big-endian size and a 4-byte type; size 1 means a 64-bit size follows, size 0 "to the end".
// mvhd version 0: flags, 32-bit created/modified, 32-bit timescale, 32-bit duration; version 1 the
// same with 64-bit times and duration.
#include "files/movie_length.h"
#include "files/media_headers.h"

#include "device/afc_connection.h"

#include <string>

int64_t MovieLengthMs(AfcConnection &afc, std::string_view path, uint64_t size)
{
    MovieHeader header;
    return ReadMovieHeader(afc, path, size, header) ? header.milliseconds : -1;
}

bool ReadMovieHeader(AfcConnection &afc, std::string_view path, uint64_t size, MovieHeader &movie)
{
    uint64_t file = 0;
    if (afc.openFile(std::string(path), AfcOpenMode::Read, file) != 0)
        return false;
    bool result = false;
    uint64_t at = 0;
    for (int boxes = 0; boxes < 64 && at + 8 <= size; ++boxes) {
        char head[16];
        uint64_t got = 0;
        if (afc.seek(file, static_cast<int64_t>(at)) != 0 || afc.read(file, head, sizeof head, got) != 0 || got < 8)
            break;
        const std::string_view h(head, got);
        uint64_t boxSize = BigEndian(h, 0, 4);
        uint64_t header = 8;
        if (boxSize == 1 && got >= 16) {
            boxSize = BigEndian(h, 8, 8);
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
                result = MovieHeaderFromMoov(moov, movie);
            }
            break;
        }
        at += boxSize;
    }
    afc.closeFile(file);
    return result;
}
