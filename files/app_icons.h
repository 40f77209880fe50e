// The icons of the apps in the 文件 tab's list: fetched from the phone (its home-screen icons) on a
// thread of their own and kept on disk per device, so the next opening shows them at once while
// they are fetched again (an updated app may have a new icon). Nothing here runs on the window
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ~/.cache/KelmTools/icons ($XDG_CACHE_HOME/KelmTools/icons when set).
std::string AppIconCacheFolder();

class AppIconCache {
public:
    AppIconCache(const std::string &folder, const std::string &udid);
    bool load(const std::string &bundleId, std::string &png) const;
    // Written under a temporary name and renamed, so a reader never sees half a file.
    void store(const std::string &bundleId, const std::string &png) const;
    std::string pathOf(const std::string &bundleId) const;

private:
    std::string folder_;
};

// Where icons come from: the phone's PNG for a bundle id, 0 or a result code.
using AppIconSource = std::function<int32_t(uint32_t device, const std::string &bundleId, std::string &png)>;

// For each app in order: the cached icon first (when there is one), then the phone's when it
// differs; show(index, png) gets each. Stops between apps once stop is set.
void LoadAppIcons(uint32_t device, const std::vector<std::string> &bundleIds, const AppIconCache &cache,
                  const AppIconSource &source, const std::atomic<bool> &stop,
                  const std::function<void(size_t index, const std::string &png)> &show);
