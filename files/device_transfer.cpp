// Downloads gathered and uploads written (see device_transfer.h).
#include "files/device_transfer.h"

#include "device/afc_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = 4u * 1024 * 1024;
const char kPartSuffix[] = ".kelm-part";

std::string join(const std::string &folder, const std::string &name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string numbered(const std::string &name, int n)
{
    if (n == 0)
        return name;
    const size_t dot = name.rfind('.');
    const bool ext = dot != std::string::npos && dot != 0;
    return (ext ? name.substr(0, dot) : name) + " (" + std::to_string(n) + ")" + (ext ? name.substr(dot) : "");
}

// The first of name, "name (1)", ... that the phone folder does not have yet; empty on failure.
std::string freeName(AfcConnection &afc, const std::string &folder, const std::string &name, int32_t &code)
{
    for (int n = 0; n < 10000; ++n) {
        AfcEntryInfo info;
        const int32_t r = afc.info(join(folder, numbered(name, n)), info);
        if (r == kAfcNotFound)
            return numbered(name, n);
        if (r != 0) {
            code = r;
            return {};
        }
    }
    code = kAfcExists;
    return {};
}

struct Uploader {
    AfcConnection &afc;
    const std::function<void(const ExportProgress &)> &progress;
    const std::atomic<bool> &cancel;
    UploadResult result;
    ExportProgress p;
    std::unique_ptr<char[]> buffer{new char[kBlock]};
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void report()
    {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        p.bytesPerSecond = s > 0.05 ? p.bytesDone / s : 0;
        p.secondsLeft = p.bytesPerSecond > 0 ? (p.bytesTotal - p.bytesDone) / p.bytesPerSecond : -1;
        if (progress)
            progress(p);
    }

    // False when the upload stops here.
    bool file(const fs::path &local, const std::string &folder)
    {
        const std::string name = local.filename().string();
        p.currentName = name;
        report();
        int32_t code = 0;
        const std::string target = freeName(afc, folder, name, code);
        if (target.empty())
            return fail(code, name);
        if (target != name)
            ++result.renamed;
        const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            result.localUnreadable = true;
            return fail(0, name);
        }
        const std::string part = join(folder, target + kPartSuffix), final = join(folder, target);
        uint64_t handle = 0;
        int32_t r = afc.openFile(part, AfcOpenMode::WriteNew, handle);
        if (r != 0) {
            ::close(fd);
            return fail(r, name);
        }
        for (;;) {
            if (cancel) {
                result.cancelled = true;
                r = -1;
                break;
            }
            const ssize_t n = ::read(fd, buffer.get(), kBlock);
            if (n < 0) {
                result.localUnreadable = true;
                r = -1;
                break;
            }
            if (n == 0)
                break;
            r = afc.write(handle, buffer.get(), static_cast<uint64_t>(n));
            if (r != 0)
                break;
            p.bytesDone += static_cast<uint64_t>(n);
            report();
        }
        ::close(fd);
        afc.closeFile(handle);
        if (r != 0) {
            afc.remove(part); // no half file stays on the phone
            return result.cancelled || result.localUnreadable ? fail(0, name) : fail(r, name);
        }
        r = afc.rename(part, final);
        if (r != 0) {
            afc.remove(part);
            return fail(r, name);
        }
        ++result.uploaded;
        ++p.filesDone;
        return true;
    }

    bool folder(const fs::path &local, const std::string &into)
    {
        int32_t code = 0;
        const std::string name = freeName(afc, into, local.filename().string(), code);
        if (name.empty())
            return fail(code, local.filename().string());
        const std::string made = join(into, name);
        if (const int32_t r = afc.makeDirectory(made); r != 0)
            return fail(r, name);
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(local, ec)) {
            if (cancel) {
                result.cancelled = true;
                return false;
            }
            if (entry.is_symlink(ec))
                continue; // a link on this computer is not followed onto the phone
            if (entry.is_directory(ec) ? !folder(entry.path(), made) : !file(entry.path(), made))
                return false;
        }
        return true;
    }

    bool fail(int32_t code, const std::string &name)
    {
        result.code = code;
        result.failedFile = name;
        return false;
    }
};

void countLocal(const fs::path &path, ExportProgress &p)
{
    std::error_code ec;
    if (fs::is_symlink(path, ec))
        return;
    if (fs::is_directory(path, ec)) {
        for (const auto &entry : fs::recursive_directory_iterator(path, ec))
            if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
                ++p.filesTotal;
                p.bytesTotal += entry.file_size(ec);
            }
    } else {
        ++p.filesTotal;
        p.bytesTotal += fs::file_size(path, ec);
    }
}

int32_t collect(AfcConnection &afc, const std::string &path, const std::string &relative,
                std::vector<ExportFile> &files, const std::atomic<bool> &cancel, bool top)
{
    std::vector<std::string> names;
    const int32_t r = afc.list(path, names);
    if (r == kAfcPermissionDenied && !top)
        return 0;
    if (r != 0)
        return r;
    for (const std::string &name : names) {
        if (cancel)
            return 0;
        AfcEntryInfo info;
        const std::string child = join(path, name);
        if (afc.info(child, info) != 0)
            continue;
        const std::string inner = relative.empty() ? name : relative + "/" + name;
        if (info.type == AfcEntryType::Directory) {
            if (const int32_t c = collect(afc, child, inner, files, cancel, false); c != 0)
                return c;
        } else if (info.type == AfcEntryType::File) {
            files.push_back({child, relative, name, info.size, info.modifiedNs});
        }
    }
    return 0;
}

} // namespace

int32_t CollectDeviceFiles(AfcConnection &afc, const std::string &devicePath, const std::string &asFolder,
                           std::vector<ExportFile> &files, const std::atomic<bool> &cancel)
{
    files.clear();
    AfcEntryInfo info;
    if (const int32_t r = afc.info(devicePath, info); r != 0)
        return r;
    if (info.type == AfcEntryType::File) {
        const size_t slash = devicePath.rfind('/');
        files.push_back({devicePath, std::string(), devicePath.substr(slash + 1), info.size, info.modifiedNs});
        return 0;
    }
    return collect(afc, devicePath, asFolder, files, cancel, true);
}

UploadResult UploadFiles(AfcConnection &afc, const std::vector<std::string> &localPaths, const std::string &intoFolder,
                         const std::function<void(const ExportProgress &)> &progress,
                         const std::atomic<bool> &cancel)
{
    Uploader up{afc, progress, cancel, {}, {}};
    for (const std::string &path : localPaths)
        countLocal(path, up.p);
    std::error_code ec;
    for (const std::string &path : localPaths) {
        if (cancel) {
            up.result.cancelled = true;
            break;
        }
        const fs::path local(path);
        const bool ok = fs::is_directory(local, ec) ? up.folder(local, intoFolder) : up.file(local, intoFolder);
        if (!ok)
            break;
    }
    up.report();
    return up.result;
}
