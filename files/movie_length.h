// The length and creation time of a QuickTime / MP4 video (MOV from the camera, MP4) from its movie
// header (mvhd), for the video tiles of the photo view and the month a video belongs to. The header is found by walking the file's top-level boxes,
// so only a few small reads are made however large the video (a 5 GB recording costs the same).
#pragma once

#include "files/media_headers.h"

#include <cstdint>
#include <string_view>

class AfcConnection;

// Walks the top-level boxes of the file at path (size bytes) to moov and reads its movie header;
// false when it cannot be told.
bool ReadMovieHeader(AfcConnection &afc, std::string_view path, uint64_t size, MovieHeader &movie);

// Walks the top-level boxes of the file at path (size bytes) to moov and reads its length; -1
// when it cannot be told.
int64_t MovieLengthMs(AfcConnection &afc, const std::string_view path, uint64_t size);
