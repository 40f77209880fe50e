// The list of backups in the backup folder (backup_list.h).
#include "backup/backup_list.h"

#include "device/backup_functions.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// True while a backup or restore of udid holds its lock under root.
bool jobRuns(const std::string &root, const std::string &udid)
{
    const std::string lock = root + "/.kelm-incoming/" + udid + ".lock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

bool read(const fs::path &folder, BackupEntry &entry)
{
    BackupInfo info{};
    MobileDevice::kelm_backup_read_info(folder.c_str(), &info);
    entry.folder = folder.string();
    entry.udid = folder.filename().string();
    entry.deviceName = info.deviceName;
    entry.productType = info.productType;
    entry.productVersion = info.productVersion;
    entry.date = info.date;
    entry.size = info.size;
    entry.encrypted = info.encrypted != 0;
    entry.complete = info.complete != 0;
    entry.damaged = info.damaged != 0;
    return info.deviceName[0] != 0 || info.complete != 0;
}

} // namespace

std::vector<BackupEntry> ListBackups(const std::string &root)
{
    std::vector<BackupEntry> out;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !it->is_directory(ec))
            continue;
        BackupEntry entry;
        if (read(it->path(), entry))
            out.push_back(entry);
    }
    for (fs::directory_iterator it(fs::path(root) / ".kelm-incoming", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!it->is_directory(ec) || name.find('.') != std::string::npos || jobRuns(root, name))
            continue;
        BackupEntry entry;
        read(it->path(), entry);
        entry.failedAttempt = true;
        entry.complete = false;
        out.push_back(entry);
    }
    std::stable_sort(out.begin(), out.end(), [](const BackupEntry &a, const BackupEntry &b) { return a.date > b.date; });
    return out;
}

std::string BackupStateText(const BackupEntry &entry)
{
    if (entry.failedAttempt)
        return "未完成";
    if (!entry.complete)
        return "不完整";
    return entry.damaged ? "已损坏" : "完整";
}

bool DeleteBackup(const std::string &root, const BackupEntry &entry)
{
    const fs::path folder = fs::weakly_canonical(entry.folder);
    const fs::path base = fs::weakly_canonical(root);
    const std::string f = folder.string(), b = base.string() + "/";
    if (f.compare(0, b.size(), b) != 0 || f.size() <= b.size())
        return false; // never outside the backup folder
    std::error_code ec;
    fs::remove_all(folder, ec);
    return !ec;
}
