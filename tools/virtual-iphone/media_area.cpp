// Served folder trees of the virtual device (see media_area.h): profile members, the per-plug copy,
// refused folders and the free-space budget.
#include "media_area.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vi {

std::string normalisedAfcPath(const std::string &afcPath)
{
    std::string out;
    size_t at = 0;
    while (at <= afcPath.size()) {
        size_t end = afcPath.find('/', at);
        if (end == std::string::npos)
            end = afcPath.size();
        const std::string part = afcPath.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            const size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        out += (out.empty() ? "" : "/") + part;
    }
    return out;
}

namespace {

std::string underProfile(const std::string &profileDir, const std::string &path)
{
    return fs::path(path).is_absolute() ? path : (fs::path(profileDir) / path).lexically_normal().string();
}

} // namespace

bool loadMediaProfile(const nlohmann::json &member, const std::string &profileDir, MediaProfile &into,
                      std::string &error)
{
    if (!member.is_object()) {
        error = "media must be an object";
        return false;
    }
    for (const auto &[key, v] : member.items()) {
        if (key == "tree" && v.is_string())
            into.tree = underProfile(profileDir, v.get<std::string>());
        else if (key == "inPlace" && v.is_boolean())
            into.inPlace = v.get<bool>();
        else if (key == "freeBytes" && v.is_number_unsigned())
            into.freeBytes = v.get<uint64_t>();
        else if (key == "totalBytes" && v.is_number_unsigned())
            into.totalBytes = v.get<uint64_t>();
        else if (key == "times" && v.is_object()) {
            for (const auto &[path, seconds] : v.items()) {
                if (!seconds.is_number_integer()) {
                    error = "media.times." + path + " must be seconds since 1970";
                    return false;
                }
                into.times[normalisedAfcPath(path)] = seconds.get<int64_t>();
            }
        } else if (key == "denied" && v.is_array()) {
            for (const auto &d : v) {
                if (!d.is_string()) {
                    error = "media.denied must hold paths";
                    return false;
                }
                into.denied.push_back(normalisedAfcPath(d.get<std::string>()));
            }
        } else {
            error = "media: unknown member or wrong kind: \"" + key + "\"";
            return false;
        }
    }
    if (!into.tree.empty() && !fs::is_directory(into.tree)) {
        error = "media.tree is not a folder: " + into.tree;
        return false;
    }
    return true;
}

bool loadAppFolders(const nlohmann::json &member, const std::string &profileDir,
                    std::map<std::string, AppFolderProfile> &into, std::string &error)
{
    if (!member.is_object()) {
        error = "appFolders must be an object of bundle id: {sharesDocuments, documents}";
        return false;
    }
    for (const auto &[bundleId, app] : member.items()) {
        AppFolderProfile folder;
        if (!app.is_object()) {
            error = "appFolders." + bundleId + " must be an object";
            return false;
        }
        for (const auto &[key, v] : app.items()) {
            if (key == "sharesDocuments" && v.is_boolean())
                folder.sharesDocuments = v.get<bool>();
            else if (key == "documents" && v.is_string())
                folder.documents = underProfile(profileDir, v.get<std::string>());
            else {
                error = "appFolders." + bundleId + ": unknown member or wrong kind: \"" + key + "\"";
                return false;
            }
        }
        into[bundleId] = folder;
    }
    return true;
}

std::shared_ptr<MediaArea> MediaArea::make(const MediaProfile &profile, std::string &error)
{
    std::shared_ptr<MediaArea> area(new MediaArea);
    area->denied_ = profile.denied;
    area->totalBytes_ = profile.totalBytes;
    area->freeBytes_ = profile.freeBytes;
    if (profile.inPlace && !profile.tree.empty()) {
        area->root_ = profile.tree;
        return area;
    }
    std::string pattern = (fs::temp_directory_path() / "virtual-iphone-media-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder for the media area";
        return nullptr;
    }
    area->root_ = pattern;
    area->owned_ = true;
    std::error_code ec;
    if (!profile.tree.empty())
        fs::copy(profile.tree, area->root_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        error = "cannot copy the media tree: " + ec.message();
        return nullptr;
    }
    // The folders every phone has, and the refused ones (a folder the profile names exists).
    for (const char *top : {"DCIM", "Downloads", "Books", "PublicStaging"})
        fs::create_directory(fs::path(area->root_) / top, ec);
    for (const std::string &d : area->denied_)
        fs::create_directories(fs::path(area->root_) / d, ec);
    for (const auto &[path, seconds] : profile.times) {
        const struct timespec t[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        ::utimensat(AT_FDCWD, (fs::path(area->root_) / path).c_str(), t, AT_SYMLINK_NOFOLLOW);
    }
    return area;
}

std::shared_ptr<MediaArea> MediaArea::makeAppContainer(const AppFolderProfile &app, std::string &error)
{
    MediaProfile container;
    std::shared_ptr<MediaArea> area(new MediaArea);
    area->totalBytes_ = container.totalBytes;
    area->freeBytes_ = container.freeBytes;
    std::string pattern = (fs::temp_directory_path() / "virtual-iphone-app-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a folder for an app container";
        return nullptr;
    }
    area->root_ = pattern;
    area->owned_ = true;
    std::error_code ec;
    const fs::path documents = fs::path(area->root_) / "Documents";
    fs::create_directory(documents, ec);
    if (!ec && !app.documents.empty())
        fs::copy(app.documents, documents, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        error = "cannot copy an app's documents: " + ec.message();
        return nullptr;
    }
    return area;
}

MediaArea::~MediaArea()
{
    if (owned_) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

bool MediaArea::denied(const std::string &path, bool *refusedItself) const
{
    const std::string p = normalisedAfcPath(path);
    if (refusedItself)
        *refusedItself = false;
    for (const std::string &d : denied_) {
        if (p == d) {
            if (refusedItself)
                *refusedItself = true;
            return true;
        }
        if (p.size() > d.size() && p.compare(0, d.size(), d) == 0 && (d.empty() || p[d.size()] == '/'))
            return true;
    }
    return false;
}

bool MediaArea::reserve(uint64_t growth)
{
    uint64_t free = freeBytes_.load();
    do {
        if (growth > free)
            return false;
    } while (!freeBytes_.compare_exchange_weak(free, free - growth));
    return true;
}

void MediaArea::release(uint64_t bytes)
{
    uint64_t free = freeBytes_.load();
    while (!freeBytes_.compare_exchange_weak(free, std::min(totalBytes_, free + bytes))) {
    }
}

} // namespace vi
