// Local files over POSIX calls.
#include "platform/archive/local_file.h"

#include "platform/text/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::archive {

FileReader::~FileReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileReader::open(std::string_view path)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = ::open(text::gbkToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

int64_t FileReader::read(void *buffer, uint64_t length)
{
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, length);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

bool writeFileWhole(std::string_view path, std::string_view bytes, std::string &error)
{
    const std::string finalName = text::gbkToUtf8(path);
    const std::string partName = finalName + ".part";
    const int fd = ::open(partName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const char *p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t put = ::write(fd, p, left);
        if (put < 0 && errno == EINTR)
            continue;
        ok = put > 0;
        if (ok) {
            p += put;
            left -= static_cast<std::size_t>(put);
        }
    }
    if (!ok || ::fsync(fd) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        ::unlink(partName.c_str());
        return false;
    }
    ::close(fd);
    if (::rename(partName.c_str(), finalName.c_str()) != 0) {
        error = std::strerror(errno);
        ::unlink(partName.c_str());
        return false;
    }
    return true;
}

} // namespace platform::archive
