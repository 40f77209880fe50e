// The thumbnail disk cache and the making of thumbnails (see thumbnail_cache.h).
#include "files/thumbnail_cache.h"

#include "device/afc_connection.h"
#include "files/cache_files.h"
#include "files/movie_length.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// FNV-1a, 64 bits: a stable file name for a key.
uint64_t hashOf(const std::string &text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Pictures larger than this are not read for a thumbnail (a camera photo is a few megabytes).
constexpr uint64_t kLargestPicture = 64u * 1024 * 1024;

} // namespace

std::string ThumbnailCacheFolder() { return CacheFolder("thumbnails"); }

ThumbnailCache::ThumbnailCache(const std::string &folder, const std::string &udid)
    : folder_(folder + "/" + SafeCacheName(udid))
{
    std::error_code ec;
    fs::create_directories(folder_, ec);
}

std::string ThumbnailCache::pathOf(const CameraItem &item) const
{
    char name[40];
    std::snprintf(name, sizeof name, "%016llx.jpg",
                  static_cast<unsigned long long>(hashOf(item.devicePath() + "|" + std::to_string(item.file.size) + "|" +
                                                         std::to_string(item.file.modifiedNs))));
    return folder_ + "/" + name;
}

bool ThumbnailCache::load(const CameraItem &item, platform::image::Picture &picture) const
{
    std::string bytes;
    return ReadCacheFile(pathOf(item), bytes) && platform::image::DecodePicture(bytes, picture);
}

void ThumbnailCache::store(const CameraItem &item, const platform::image::Picture &picture) const
{
    std::string bytes;
    if (!platform::image::EncodeJpeg(picture, 85, bytes))
        return;
    WriteCacheFile(pathOf(item), bytes);
}

bool MakeItemThumbnail(AfcConnection &afc, const CameraItem &item, int edge, platform::image::Picture &picture)
{
    if (item.kind == MediaKind::Mov || item.kind == MediaKind::Mp4) {
        // No video decoder is used: a tile with the video's length stands for it.
        picture = platform::image::VideoTile(edge, MovieLengthMs(afc, item.devicePath(), item.file.size));
        return true;
    }
    if (item.file.size == 0 || item.file.size > kLargestPicture)
        return false;
    uint64_t file = 0;
    if (afc.openFile(item.devicePath(), AfcOpenMode::Read, file) != 0)
        return false;
    std::string bytes(item.file.size, '\0');
    uint64_t got = 0;
    const int32_t r = afc.read(file, bytes.data(), bytes.size(), got);
    afc.closeFile(file);
    if (r != 0)
        return false;
    bytes.resize(got);
    return platform::image::MakeThumbnail(bytes, edge, picture);
}
