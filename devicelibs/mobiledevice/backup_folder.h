// Backup folders on this computer: reading what one says of itself (Info.plist, Status.plist,
// Manifest.plist, Manifest.db), checking one before a restore, and the working folder a new backup
// is made in (device_backup.h describes the layout).
#pragma once

#include "device_backup.h"

#include <plist/plist.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace amd::backup {

// KELM_BACKUP_TRACE=1: the time of each step of a backup on stderr (for measuring, not for users).
void traceStep(const char *step);

// <root>/.kelm-incoming: the working folders and the lock files.
std::string incomingRoot(const std::string &root);

// The text of a string node; empty for anything else (nullptr included).
std::string plistText(plist_t node);

// A property list file (binary or XML), or nullptr when it cannot be read or is not one. At most
// 64 MB is read. The caller frees it.
plist_t readPlistFile(const std::string &path);
// The same from bytes in memory.
plist_t plistFromBytes(const char *data, std::size_t size);

// Takes the backup lock of one phone under root (an flock that also holds against other
// processes). -1 with errno EWOULDBLOCK when a backup or restore of that phone holds it, -1 with
// another errno when the lock file cannot be made; else the descriptor to close when done.
int lockPhone(const std::string &root, const std::string &udid);

// Makes <root>/.kelm-incoming/<udid> the starting point of a new backup, in two parts. This one:
// whatever an earlier attempt left is removed, the files at the top of the complete backup
// <root>/<udid> are hard-linked (copied where links are not possible) and its folders made, empty. The phone reads the working
// folder's Status.plist and Manifest.db to learn what the computer already has, and its first upload
// is a Status.plist that says "new". A working folder nobody holds the lock of is an attempt that did
// not finish, whatever it holds. 0 or an errno.
int prepareWorkingFolder(const std::string &root, const std::string &udid);
// The second part: what the complete backup's folders (the hashed file folders) hold, linked into
// the working folder's, each folder once, by whoever needs it first: linkAll (a thread of its own,
// while the phone reads the top files and writes new ones there) or linkOne (the exchange, for a
// file the phone sends into a folder before linkAll got to it). Nothing may be written in a folder
// before it is linked, nor read below the top before linkAll has finished.
class SubfolderLinker {
public:
    SubfolderLinker(const std::string &root, const std::string &udid);
    // Links every folder not linked yet. 0 or the first errno.
    int linkAll();
    // Folder `name` of the top linked: now, unless it is (then 0 at once) or is being linked (then
    // after waiting for that). A name the complete backup has no folder of needs nothing. 0 or an
    // errno.
    int linkOne(const std::string &name);

private:
    struct Folder {
        bool done = false;
        int error = 0;
    };
    // Links `name` unless someone did or does; its outcome.
    int claim(const std::string &name);

    std::string complete_;
    std::string work_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, Folder> folders_; // claimed ones, guarded by mutex_
};

// Puts a finished working folder in the place of <root>/<udid>: its new data is flushed to the disk,
// the two folders are exchanged in one step (the previous backup is never missing, not even after a
// crash), and the previous one is removed on a thread of its own (it holds a link of every file, and
// the new backup is whole without waiting for that). 0 or an errno (the complete backup is then unchanged).
// written: the files this backup wrote into the working folder (the others are links of files already
// on the disk); each is flushed before the exchange.
int commitWorkingFolder(const std::string &root, const std::string &udid, const std::vector<std::string> &written);

// True when the folder's Status.plist says the backup finished.
bool statusFinished(const std::string &folder);

// kelm_backup_read_info / kelm_backup_check.
int32_t readBackupInfo(const std::string &folder, kelm_backup_info &info);
// hashedFiles, when given: the sizes of the files in the hashed file folders ("ab/ab12…"), as a walk
// of the folder just found them; a file not among them is looked up on the disk.
int32_t checkBackup(const std::string &folder, std::string &problem,
                    const std::unordered_map<std::string, uint64_t> *hashedFiles = nullptr);

// The size a Files row of Manifest.db records for a file: its blob is a keyed archive whose file
// object (or the blob itself) has an integer "Size". False when the blob says nothing readable.
bool sizeOfManifestBlob(const char *data, std::size_t size, uint64_t &out);

} // namespace amd::backup
