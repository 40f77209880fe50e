// The program's disk cache (see cache_files.h).
#include "files/cache_files.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string CacheFolder(const std::string &kind)
{
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    const char *home = std::getenv("HOME");
    const std::string base = xdg && *xdg ? xdg : std::string(home ? home : "/tmp") + "/.cache";
    return base + "/KelmTools/" + kind;
}

std::string SafeCacheName(const std::string &name)
{
    std::string out;
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '_';
    if (out.empty() || out == "." || out == "..")
        out = "_" + out;
    return out;
}

bool ReadCacheFile(const std::string &path, std::string &bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream read;
    read << in.rdbuf();
    bytes = read.str();
    return true;
}

void WriteCacheFile(const std::string &path, const std::string &bytes)
{
    const std::string part = path + ".part" + std::to_string(::getpid());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return;
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec)
        fs::remove(part, ec);
}
