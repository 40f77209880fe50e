// The files a virtual device serves over AFC: its media area (com.apple.afc) and the folders of
// its apps (house_arrest). Each is a real folder on this computer, so what a client writes can be
// read back, with the phone's rules on top: folders the phone refuses to list, a free-space
// budget that writes use up, and links shown as links.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vi {

// The profile's "media" member. tree: a folder (relative to the profile's folder) copied for each
// plug, so writes never reach the profile; inPlace: serve that folder itself (benchmarks generate
// one of their own); denied: AFC paths answered "permission denied" (listing them and everything
// inside); freeBytes / totalBytes: the space GetDeviceInfo reports, and the budget writes use up.
struct MediaProfile {
    std::string tree; // absolute; empty: an empty media area with the usual top folders
    bool inPlace = false;
    std::vector<std::string> denied;
    uint64_t freeBytes = 22145724416ull;
    uint64_t totalBytes = 63978983424ull;
    // File times (seconds since 1970) by AFC path, set after the copy: a checkout keeps none.
    std::map<std::string, int64_t> times;
};

// The profile's "appFolders" member: per bundle id, whether the app shares its documents
// (UIFileSharingEnabled) and the folder holding its Documents (copied like the media tree).
struct AppFolderProfile {
    bool sharesDocuments = true;
    std::string documents; // absolute; empty: an empty Documents folder
};

// An AFC path as the served tree knows it: "/" separated, no leading "/", "." gone and ".." stopping
// at the top (a path never leaves the tree).
std::string normalisedAfcPath(const std::string &afcPath);

bool loadMediaProfile(const nlohmann::json &member, const std::string &profileDir, MediaProfile &into,
                      std::string &error);
bool loadAppFolders(const nlohmann::json &member, const std::string &profileDir,
                    std::map<std::string, AppFolderProfile> &into, std::string &error);

// One served folder tree. Shared by every AFC connection to it.
class MediaArea {
public:
    // Copies (or, inPlace, adopts) the tree; nullptr with a reason when the copy fails.
    static std::shared_ptr<MediaArea> make(const MediaProfile &profile, std::string &error);
    // An app's container as house_arrest serves it: a Documents folder holding a copy of the
    // profile's documents.
    static std::shared_ptr<MediaArea> makeAppContainer(const AppFolderProfile &app, std::string &error);
    ~MediaArea();
    MediaArea(const MediaArea &) = delete;
    MediaArea &operator=(const MediaArea &) = delete;

    const std::string &root() const { return root_; }
    // True when the AFC path (normalised, "/" separated, no leading "/") is a refused folder or lies
    // inside one; refusedItself is set when it is the folder itself (its own info is still given).
    bool denied(const std::string &path, bool *refusedItself = nullptr) const;
    uint64_t totalBytes() const { return totalBytes_; }
    uint64_t freeBytes() const { return freeBytes_.load(); }
    // Takes growth bytes from the budget; false (nothing taken) when there is not that much left.
    bool reserve(uint64_t growth);
    void release(uint64_t bytes);

private:
    MediaArea() = default;
    std::string root_;
    bool owned_ = false;
    std::vector<std::string> denied_;
    uint64_t totalBytes_ = 0;
    std::atomic<uint64_t> freeBytes_{0};
};

} // namespace vi
