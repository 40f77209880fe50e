// Complete files on Linux: O_EXCL temporary names beside the target, write loops that take short
// writes and EINTR, fsync before the rename and of the folder after it.
#include "platform/shell/complete_file.h"

#include "platform/text/text.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace platform::shell {
namespace {

std::atomic<unsigned> gTempCounter{0};

// "<step> (<the system's reason>)", from errno.
std::string reason(const char *step) { return std::string(step) + " (" + std::strerror(errno) + ")"; }

std::string folderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool finishCompleteFile(int fd, const std::string &partPath, const std::string &finalPath, std::string &error)
{
    bool ok = true;
    if (::fsync(fd) != 0) {
        error = reason("cannot sync");
        ok = false;
    }
    // A file system that keeps data back until the close reports the failure here (NFS, FUSE).
    if (::close(fd) != 0 && ok) {
        error = reason("cannot close");
        ok = false;
    }
    if (ok && ::rename(partPath.c_str(), finalPath.c_str()) != 0) {
        error = reason("cannot rename");
        ok = false;
    }
    if (!ok) {
        ::unlink(partPath.c_str());
        return false;
    }
    // Makes the rename itself durable; a failure here no longer loses the file.
    const int folder = ::open(folderOf(finalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool writeCompleteFile(std::string_view path, std::string_view bytes, std::string &error)
{
    const std::string target = text::gbkToUtf8(path);
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folderOf(target) + "/." + base + ".part-" + std::to_string(::getpid()) + "-" +
               std::to_string(gTempCounter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            error = reason("cannot create");
            return false;
        }
    }
    if (fd < 0) {
        error = "cannot create a temporary file";
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = ENOSPC;
            error = reason("cannot write");
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return finishCompleteFile(fd, temp, target, error);
}

} // namespace platform::shell
