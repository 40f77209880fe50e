// The export job (see photo_export.h).
#include "files/photo_export.h"

#include "device/afc_connection.h"
#include "device/result_codes.h"
#include "files/camera_roll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kBlock = 4u * 1024 * 1024; // one read from the phone
constexpr int64_t kSameTimeNs = 2'000'000'000;
const char kPartSuffix[] = ".kelm-part";

std::string extensionOf(const std::string &name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

std::string stemOf(const std::string &name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Cuts text to at most bytes, not inside a UTF-8 character.
std::string cutUtf8(const std::string &text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

bool localFile(const std::string &path, uint64_t &size, int64_t &ns)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<uint64_t>(st.st_size);
    ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// The name with " (n)" before its extension.
std::string numbered(const std::string &name, int n)
{
    if (n == 0)
        return name;
    const std::string suffix = " (" + std::to_string(n) + ")";
    return cutUtf8(stemOf(name), 255 - suffix.size() - extensionOf(name).size()) + suffix + extensionOf(name);
}

// The parts of a relative folder ("章节/内页"); empty parts and "." / ".." are left out, so nothing
// lands outside the target folder.
std::vector<std::string> splitFolder(const std::string &folder)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= folder.size()) {
        size_t end = folder.find('/', at);
        if (end == std::string::npos)
            end = folder.size();
        const std::string part = folder.substr(at, end - at);
        if (!part.empty() && part != "." && part != "..")
            parts.push_back(part);
        at = end + 1;
    }
    return parts;
}

enum class Place { Copy, AlreadyThere, Failed };

// Where file goes in folder: the first of name, "name (1)", ... that either holds this very file
// (AlreadyThere) or does not exist yet (Copy). Names in `taken` are being written by this export.
Place placeFor(const std::string &folder, const std::string &name, uint64_t size, int64_t ns,
               std::set<std::string> &taken, std::string &path)
{
    for (int n = 0; n < 10000; ++n) {
        path = folder + "/" + numbered(name, n);
        if (taken.count(path))
            continue;
        uint64_t localSize = 0;
        int64_t localNs = 0;
        if (localFile(path, localSize, localNs)) {
            if (SameExportedFile(size, ns, localSize, localNs))
                return Place::AlreadyThere;
            continue;
        }
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec)))
            continue; // a folder or something else of that name: never touched
        taken.insert(path);
        return Place::Copy;
    }
    return Place::Failed;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ExportProblem problemOfErrno(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return ExportProblem::DiskFull;
    if (error == EFBIG)
        return ExportProblem::FileTooLarge;
    return ExportProblem::TargetUnwritable;
}

ExportProblem problemOfPhoneCode(int32_t code)
{
    if (code == kServiceDeviceGone || code == kServiceNotConnected || code == kServiceTimedOut)
        return ExportProblem::DeviceGone;
    return ExportProblem::PhoneError;
}

struct Clock {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastReport{};
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

} // namespace

std::string SafeFileName(const std::string &name)
{
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr)
            out += '_';
        else
            out += c;
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    if (out.empty())
        out = "_";
    if (out.size() > 255) {
        const std::string ext = extensionOf(out).size() < 32 ? extensionOf(out) : std::string();
        out = cutUtf8(stemOf(out), 255 - ext.size()) + ext;
    }
    return out;
}

bool SameExportedFile(uint64_t phoneSize, int64_t phoneNs, uint64_t localSize, int64_t localNs)
{
    const int64_t apart = phoneNs > localNs ? phoneNs - localNs : localNs - phoneNs;
    return phoneSize == localSize && apart <= kSameTimeNs;
}

ExportResult ExportFiles(AfcConnection &afc, const std::vector<ExportFile> &files, const ExportOptions &options,
                         const std::function<void(const ExportProgress &)> &progress,
                         const std::atomic<bool> &cancel, const HeicToJpeg &convert)
{
    ExportResult result;
    ExportProgress p;
    p.filesTotal = files.size();
    for (const ExportFile &f : files)
        p.bytesTotal += f.size;
    Clock clock;
    uint64_t bytesCopied = 0; // what actually crossed the cable, for the speed
    auto report = [&](bool force) {
        const auto now = std::chrono::steady_clock::now();
        if (!progress || (!force && now - clock.lastReport < std::chrono::milliseconds(100)))
            return;
        clock.lastReport = now;
        const double seconds = clock.seconds();
        p.bytesPerSecond = seconds > 0.05 ? bytesCopied / seconds : 0;
        p.secondsLeft = p.bytesPerSecond > 0 ? (p.bytesTotal - p.bytesDone) / p.bytesPerSecond : -1;
        progress(p);
    };
    auto stop = [&](ExportProblem problem, int32_t code, const std::string &file) {
        result.outcome = ExportOutcome::Failed;
        result.problem = problem;
        result.code = code;
        result.failedFile = file;
        return result;
    };

    // A write past the file system's or the process's size limit must fail with EFBIG, not end the
    // program.
    std::signal(SIGXFSZ, SIG_IGN);
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    std::set<std::string> taken;
    std::set<std::string> foldersToSync;
    for (const ExportFile &f : files) {
        if (cancel) {
            result.outcome = ExportOutcome::Cancelled;
            break;
        }
        p.currentName = f.name;
        report(true);
        std::string folder = options.targetFolder;
        if (options.keepFolders)
            for (const std::string &part : splitFolder(f.folder))
                folder += "/" + SafeFileName(part);
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return stop(problemOfErrno(ec.value()), 0, f.name);
        std::string finalPath;
        const Place place = placeFor(folder, SafeFileName(f.name), f.size, f.modifiedNs, taken, finalPath);
        if (place == Place::Failed)
            return stop(ExportProblem::TargetUnwritable, 0, f.name);
        if (place == Place::AlreadyThere) {
            ++result.alreadyThere;
            ++p.filesDone;
            p.bytesDone += f.size;
            continue;
        }
        if (finalPath != folder + "/" + SafeFileName(f.name))
            ++result.renamed;

        uint64_t phoneFile = 0;
        const int32_t opened = afc.openFile(f.devicePath, AfcOpenMode::Read, phoneFile);
        if (opened == kAfcPermissionDenied || opened == kAfcNotFound || opened == kAfcIsDirectory) {
            result.refused.push_back(f.devicePath); // passed over; the rest goes on
            taken.erase(finalPath);
            ++p.filesDone;
            p.bytesDone += f.size;
            continue;
        }
        if (opened != 0)
            return stop(problemOfPhoneCode(opened), opened, f.name);

        // The temporary name sits in the same folder, so the rename is atomic; a leftover from an
        // interrupted export is simply written over.
        const std::string partPath = finalPath + kPartSuffix;
        const int fd = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int error = errno;
            afc.closeFile(phoneFile);
            return stop(problemOfErrno(error), 0, f.name);
        }
        auto abandon = [&](ExportProblem problem, int32_t code) {
            ::close(fd);
            ::unlink(partPath.c_str());
            afc.closeFile(phoneFile);
            p.bytesDone = std::min(p.bytesDone, p.bytesTotal);
            return stop(problem, code, f.name);
        };
        uint64_t fileDone = 0;
        bool cancelled = false;
        for (;;) {
            if (cancel) {
                cancelled = true;
                break;
            }
            uint64_t got = 0;
            const int32_t read = afc.read(phoneFile, buffer.get(), kBlock, got);
            if (read != 0)
                return abandon(problemOfPhoneCode(read), read);
            if (got == 0)
                break;
            if (!writeAll(fd, buffer.get(), got))
                return abandon(problemOfErrno(errno), 0);
            fileDone += got;
            bytesCopied += got;
            p.bytesDone += got;
            report(false);
        }
        afc.closeFile(phoneFile);
        if (cancelled) {
            ::close(fd);
            ::unlink(partPath.c_str());
            result.outcome = ExportOutcome::Cancelled;
            break;
        }
        // Times from the phone, then the bytes on disk, then the final name.
        const struct timespec times[2] = {{f.modifiedNs / 1000000000, f.modifiedNs % 1000000000},
                                          {f.modifiedNs / 1000000000, f.modifiedNs % 1000000000}};
        if (::fsync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(partPath.c_str());
            return stop(problemOfErrno(error), 0, f.name);
        }
        ::futimens(fd, times);
        ::close(fd);
        if (::rename(partPath.c_str(), finalPath.c_str()) != 0) {
            const int error = errno;
            ::unlink(partPath.c_str());
            return stop(problemOfErrno(error), 0, f.name);
        }
        foldersToSync.insert(folder);
        ++result.copied;
        ++p.filesDone;
        if (fileDone != f.size) // the file changed on the phone meanwhile: count what came
            p.bytesTotal = p.bytesTotal - f.size + fileDone;

        if (options.heicAsJpeg && convert && MediaKindOfName(f.name) == MediaKind::Heic) {
            std::string jpegPath;
            const std::string jpegName = stemOf(SafeFileName(f.name)) + ".JPG";
            if (placeFor(folder, jpegName, 0, 0, taken, jpegPath) == Place::Copy) {
                const std::string jpegPart = jpegPath + kPartSuffix;
                if (convert(finalPath, jpegPart) && ::rename(jpegPart.c_str(), jpegPath.c_str()) == 0) {
                    ::utimensat(AT_FDCWD, jpegPath.c_str(), times, 0);
                    ++result.converted;
                } else {
                    ::unlink(jpegPart.c_str());
                    ++result.notConverted;
                }
            }
        }
    }
    // The renames themselves reach the disk with their folders.
    for (const std::string &folder : foldersToSync) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    report(true);
    return result;
}
