// Thumbnails of the camera roll: made from the phone's file (a picture decoded and scaled; a video
// as a tile with its length) and kept on disk, per device, under a name made from the file's path,
// size and time, so a photo changed on the phone gets a new one. Job thread.
#pragma once

#include "files/camera_roll.h"
#include "platform/image/image.h"

#include <string>

class AfcConnection;

// ~/.cache/KelmTools/thumbnails ($XDG_CACHE_HOME/KelmTools/thumbnails when set).
std::string ThumbnailCacheFolder();

class ThumbnailCache {
public:
    ThumbnailCache(const std::string &folder, const std::string &udid);
    bool load(const CameraItem &item, platform::image::Picture &picture) const;
    // Written under a temporary name and renamed, so a reader never sees half a file.
    void store(const CameraItem &item, const platform::image::Picture &picture) const;
    std::string pathOf(const CameraItem &item) const;

private:
    std::string folder_;
};

// Reads the item's file from the phone and makes its thumbnail (edge pixels square at most).
bool MakeItemThumbnail(AfcConnection &afc, const CameraItem &item, int edge, platform::image::Picture &picture);
