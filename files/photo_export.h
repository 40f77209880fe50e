// Copying files off the phone into a folder of this computer, as 导出 does: the phone's folders kept
// (100APPLE, 101APPLE, ... so reused names never collide), original bytes and names, file times
// from the phone. A file counts as already there when its relative path and size match and its time
// is within 2 s (FAT and exFAT keep coarse times); a different file of the same name is never
// overwritten (" (1)", " (2)" ... is added). Each file is written under a temporary name, synced and
// then renamed, so a cancelled or interrupted export leaves no half file under a final name and the
// next export copies that file again from its start. Runs on a job thread, never the window thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AfcConnection;

struct ExportFile {
    std::string devicePath;   // "/DCIM/100APPLE/IMG_0001.HEIC"
    std::string folder;       // "100APPLE" or "章节/内页" (kept when keepFolders), may be empty
    std::string name;         // as on the phone
    uint64_t size = 0;
    int64_t modifiedNs = 0;
};

struct ExportOptions {
    std::string targetFolder; // UTF-8 path
    bool keepFolders = true;
    bool heicAsJpeg = false;  // also write a JPEG beside each HEIC
};

struct ExportProgress {
    size_t filesDone = 0, filesTotal = 0;
    uint64_t bytesDone = 0, bytesTotal = 0;
    double bytesPerSecond = 0;
    double secondsLeft = -1; // -1: not known yet
    std::string currentName;
};

enum class ExportOutcome { Done, Cancelled, Failed };

// Why an export stopped early, or why a file was passed over.
// FileTooLarge: the target's file system takes no file that large (FAT32: 4 GB), or a size limit.
enum class ExportProblem { None, DeviceGone, DiskFull, FileTooLarge, TargetUnwritable, PhoneError };

struct ExportResult {
    ExportOutcome outcome = ExportOutcome::Done;
    size_t copied = 0;
    size_t alreadyThere = 0;
    size_t renamed = 0;     // copied under a name with a suffix, because a different file had the name
    size_t converted = 0;   // HEIC written as JPEG too
    size_t notConverted = 0; // HEIC whose JPEG could not be made or written (the HEIC itself is there)
    ExportProblem problem = ExportProblem::None; // what stopped it (Failed)
    int32_t code = 0;                            // the phone's code behind it, when any
    std::string failedFile;                      // the file it stopped at
    std::vector<std::string> refused;            // files the phone would not open (passed over)
};

// A file name the target folder's file system takes: characters FAT/exFAT/NTFS refuse
// (\ / : * ? " < > | and control characters) become '_', trailing dots and spaces go, names "."/".."
// and empty names become "_", and a name above 255 bytes is shortened keeping its extension (on a
// UTF-8 character boundary). Pure.
std::string SafeFileName(const std::string &name);

// True when a file of size and time (ns) already there stands for the phone's file: same size and
// times within 2 s.
bool SameExportedFile(uint64_t phoneSize, int64_t phoneNs, uint64_t localSize, int64_t localNs);

// Optional conversion used for heicAsJpeg: reads the HEIC file at heicPath and writes a JPEG at
// jpegPath (temporary name given by the caller); true on success.
using HeicToJpeg = std::function<bool(const std::string &heicPath, const std::string &jpegPath)>;

ExportResult ExportFiles(AfcConnection &afc, const std::vector<ExportFile> &files, const ExportOptions &options,
                         const std::function<void(const ExportProgress &)> &progress,
                         const std::atomic<bool> &cancel, const HeicToJpeg &convert = {});
