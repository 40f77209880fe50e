// The program's cache on disk (thumbnails, app icons): where it lives, names safe for a folder, and
// whole-file reads and writes that never leave half a file under a final name.
#pragma once

#include <string>

// ~/.cache/KelmTools/<kind> ($XDG_CACHE_HOME/KelmTools/<kind> when set).
std::string CacheFolder(const std::string &kind);
// Letters, digits, '-' and '.' kept, anything else '_' (never empty, never "." or "..").
std::string SafeCacheName(const std::string &name);
bool ReadCacheFile(const std::string &path, std::string &bytes);
// Written under a temporary name and renamed.
void WriteCacheFile(const std::string &path, const std::string &bytes);
