// The virtual device's AFC endpoint. Each packet is answered as a current phone answers it:
//   ReadDir          DATA ".\0..\0" then the names (sorted); a refused folder: status 10
//   GetFileInfo      DATA st_size, st_blocks, st_nlink, st_ifmt (S_IFREG/S_IFDIR/S_IFLNK), st_mtime and
//                    st_birthtime in nanoseconds, LinkTarget for a link (not followed)
//   GetDeviceInfo    DATA Model, FSTotalBytes, FSFreeBytes, FSBlockSize
//   MakeDir          makes the folder and its parents; RemovePath (a folder with contents: status 1),
//   RemovePathAndContents, RenamePath: STATUS
//   FileOpen         FILE_OPEN_RES with a handle (modes 1-6 as fopen's r, r+, w, w+, a, a+; r+ creates)
//   FileRead         DATA with up to the asked length (0 bytes at the end)
//   FileWrite        STATUS; 18 (no space left) when the media area's budget is used up
//   FileSeek / FileTell / FileSetSize / FileLock / FileClose on a handle
// Status codes: 7 bad argument, 8 not found, 9 is a folder, 10 permission denied, 15 not supported,
// 16 exists, 18 no space left, 19 would block (a lock held by another connection).
#include "afc_service.h"

#include "device_registry.h"
#include "log.h"
#include "media_area.h"
#include "socket_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <vector>

namespace vi {
namespace {

struct AfcHeader {
    char magic[8]; // "CFA6LPAA"
    uint64_t entireLength;
    uint64_t thisLength;
    uint64_t packetNum;
    uint64_t operation;
};
static_assert(sizeof(AfcHeader) == 40);

enum : uint64_t {
    kOpStatus = 0x01,
    kOpData = 0x02,
    kOpReadDir = 0x03,
    kOpRemovePath = 0x08,
    kOpMakeDir = 0x09,
    kOpGetFileInfo = 0x0A,
    kOpGetDeviceInfo = 0x0B,
    kOpFileOpen = 0x0D,
    kOpFileOpenResult = 0x0E,
    kOpFileRead = 0x0F,
    kOpFileWrite = 0x10,
    kOpFileSeek = 0x11,
    kOpFileTell = 0x12,
    kOpFileTellResult = 0x13,
    kOpFileClose = 0x14,
    kOpFileSetSize = 0x15,
    kOpRenamePath = 0x18,
    kOpFileLock = 0x1B,
    kOpRemovePathAndContents = 0x22,
};

enum : uint64_t {
    kSuccess = 0,
    kUnknownError = 1,
    kInvalidArgument = 7,
    kNotFound = 8,
    kIsDirectory = 9,
    kPermissionDenied = 10,
    kNotSupported = 15,
    kExists = 16,
    kNoSpaceLeft = 18,
    kWouldBlock = 19,
    kIoError = 20,
};

// A write of up to 64 MiB in one packet is taken; a phone takes large writes whole.
constexpr uint64_t kMaxPacket = 64u * 1024 * 1024 + 4096;
// A read answers with at most this much, whatever was asked.
constexpr uint64_t kMaxRead = 8u * 1024 * 1024;

bool sendPacket(int fd, uint64_t packetNum, uint64_t operation, const char *payload, size_t size)
{
    AfcHeader h;
    std::memcpy(h.magic, "CFA6LPAA", 8);
    h.entireLength = sizeof h + size;
    // A phone sends data as the packet's payload (this_length is the header alone) and a status, a
    // handle or a position as its argument; libimobiledevice reads a long argument part with a single
    // receive, so a large read answered as arguments fails there.
    h.thisLength = sizeof h + (operation == kOpData ? 0 : size);
    h.packetNum = packetNum;
    h.operation = operation;
    return writeAll(fd, &h, sizeof h) && (size == 0 || writeAll(fd, payload, size));
}

uint64_t u64At(const std::string &bytes, size_t at)
{
    uint64_t v = 0;
    if (bytes.size() >= at + 8)
        std::memcpy(&v, bytes.data() + at, 8);
    return v;
}

uint64_t statusOfErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kNotFound;
    case EISDIR:
        return kIsDirectory;
    case EACCES:
    case EPERM:
    case EROFS:
        return kPermissionDenied;
    case EEXIST:
        return kExists;
    case ENOTEMPTY:
        return kUnknownError; // as a phone answers removing a folder with contents
    case ENOSPC:
        return kNoSpaceLeft;
    case EWOULDBLOCK:
        return kWouldBlock;
    case EINVAL:
    case ENAMETOOLONG:
        return kInvalidArgument;
    default:
        return kIoError;
    }
}

std::string operationName(uint64_t operation)
{
    static const std::map<uint64_t, std::string> names = {
        {kOpReadDir, "ReadDir"},           {kOpRemovePath, "RemovePath"},   {kOpMakeDir, "MakeDir"},
        {kOpGetFileInfo, "GetFileInfo"},   {kOpGetDeviceInfo, "GetDeviceInfo"}, {kOpFileOpen, "FileOpen"},
        {kOpFileRead, "FileRead"},         {kOpFileWrite, "FileWrite"},     {kOpFileSeek, "FileSeek"},
        {kOpFileTell, "FileTell"},         {kOpFileClose, "FileClose"},     {kOpFileSetSize, "FileSetSize"},
        {kOpRenamePath, "RenamePath"},     {kOpFileLock, "FileLock"},
        {kOpRemovePathAndContents, "RemovePathAndContents"}};
    auto it = names.find(operation);
    return it == names.end() ? std::to_string(operation) : it->second;
}

int64_t nanoseconds(const struct timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

class AfcSession {
public:
    AfcSession(MediaArea &area, std::string who, std::string model, int fd, const AfcInjection &inject)
        : area_(area), who_(std::move(who)), model_(std::move(model)), fd_(fd), inject_(inject)
    {
    }
    ~AfcSession()
    {
        for (auto &[handle, fd] : files_)
            ::close(fd);
    }

    void run()
    {
        for (;;) {
            AfcHeader h;
            if (!readExact(fd_, &h, sizeof h))
                return;
            if (std::memcmp(h.magic, "CFA6LPAA", 8) != 0 || h.thisLength < sizeof h || h.entireLength < h.thisLength ||
                h.entireLength > kMaxPacket) {
                logLine("afc: malformed packet, dropping connection");
                return;
            }
            std::string arguments(h.thisLength - sizeof h, '\0');
            std::string payload(h.entireLength - h.thisLength, '\0');
            if (!readExact(fd_, arguments.data(), arguments.size()) || !readExact(fd_, payload.data(), payload.size()))
                return;
            packet_ = h.packetNum;
            if (inject_) {
                uint64_t injected = 0;
                if (!inject_(operationName(h.operation), injected))
                    return;
                if (injected != 0) {
                    if (!status(injected))
                        return;
                    continue;
                }
            }
            if (!answer(h.operation, arguments, payload))
                return;
        }
    }

private:
    bool status(uint64_t code) { return sendPacket(fd_, packet_, kOpStatus, reinterpret_cast<char *>(&code), 8); }
    bool data(const std::string &bytes) { return sendPacket(fd_, packet_, kOpData, bytes.data(), bytes.size()); }
    bool u64Reply(uint64_t operation, uint64_t value)
    {
        return sendPacket(fd_, packet_, operation, reinterpret_cast<char *>(&value), 8);
    }

    // The AFC path of the first (or second) NUL-terminated argument, with its place on this computer.
    // Paths never leave the served tree: ".." stops at its top.
    struct Resolved {
        std::string afcPath; // normalised, no leading "/"
        std::string local;
    };
    Resolved resolve(const std::string &arguments, size_t at) const
    {
        const size_t end = arguments.find('\0', at);
        const std::string raw = arguments.substr(at, end == std::string::npos ? std::string::npos : end - at);
        Resolved r;
        r.afcPath = normalisedAfcPath(raw);
        r.local = area_.root() + (r.afcPath.empty() ? "" : "/" + r.afcPath);
        return r;
    }
    std::string secondArgument(const std::string &arguments) const
    {
        const size_t end = arguments.find('\0');
        return end == std::string::npos ? std::string() : arguments.substr(end + 1);
    }

    // True (and the refusal sent) when path lies in a refused folder; the folder itself is refused
    // too unless itselfAllowed (its own info is given, as the phone does).
    bool refused(const Resolved &path, bool itselfAllowed, bool &sent)
    {
        bool itself = false;
        if (!area_.denied(path.afcPath, &itself) || (itself && itselfAllowed))
            return false;
        sent = status(kPermissionDenied);
        return true;
    }

    // A link found on the way to a file must stay inside the served tree.
    bool insideTree(const std::string &local) const
    {
        char real[PATH_MAX];
        if (::realpath(local.c_str(), real) == nullptr)
            return true; // does not exist (yet): the open itself answers
        char root[PATH_MAX];
        if (::realpath(area_.root().c_str(), root) == nullptr)
            return false;
        const std::string r(real), top(root);
        return r == top || (r.size() > top.size() && r.compare(0, top.size(), top) == 0 && r[top.size()] == '/');
    }

    bool answer(uint64_t operation, const std::string &arguments, const std::string &payload)
    {
        bool sent = true;
        switch (operation) {
        case kOpReadDir: {
            const Resolved path = resolve(arguments, 0);
            if (refused(path, false, sent))
                return sent;
            DIR *dir = ::opendir(path.local.c_str());
            if (dir == nullptr)
                return status(statusOfErrno(errno));
            std::vector<std::string> names;
            while (const dirent *e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            ::closedir(dir);
            std::sort(names.begin(), names.end());
            std::string list(".\0..\0", 5);
            for (const std::string &n : names)
                list += n + '\0';
            return data(list);
        }
        case kOpGetFileInfo: {
            const Resolved path = resolve(arguments, 0);
            if (refused(path, true, sent))
                return sent;
            struct statx st;
            if (::statx(AT_FDCWD, path.local.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
                return status(statusOfErrno(errno));
            const char *kind = S_ISDIR(st.stx_mode) ? "S_IFDIR" : S_ISLNK(st.stx_mode) ? "S_IFLNK" : "S_IFREG";
            const struct timespec mtime{static_cast<time_t>(st.stx_mtime.tv_sec), static_cast<long>(st.stx_mtime.tv_nsec)};
            struct timespec btime = mtime;
            if (st.stx_mask & STATX_BTIME)
                btime = {static_cast<time_t>(st.stx_btime.tv_sec), static_cast<long>(st.stx_btime.tv_nsec)};
            std::string info;
            auto pair = [&](const std::string &k, const std::string &v) { info += k + '\0' + v + '\0'; };
            pair("st_size", std::to_string(st.stx_size));
            pair("st_blocks", std::to_string(st.stx_blocks));
            pair("st_nlink", std::to_string(st.stx_nlink));
            pair("st_ifmt", kind);
            pair("st_mtime", std::to_string(nanoseconds(mtime)));
            pair("st_birthtime", std::to_string(nanoseconds(btime)));
            if (S_ISLNK(st.stx_mode)) {
                char target[PATH_MAX];
                const ssize_t n = ::readlink(path.local.c_str(), target, sizeof target - 1);
                pair("LinkTarget", n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string());
            }
            return data(info);
        }
        case kOpGetDeviceInfo: {
            std::string info;
            for (const std::string &s : {std::string("Model"), model_, std::string("FSTotalBytes"),
                                         std::to_string(area_.totalBytes()), std::string("FSFreeBytes"),
                                         std::to_string(area_.freeBytes()), std::string("FSBlockSize"),
                                         std::string("4096")})
                info += s + '\0';
            return data(info);
        }
        case kOpMakeDir: {
            const Resolved path = resolve(arguments, 0);
            if (refused(path, false, sent))
                return sent;
            std::error_code ec;
            std::filesystem::create_directories(path.local, ec);
            if (ec)
                return status(statusOfErrno(ec.value()));
            return status(std::filesystem::is_directory(path.local) ? kSuccess : kExists);
        }
        case kOpRemovePath: {
            const Resolved path = resolve(arguments, 0);
            if (path.afcPath.empty())
                return status(kPermissionDenied);
            if (refused(path, false, sent))
                return sent;
            struct stat st;
            if (::lstat(path.local.c_str(), &st) != 0)
                return status(statusOfErrno(errno));
            const int r = S_ISDIR(st.st_mode) ? ::rmdir(path.local.c_str()) : ::unlink(path.local.c_str());
            if (r != 0)
                return status(statusOfErrno(errno));
            if (!S_ISDIR(st.st_mode))
                area_.release(static_cast<uint64_t>(st.st_size));
            return status(kSuccess);
        }
        case kOpRemovePathAndContents: {
            const Resolved path = resolve(arguments, 0);
            if (path.afcPath.empty())
                return status(kPermissionDenied);
            if (refused(path, false, sent))
                return sent;
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::symlink_status(path.local, ec)))
                return status(kNotFound);
            std::filesystem::remove_all(path.local, ec);
            return status(ec ? statusOfErrno(ec.value()) : kSuccess);
        }
        case kOpRenamePath: {
            const Resolved from = resolve(arguments, 0);
            const Resolved to = resolve(secondArgument(arguments), 0);
            if (from.afcPath.empty() || to.afcPath.empty())
                return status(kInvalidArgument);
            if (refused(from, false, sent) || refused(to, false, sent))
                return sent;
            return status(::rename(from.local.c_str(), to.local.c_str()) == 0 ? kSuccess : statusOfErrno(errno));
        }
        case kOpFileOpen: {
            if (arguments.size() < 9)
                return status(kInvalidArgument);
            const uint64_t mode = u64At(arguments, 0);
            const Resolved path = resolve(arguments, 8);
            if (refused(path, false, sent))
                return sent;
            static const int flags[] = {0,
                                        O_RDONLY,
                                        O_RDWR | O_CREAT, // "r+" creates on the phone, as libimobiledevice documents

                                        O_WRONLY | O_CREAT | O_TRUNC,
                                        O_RDWR | O_CREAT | O_TRUNC,
                                        O_WRONLY | O_CREAT | O_APPEND,
                                        O_RDWR | O_CREAT | O_APPEND};
            if (mode < 1 || mode > 6 || path.afcPath.empty())
                return status(kInvalidArgument);
            if (!insideTree(path.local))
                return status(kNotFound);
            struct stat before;
            const bool existed = ::stat(path.local.c_str(), &before) == 0;
            if (existed && S_ISDIR(before.st_mode))
                return status(kIsDirectory);
            const int fd = ::open(path.local.c_str(), flags[mode] | O_CLOEXEC, 0644);
            if (fd < 0)
                return status(statusOfErrno(errno));
            if (existed && (flags[mode] & O_TRUNC))
                area_.release(static_cast<uint64_t>(before.st_size));
            const uint64_t handle = nextHandle_++;
            files_[handle] = fd;
            return u64Reply(kOpFileOpenResult, handle);
        }
        case kOpFileRead: {
            const int fd = fileOf(arguments);
            if (fd < 0)
                return status(kInvalidArgument);
            const uint64_t asked = std::min<uint64_t>(u64At(arguments, 8), kMaxRead);
            std::string buffer(asked, '\0');
            size_t got = 0;
            while (got < asked) {
                const ssize_t n = ::read(fd, buffer.data() + got, asked - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return status(statusOfErrno(errno));
                if (n == 0)
                    break;
                got += static_cast<size_t>(n);
            }
            buffer.resize(got);
            return data(buffer);
        }
        case kOpFileWrite: {
            const int fd = fileOf(arguments);
            if (fd < 0)
                return status(kInvalidArgument);
            struct stat st;
            ::fstat(fd, &st);
            const off_t at = (::fcntl(fd, F_GETFL) & O_APPEND) ? st.st_size : ::lseek(fd, 0, SEEK_CUR);
            const uint64_t end = static_cast<uint64_t>(at) + payload.size();
            const uint64_t growth = end > static_cast<uint64_t>(st.st_size) ? end - static_cast<uint64_t>(st.st_size) : 0;
            if (!area_.reserve(growth))
                return status(kNoSpaceLeft); // nothing written, as a full phone answers
            size_t done = 0;
            while (done < payload.size()) {
                const ssize_t n = ::write(fd, payload.data() + done, payload.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return status(statusOfErrno(errno));
                done += static_cast<size_t>(n);
            }
            return status(kSuccess);
        }
        case kOpFileSeek: {
            const int fd = fileOf(arguments);
            const uint64_t whence = u64At(arguments, 8);
            const int64_t offset = static_cast<int64_t>(u64At(arguments, 16));
            if (fd < 0 || arguments.size() < 24 || whence > 2)
                return status(kInvalidArgument);
            const int how[] = {SEEK_SET, SEEK_CUR, SEEK_END};
            return status(::lseek(fd, offset, how[whence]) < 0 ? statusOfErrno(errno) : kSuccess);
        }
        case kOpFileTell: {
            const int fd = fileOf(arguments);
            if (fd < 0)
                return status(kInvalidArgument);
            return u64Reply(kOpFileTellResult, static_cast<uint64_t>(::lseek(fd, 0, SEEK_CUR)));
        }
        case kOpFileSetSize: {
            const int fd = fileOf(arguments);
            if (fd < 0 || arguments.size() < 16)
                return status(kInvalidArgument);
            const uint64_t size = u64At(arguments, 8);
            struct stat st;
            ::fstat(fd, &st);
            const uint64_t old = static_cast<uint64_t>(st.st_size);
            if (size > old && !area_.reserve(size - old))
                return status(kNoSpaceLeft);
            if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
                return status(statusOfErrno(errno));
            if (size < old)
                area_.release(old - size);
            return status(kSuccess);
        }
        case kOpFileLock: {
            const int fd = fileOf(arguments);
            if (fd < 0 || arguments.size() < 16)
                return status(kInvalidArgument);
            // The phone's lock never waits: a lock held elsewhere answers "would block".
            const int op = static_cast<int>(u64At(arguments, 8)) | LOCK_NB;
            return status(::flock(fd, op) == 0 ? kSuccess : statusOfErrno(errno));
        }
        case kOpFileClose: {
            auto it = files_.find(u64At(arguments, 0));
            if (arguments.size() < 8 || it == files_.end())
                return status(kInvalidArgument);
            ::close(it->second);
            files_.erase(it);
            return status(kSuccess);
        }
        default:
            logLine(who_ + " afc operation " + std::to_string(operation) + " not supported");
            return status(kNotSupported);
        }
    }

    int fileOf(const std::string &arguments) const
    {
        if (arguments.size() < 8)
            return -1;
        auto it = files_.find(u64At(arguments, 0));
        return it == files_.end() ? -1 : it->second;
    }

    MediaArea &area_;
    const std::string who_;
    const std::string model_;
    const int fd_;
    const AfcInjection &inject_;
    uint64_t packet_ = 0;
    uint64_t nextHandle_ = 3;
    std::map<uint64_t, int> files_;
};

} // namespace

void serveAfcArea(MediaArea &area, const std::string &who, const std::string &model, int fd,
                  const AfcInjection &inject)
{
    AfcSession(area, who, model, fd, inject).run();
}

AfcInjection afcInjectionFor(Registry &registry, const std::shared_ptr<Device> &device)
{
    return [&registry, device](const std::string &operation, uint64_t &status) {
        Injection found;
        {
            std::lock_guard lock(registry.mutex());
            found = injectionFor(*device, {"AFC:" + operation, "AFC"});
        }
        if (found.delayMs > 0 && !registry.delay(*device, found.delayMs))
            return false;
        if (found.error == "!close")
            return false;
        if (!found.error.empty())
            status = std::strtoull(found.error.c_str(), nullptr, 10);
        return true;
    };
}

void serveAfc(Registry &registry, const std::shared_ptr<Device> &device, int fd)
{
    std::string model;
    std::shared_ptr<MediaArea> media;
    {
        std::lock_guard lock(registry.mutex());
        auto &defaults = device->values[""];
        auto it = defaults.find("ProductType");
        if (it != defaults.end())
            model = stringValue(it->second.get());
        media = device->media;
    }
    if (!media) {
        logLine(device->udid + " afc: no media area");
        return;
    }
    logLine(device->udid + " afc connection");
    serveAfcArea(*media, device->udid, model, fd, afcInjectionFor(registry, device));
}

} // namespace vi
