// The phone's camera roll (/DCIM/100APPLE, 101APPLE, ...) as the 照片 tab shows it: one item per
// photo or video, a Live Photo (an image and a MOV of the same base name in the same folder) as one
// item, the capture date (a JPEG's or HEIC's EXIF date, a video's creation time in its movie header,
// else the phone's file time),
// grouped by month, newest first.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class AfcConnection;

enum class MediaKind { Jpeg, Heic, Png, Mov, Mp4, Other };

// One file of the camera roll as the phone lists it.
struct CameraFile {
    std::string folder; // "100APPLE"
    std::string name;   // "IMG_0001.HEIC"
    uint64_t size = 0;
    int64_t modifiedNs = 0;
};

struct CameraItem {
    CameraFile file;     // the image, or the video of a video item
    MediaKind kind = MediaKind::Other;
    bool livePhoto = false;
    CameraFile video;    // the MOV of a Live Photo
    int64_t capturedSeconds = 0; // seconds since 1970, local wall time as the camera wrote it
    std::string devicePath() const { return "/DCIM/" + file.folder + "/" + file.name; }
    uint64_t totalSize() const { return file.size + (livePhoto ? video.size : 0); }
};

struct MonthGroup {
    int year = 0;
    int month = 0; // 1..12
    std::vector<size_t> items; // indexes into the roll's items, newest first
    uint64_t bytes = 0;
};

MediaKind MediaKindOfName(const std::string &name);

// Pairs each image with a MOV of the same base name in the same folder (a Live Photo); every
// other file of a known kind is an item of its own; files of other kinds are left out. The capture
// time is the file time here (ReadCameraRoll refines it). Newest first, then by folder and name.
std::vector<CameraItem> MakeCameraItems(const std::vector<CameraFile> &files);

// Groups items by the year and month of their capture time, newest month first.
std::vector<MonthGroup> GroupByMonth(const std::vector<CameraItem> &items);

// The capture time the file on the phone tells (a JPEG's or HEIC's EXIF date, a video's movie header
// creation time as this computer's wall time), 0 when it tells none.
int64_t CaptureSecondsOnPhone(AfcConnection &afc, const CameraItem &item);

// Lists /DCIM through afc, reads each item's capture time where it has one, and makes the items.
// Folders the phone refuses are passed over. 0, or the code of the listing that failed; stops
// early (0, items so far) when cancel is set.
int32_t ReadCameraRoll(AfcConnection &afc, std::vector<CameraItem> &items, const std::atomic<bool> &cancel);
