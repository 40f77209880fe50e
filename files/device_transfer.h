// Files and folders between the phone and this computer for the 文件 tab: gathering a phone folder
// for a download (which then goes through ExportFiles), and uploading local files and folders. An
// upload writes each file under a temporary name on the phone and renames it when complete, and
// never replaces a file that is there (" (1)", " (2)" ... is added). Job thread.
#pragma once

#include "files/photo_export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AfcConnection;

// The files under devicePath (itself when a file), each with its folder relative to the download's
// target: a folder download keeps its name (asFolder) and its inner folders. Folders the phone
// refuses and links are passed over. 0, or the code of the first listing that failed.
int32_t CollectDeviceFiles(AfcConnection &afc, const std::string &devicePath, const std::string &asFolder,
                           std::vector<ExportFile> &files, const std::atomic<bool> &cancel);

struct UploadResult {
    size_t uploaded = 0;
    size_t renamed = 0;
    bool cancelled = false;
    int32_t code = 0;       // what stopped it (a phone code, or kAfcNoSpaceLeft ...), 0 when nothing did
    bool localUnreadable = false; // what stopped it was a file of this computer that could not be read
    std::string failedFile; // where it stopped
};

// Uploads each local path (a file, or a folder with everything in it) into the phone folder.
UploadResult UploadFiles(AfcConnection &afc, const std::vector<std::string> &localPaths, const std::string &intoFolder,
                         const std::function<void(const ExportProgress &)> &progress,
                         const std::atomic<bool> &cancel);
