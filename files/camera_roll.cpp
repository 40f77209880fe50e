// Reading and grouping the camera roll (see camera_roll.h).
#include "files/camera_roll.h"
#include "files/media_headers.h"
#include "files/movie_length.h"

#include "device/afc_connection.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

namespace {

std::string extensionOf(const std::string &name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : platform::text::asciiUpper(name.substr(dot + 1));
}

std::string baseOf(const std::string &name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool isImage(MediaKind k) { return k == MediaKind::Jpeg || k == MediaKind::Heic || k == MediaKind::Png; }

// The phone's file time as wall time in this computer's zone (what the user saw on the phone).
int64_t localSeconds(int64_t ns)
{
    const time_t t = static_cast<time_t>(ns / 1000000000);
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<int64_t>(t) + local.tm_gmtoff;
}

} // namespace

MediaKind MediaKindOfName(const std::string &name)
{
    const std::string ext = extensionOf(name);
    if (ext == "JPG" || ext == "JPEG")
        return MediaKind::Jpeg;
    if (ext == "HEIC" || ext == "HEIF")
        return MediaKind::Heic;
    if (ext == "PNG")
        return MediaKind::Png;
    if (ext == "MOV")
        return MediaKind::Mov;
    if (ext == "MP4" || ext == "M4V")
        return MediaKind::Mp4;
    return MediaKind::Other;
}

std::vector<CameraItem> MakeCameraItems(const std::vector<CameraFile> &files)
{
    // Images by folder and base name, to find the MOV of a Live Photo.
    std::map<std::pair<std::string, std::string>, size_t> imageOf;
    std::vector<CameraItem> items;
    for (const CameraFile &f : files) {
        const MediaKind kind = MediaKindOfName(f.name);
        if (!isImage(kind))
            continue;
        CameraItem item;
        item.file = f;
        item.kind = kind;
        item.capturedSeconds = localSeconds(f.modifiedNs);
        imageOf.emplace(std::make_pair(f.folder, platform::text::asciiUpper(baseOf(f.name))), items.size());
        items.push_back(item);
    }
    for (const CameraFile &f : files) {
        const MediaKind kind = MediaKindOfName(f.name);
        if (kind != MediaKind::Mov && kind != MediaKind::Mp4)
            continue;
        auto paired = imageOf.find({f.folder, platform::text::asciiUpper(baseOf(f.name))});
        if (kind == MediaKind::Mov && paired != imageOf.end() && !items[paired->second].livePhoto) {
            items[paired->second].livePhoto = true;
            items[paired->second].video = f;
            continue;
        }
        CameraItem item;
        item.file = f;
        item.kind = kind;
        item.capturedSeconds = localSeconds(f.modifiedNs);
        items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), [](const CameraItem &a, const CameraItem &b) {
        if (a.capturedSeconds != b.capturedSeconds)
            return a.capturedSeconds > b.capturedSeconds;
        if (a.file.folder != b.file.folder)
            return a.file.folder > b.file.folder;
        return a.file.name > b.file.name;
    });
    return items;
}

std::vector<MonthGroup> GroupByMonth(const std::vector<CameraItem> &items)
{
    std::vector<MonthGroup> groups;
    std::map<int, size_t> byMonth;
    for (size_t i = 0; i < items.size(); ++i) {
        const time_t t = static_cast<time_t>(items[i].capturedSeconds);
        std::tm tm{};
        gmtime_r(&t, &tm);
        const int key = (tm.tm_year + 1900) * 12 + tm.tm_mon;
        auto it = byMonth.find(key);
        if (it == byMonth.end()) {
            it = byMonth.emplace(key, groups.size()).first;
            groups.push_back({tm.tm_year + 1900, tm.tm_mon + 1, {}, 0});
        }
        groups[it->second].items.push_back(i);
        groups[it->second].bytes += items[i].totalSize();
    }
    std::sort(groups.begin(), groups.end(), [](const MonthGroup &a, const MonthGroup &b) {
        return a.year != b.year ? a.year > b.year : a.month > b.month;
    });
    for (MonthGroup &g : groups)
        std::stable_sort(g.items.begin(), g.items.end(), [&](size_t a, size_t b) {
            return items[a].capturedSeconds > items[b].capturedSeconds;
        });
    return groups;
}

int64_t CaptureSecondsOnPhone(AfcConnection &afc, const CameraItem &item)
{
    if (item.kind == MediaKind::Mov || item.kind == MediaKind::Mp4) {
        MovieHeader header;
        if (!ReadMovieHeader(afc, item.devicePath(), item.file.size, header) || header.createdUtcSeconds == 0)
            return 0;
        return localSeconds(header.createdUtcSeconds * 1000000000);
    }
    if (item.kind != MediaKind::Jpeg && item.kind != MediaKind::Heic)
        return 0;
    uint64_t file = 0;
    if (afc.openFile(item.devicePath(), AfcOpenMode::Read, file) != 0)
        return 0;
    int64_t seconds = 0;
    if (item.kind == MediaKind::Jpeg) {
        // The EXIF date of a JPEG sits in its first kilobytes.
        std::string head(std::min<uint64_t>(64 * 1024, item.file.size), '\0');
        uint64_t got = 0;
        if (afc.read(file, head.data(), head.size(), got) == 0)
            seconds = ExifCaptureSeconds(head.data(), got);
    } else {
        // A HEIC's sits where its meta box says: a few small reads.
        seconds = HeifCaptureSeconds(item.file.size, [&](uint64_t at, size_t size, std::string &out) {
            out.assign(size, '\0');
            uint64_t got = 0;
            if (afc.seek(file, static_cast<int64_t>(at)) != 0 || afc.read(file, out.data(), size, got) != 0)
                return false;
            out.resize(got);
            return true;
        });
    }
    afc.closeFile(file);
    return seconds;
}

int32_t ReadCameraRoll(AfcConnection &afc, std::vector<CameraItem> &items, const std::atomic<bool> &cancel)
{
    items.clear();
    std::vector<std::string> folders;
    if (const int32_t r = afc.list("/DCIM", folders); r != 0)
        return r == kAfcNotFound ? 0 : r; // a phone that never took a picture has no /DCIM
    std::sort(folders.begin(), folders.end());
    std::vector<CameraFile> files;
    for (const std::string &folder : folders) {
        if (cancel)
            break;
        std::vector<std::string> names;
        const int32_t listed = afc.list("/DCIM/" + folder, names);
        if (listed == kAfcPermissionDenied || listed == kAfcNotFound || listed == kAfcIsDirectory)
            continue; // a refused or vanished folder, or a file beside the folders
        if (listed != 0)
            return listed;
        for (const std::string &name : names) {
            if (cancel)
                break;
            if (MediaKindOfName(name) == MediaKind::Other)
                continue;
            AfcEntryInfo info;
            const int32_t stated = afc.info("/DCIM/" + folder + "/" + name, info);
            if (stated != 0 || info.type != AfcEntryType::File)
                continue;
            files.push_back({folder, name, info.size, info.modifiedNs});
        }
    }
    items = MakeCameraItems(files);
    for (CameraItem &item : items) {
        if (cancel)
            break;
        if (const int64_t captured = CaptureSecondsOnPhone(afc, item); captured != 0)
            item.capturedSeconds = captured;
    }
    std::stable_sort(items.begin(), items.end(), [](const CameraItem &a, const CameraItem &b) {
        return a.capturedSeconds > b.capturedSeconds;
    });
    return 0;
}
