// Backup folders on this computer (backup_folder.h).
#include "backup_folder.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace amd::backup {
namespace {

constexpr std::size_t kMaxPlistFile = 64u * 1024 * 1024;
constexpr int64_t kMacEpoch = 978307200;

std::string stringMember(plist_t dict, const char *key)
{
    return plistText(dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr);
}

bool boolMember(plist_t dict, const char *key)
{
    plist_t node = dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
    uint8_t b = 0;
    if (node && plist_get_node_type(node) == PLIST_BOOLEAN)
        plist_get_bool_val(node, &b);
    return b != 0;
}

int64_t dateMember(plist_t dict, const char *key)
{
    plist_t node = dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_DATE)
        return 0;
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    return static_cast<int64_t>(sec) + kMacEpoch;
}

void copyText(char *out, std::size_t size, const std::string &text)
{
    std::snprintf(out, size, "%s", text.c_str());
}

struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder()
    {
        if (node)
            plist_free(node);
    }
};

void syncFileSystem(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

void syncFolder(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string plistText(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char *s = nullptr;
    plist_get_string_val(node, &s);
    std::string out = s ? s : "";
    free(s);
    return out;
}

void traceStep(const char *step)
{
    static const bool on = std::getenv("KELM_BACKUP_TRACE") != nullptr;
    static const auto start = std::chrono::steady_clock::now();
    if (on)
        std::fprintf(stderr, "backup %8.1f ms  %s\n",
                     std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), step);
}

std::string incomingRoot(const std::string &root)
{
    return root + "/.kelm-incoming";
}

plist_t plistFromBytes(const char *data, std::size_t size)
{
    plist_t root = nullptr;
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0)
        plist_from_bin(data, static_cast<uint32_t>(size), &root);
    else if (size > 0 && size < kMaxPlistFile)
        plist_from_xml(data, static_cast<uint32_t>(size), &root);
    return root;
}

plist_t readPlistFile(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    std::string bytes;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() <= kMaxPlistFile)
        bytes.append(buf, n);
    std::fclose(f);
    if (bytes.size() > kMaxPlistFile)
        return nullptr;
    return plistFromBytes(bytes.data(), bytes.size());
}

int lockPhone(const std::string &root, const std::string &udid)
{
    std::error_code ec;
    fs::create_directories(incomingRoot(root), ec);
    if (ec) {
        errno = ec.value();
        return -1;
    }
    const std::string path = incomingRoot(root) + "/" + udid + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

namespace {

// Makes the folders of the folder open at fromDir again under the one open at toDir and hard-links
// their files (copies where a link is not possible). Every call names entries relative to open
// folders, so the kernel does not look up the whole path again for each of thousands of files. 0 or
// an errno.
// What of the top folder linkTree takes (below it, always everything): All; Top, its files and its
// folders made empty; Below, what its folders hold.
enum class Entries { All, Top, Below };

// What an entry of the folder open at dirFd is: DT_DIR, DT_REG, or DT_UNKNOWN for anything else (a
// link is not followed). -1 for "." and "..", and for an entry gone meanwhile.
int entryType(int dirFd, const dirent *e)
{
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
        return -1;
    if (e->d_type == DT_DIR || e->d_type == DT_REG)
        return e->d_type;
    if (e->d_type != DT_UNKNOWN)
        return DT_UNKNOWN;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

int linkTree(int fromDir, int toDir, const std::string &fromPath, const std::string &toPath,
             Entries entries = Entries::All)
{
    DIR *dir = ::fdopendir(::dup(fromDir));
    if (!dir)
        return errno;
    int error = 0;
    while (dirent *e = ::readdir(dir)) {
        const int type = entryType(fromDir, e);
        if (type < 0)
            continue;
        if (entries == Entries::Below && type != DT_DIR)
            continue;
        if (type == DT_DIR) {
            if (::mkdirat(toDir, e->d_name, 0755) != 0 && errno != EEXIST) {
                error = errno;
                break;
            }
            if (entries == Entries::Top)
                continue;
            const int from = ::openat(fromDir, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int to = ::openat(toDir, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            error = from < 0 || to < 0 ? errno
                                       : linkTree(from, to, fromPath + "/" + e->d_name, toPath + "/" + e->d_name);
            if (from >= 0)
                ::close(from);
            if (to >= 0)
                ::close(to);
        } else if (type == DT_REG && ::linkat(fromDir, e->d_name, toDir, e->d_name, 0) != 0) {
            std::error_code ec;
            fs::copy_file(fromPath + "/" + e->d_name, toPath + "/" + e->d_name, fs::copy_options::overwrite_existing, ec);
            error = ec.value();
        }
        if (error != 0)
            break;
    }
    ::closedir(dir);
    return error;
}

int linkTree(const std::string &from, const std::string &to, Entries entries)
{
    if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST)
        return errno;
    const int fromDir = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int toDir = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = fromDir < 0 || toDir < 0 ? errno : linkTree(fromDir, toDir, from, to, entries);
    if (fromDir >= 0)
        ::close(fromDir);
    if (toDir >= 0)
        ::close(toDir);
    return error;
}

// The previous backup, once a new one has replaced it, waits under this name to be removed.
std::string previousName(const std::string &root, const std::string &udid)
{
    return incomingRoot(root) + "/" + udid + ".previous";
}

// Held while a previous backup is removed, so a next backup never moves one into the place of another
// that is still being removed. Leaked on purpose: a removal may still run while the program ends.
std::mutex &removalMutex()
{
    static auto *m = new std::mutex;
    return *m;
}

// Removes what an earlier backup left under the previous name (normally nothing): before a new one
// is put there.
int removePrevious(const std::string &root, const std::string &udid)
{
    std::lock_guard lock(removalMutex());
    std::error_code ec;
    fs::remove_all(previousName(root, udid), ec);
    return ec.value();
}

// The previous backup holds a link of every file (thousands) and is of no use once the new one is in
// place: it is removed on a thread of its own, so the new backup is reported complete without waiting
// for that. Should the program end first, the next backup of the phone removes it.
void removePreviousLater(const std::string &root, const std::string &udid)
{
    std::thread([path = previousName(root, udid)] {
        std::lock_guard lock(removalMutex());
        std::error_code ec;
        fs::remove_all(path, ec);
    }).detach();
}

} // namespace

int prepareWorkingFolder(const std::string &root, const std::string &udid)
{
    const std::string complete = root + "/" + udid;
    const std::string work = incomingRoot(root) + "/" + udid;
    std::error_code ec;
    fs::remove_all(work, ec);
    if (ec)
        return ec.value();
    if (const int e = removePrevious(root, udid); e != 0)
        return e;
    fs::create_directories(incomingRoot(root), ec);
    if (ec)
        return ec.value();
    if (fs::is_directory(complete, ec))
        return linkTree(complete, work, Entries::Top);
    return ::mkdir(work.c_str(), 0755) == 0 ? 0 : errno;
}

SubfolderLinker::SubfolderLinker(const std::string &root, const std::string &udid)
    : complete_(root + "/" + udid), work_(incomingRoot(root) + "/" + udid)
{
}

int SubfolderLinker::claim(const std::string &name)
{
    {
        std::unique_lock lock(mutex_);
        auto [it, mine] = folders_.try_emplace(name);
        if (!mine) {
            changed_.wait(lock, [&] { return folders_.at(name).done; });
            return folders_.at(name).error;
        }
    }
    const int error = linkTree(complete_ + "/" + name, work_ + "/" + name, Entries::All);
    {
        std::lock_guard lock(mutex_);
        folders_[name] = {true, error};
    }
    changed_.notify_all();
    return error;
}

int SubfolderLinker::linkAll()
{
    DIR *dir = ::opendir(complete_.c_str());
    if (!dir)
        return errno == ENOENT ? 0 : errno;
    std::vector<std::string> names;
    while (dirent *e = ::readdir(dir)) {
        if (entryType(::dirfd(dir), e) == DT_DIR)
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string &name : names)
        if (const int error = claim(name); error != 0)
            return error;
    return 0;
}

int SubfolderLinker::linkOne(const std::string &name)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return EINVAL;
    struct stat st {};
    if (::stat((complete_ + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    return claim(name);
}

bool statusFinished(const std::string &folder)
{
    PlistHolder status{readPlistFile(folder + "/Status.plist")};
    return stringMember(status.node, "SnapshotState") == "finished";
}

int commitWorkingFolder(const std::string &root, const std::string &udid, const std::vector<std::string> &written)
{
    const std::string complete = root + "/" + udid;
    const std::string work = incomingRoot(root) + "/" + udid;
    // One flush of the file system for all of the backup's new files (their write-back was started as
    // each arrived, so little is left to wait for); one flush per file costs far more on a busy disk.
    // The other files are links of files already on the disk.
    if (!written.empty())
        syncFileSystem(work);
    traceStep("flushed");
    std::error_code ec;
    if (fs::exists(complete, ec)) {
        const std::string aside = previousName(root, udid);
        if (const int e = removePrevious(root, udid); e != 0)
            return e;
        if (::renameat2(AT_FDCWD, work.c_str(), AT_FDCWD, complete.c_str(), RENAME_EXCHANGE) != 0) {
            // A file system without the exchange: two renames, the previous backup kept aside until the
            // new one is in place.
            if (::rename(complete.c_str(), aside.c_str()) != 0)
                return errno;
            if (::rename(work.c_str(), complete.c_str()) != 0) {
                const int e = errno;
                ::rename(aside.c_str(), complete.c_str());
                return e;
            }
        } else {
            traceStep("exchanged");
            // The previous backup, now under the working name, leaves it (a working folder no backup
            // holds the lock of would count as an attempt that failed).
            if (::rename(work.c_str(), aside.c_str()) != 0) {
                fs::remove_all(work, ec);
                return 0;
            }
        }
        removePreviousLater(root, udid);
    } else if (::rename(work.c_str(), complete.c_str()) != 0) {
        return errno;
    }
    syncFolder(root); // the exchange or the renames are on the disk
    return 0;
}

namespace {

// Adds the sizes of the regular files below the folder open at dirFd to total (a symbolic link counts
// as what it points at and is never entered). The files of the folders right below the top (the
// hashed file folders) also go into hashedFiles under "<folder>/<name>". Names are taken relative to
// open folders: no whole path is looked up again for each of thousands of files.
void addUpFolder(int dirFd, const std::string &under, uint64_t &total,
                 std::unordered_map<std::string, uint64_t> &hashedFiles)
{
    DIR *dir = ::fdopendir(::dup(dirFd));
    if (!dir)
        return;
    while (dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(dirFd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) {
                addUpFolder(sub, under.empty() ? std::string(e->d_name) : under + "/" + e->d_name, total, hashedFiles);
                ::close(sub);
            }
            continue;
        }
        if (S_ISLNK(st.st_mode) && ::fstatat(dirFd, e->d_name, &st, 0) != 0)
            continue;
        if (!S_ISREG(st.st_mode))
            continue;
        total += static_cast<uint64_t>(st.st_size);
        if (!under.empty() && under.find('/') == std::string::npos)
            hashedFiles.emplace(under + "/" + e->d_name, static_cast<uint64_t>(st.st_size));
    }
    ::closedir(dir);
}

} // namespace

int32_t readBackupInfo(const std::string &folder, kelm_backup_info &info)
{
    std::memset(&info, 0, sizeof info);
    copyText(info.udid, sizeof info.udid, fs::path(folder).filename().string());
    PlistHolder infoPlist{readPlistFile(folder + "/Info.plist")};
    PlistHolder status{readPlistFile(folder + "/Status.plist")};
    PlistHolder manifest{readPlistFile(folder + "/Manifest.plist")};
    if (infoPlist.node) {
        copyText(info.deviceName, sizeof info.deviceName, stringMember(infoPlist.node, "Device Name"));
        copyText(info.productType, sizeof info.productType, stringMember(infoPlist.node, "Product Type"));
        copyText(info.productVersion, sizeof info.productVersion, stringMember(infoPlist.node, "Product Version"));
        info.date = dateMember(infoPlist.node, "Last Backup Date");
    }
    if (manifest.node) {
        info.encrypted = boolMember(manifest.node, "IsEncrypted");
        plist_t lockdown = plist_get_node_type(manifest.node) == PLIST_DICT ? plist_dict_get_item(manifest.node, "Lockdown") : nullptr;
        if (info.productVersion[0] == 0)
            copyText(info.productVersion, sizeof info.productVersion, stringMember(lockdown, "ProductVersion"));
        if (info.productType[0] == 0)
            copyText(info.productType, sizeof info.productType, stringMember(lockdown, "ProductType"));
        if (info.deviceName[0] == 0)
            copyText(info.deviceName, sizeof info.deviceName, stringMember(lockdown, "DeviceName"));
    }
    if (status.node) {
        info.complete = stringMember(status.node, "SnapshotState") == "finished";
        if (const int64_t d = dateMember(status.node, "Date"); d != 0)
            info.date = d;
    }
    // One walk adds up the size and notes each hashed file's size for the check, which then needs no
    // look-up of its own per file (a backup holds thousands).
    std::unordered_map<std::string, uint64_t> hashedFiles;
    if (const int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); top >= 0) {
        addUpFolder(top, std::string(), info.size, hashedFiles);
        ::close(top);
    }
    std::string problem;
    info.damaged = info.complete && checkBackup(folder, problem, &hashedFiles) != kAMDSuccess;
    if (!infoPlist.node || !status.node || !manifest.node)
        return kAMDNotFoundError;
    return kAMDSuccess;
}

bool sizeOfManifestBlob(const char *data, std::size_t size, uint64_t &out)
{
    PlistHolder blob{plistFromBytes(data, size)};
    if (!blob.node || plist_get_node_type(blob.node) != PLIST_DICT)
        return false;
    plist_t candidates[2] = {blob.node, nullptr};
    plist_t objects = plist_dict_get_item(blob.node, "$objects");
    if (objects && plist_get_node_type(objects) == PLIST_ARRAY) {
        // The file object of a keyed archive: the first dictionary of $objects with a Size.
        for (uint32_t i = 0; i < plist_array_get_size(objects) && !candidates[1]; ++i) {
            plist_t o = plist_array_get_item(objects, i);
            if (plist_get_node_type(o) == PLIST_DICT && plist_dict_get_item(o, "Size"))
                candidates[1] = o;
        }
    }
    for (plist_t c : candidates) {
        plist_t s = c ? plist_dict_get_item(c, "Size") : nullptr;
        if (s && plist_get_node_type(s) == PLIST_UINT) {
            plist_get_uint_val(s, &out);
            return true;
        }
    }
    return false;
}

int32_t checkBackup(const std::string &folder, std::string &problem,
                    const std::unordered_map<std::string, uint64_t> *hashedFiles)
{
    PlistHolder infoPlist{readPlistFile(folder + "/Info.plist")};
    if (!infoPlist.node || plist_get_node_type(infoPlist.node) != PLIST_DICT) {
        problem = "Info.plist is missing or unreadable";
        return kAMDNotFoundError;
    }
    PlistHolder status{readPlistFile(folder + "/Status.plist")};
    if (stringMember(status.node, "SnapshotState") != "finished") {
        problem = "Status.plist does not say the backup finished";
        return kAMDNotFoundError;
    }
    PlistHolder manifest{readPlistFile(folder + "/Manifest.plist")};
    if (!manifest.node || plist_get_node_type(manifest.node) != PLIST_DICT) {
        problem = "Manifest.plist is missing or unreadable";
        return kAMDNotFoundError;
    }
    const std::string db = folder + "/Manifest.db";
    struct stat st {};
    if (::stat(db.c_str(), &st) != 0 || st.st_size == 0) {
        problem = "Manifest.db is missing";
        return kAMDNotFoundError;
    }
    // An encrypted backup's Manifest.db is encrypted too: only the phone can read it.
    if (boolMember(manifest.node, "IsEncrypted"))
        return kAMDSuccess;
    sqlite3 *handle = nullptr;
    sqlite3_stmt *rows = nullptr;
    const std::string uri = "file:" + db + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(handle, "SELECT fileID, file FROM Files WHERE flags = 1", -1, &rows, nullptr) != SQLITE_OK) {
        problem = "Manifest.db cannot be read";
        sqlite3_close(handle);
        return kAMDNotFoundError;
    }
    int32_t result = kAMDSuccess;
    for (;;) {
        const int step = sqlite3_step(rows);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            problem = "Manifest.db is damaged";
            result = kAMDNotFoundError;
            break;
        }
        const unsigned char *idText = sqlite3_column_text(rows, 0);
        const std::string id = idText ? reinterpret_cast<const char *>(idText) : "";
        if (id.size() < 3 || id.find('/') != std::string::npos || id.find("..") != std::string::npos) {
            problem = "Manifest.db lists a file with a bad name";
            result = kAMDNotFoundError;
            break;
        }
        const std::string relative = id.substr(0, 2) + "/" + id;
        struct stat fst {};
        const auto known = hashedFiles ? hashedFiles->find(relative) : decltype(hashedFiles->end()){};
        if (hashedFiles && known != hashedFiles->end())
            fst.st_size = static_cast<off_t>(known->second);
        else if (::stat((folder + "/" + relative).c_str(), &fst) != 0) {
            problem = "missing file " + id;
            result = kAMDNotFoundError;
            break;
        }
        uint64_t recorded = 0;
        if (sizeOfManifestBlob(static_cast<const char *>(sqlite3_column_blob(rows, 1)),
                               static_cast<std::size_t>(sqlite3_column_bytes(rows, 1)), recorded) &&
            recorded != static_cast<uint64_t>(fst.st_size)) {
            problem = "file " + id + " has " + std::to_string(fst.st_size) + " bytes, the backup recorded " +
                      std::to_string(recorded);
            result = kAMDNotFoundError;
            break;
        }
    }
    sqlite3_finalize(rows);
    sqlite3_close(handle);
    return result;
}

} // namespace amd::backup
