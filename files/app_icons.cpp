// App icons fetched and kept (see app_icons.h).
#include "files/app_icons.h"
#include "files/cache_files.h"

#include <filesystem>

std::string AppIconCacheFolder() { return CacheFolder("icons"); }

AppIconCache::AppIconCache(const std::string &folder, const std::string &udid)
    : folder_(folder + "/" + SafeCacheName(udid))
{
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
}

std::string AppIconCache::pathOf(const std::string &bundleId) const
{
    return folder_ + "/" + SafeCacheName(bundleId) + ".png";
}

bool AppIconCache::load(const std::string &bundleId, std::string &png) const
{
    return ReadCacheFile(pathOf(bundleId), png) && !png.empty();
}

void AppIconCache::store(const std::string &bundleId, const std::string &png) const
{
    WriteCacheFile(pathOf(bundleId), png);
}

void LoadAppIcons(uint32_t device, const std::vector<std::string> &bundleIds, const AppIconCache &cache,
                  const AppIconSource &source, const std::atomic<bool> &stop,
                  const std::function<void(size_t index, const std::string &png)> &show)
{
    // The kept ones first, all at once, then the phone's one by one.
    std::vector<std::string> kept(bundleIds.size());
    for (size_t i = 0; i < bundleIds.size() && !stop; ++i)
        if (cache.load(bundleIds[i], kept[i]))
            show(i, kept[i]);
    for (size_t i = 0; i < bundleIds.size() && !stop; ++i) {
        std::string png;
        if (source(device, bundleIds[i], png) != 0 || png.empty() || png == kept[i])
            continue;
        cache.store(bundleIds[i], png);
        show(i, png);
    }
}
