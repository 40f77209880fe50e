// One backup or restore running on a thread of its own, on its own service connection. The window
// reads its progress by polling (a timer), so the job never waits for the window thread, and the
// window thread never waits for the phone. A cancel takes effect within a second (the library asks for
// it every quarter second). The job's state outlives the window: closing the window cancels the job,
// which then ends by itself.
#pragma once

#include "device/backup_functions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct BackupJobState {
    // EncryptionOn / EncryptionOff: the phone's backup encryption turned on or off.
    enum class Kind { Backup, Restore, EncryptionOn, EncryptionOff };
    Kind kind = Kind::Backup;
    std::string udid;

    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};

    // Guarded by mutex.
    std::mutex mutex;
    BackupProgress progress{kBackupStageStarting, -1, 0, 0};
    double megabytesPerSecond = 0;
    int32_t code = 0;
    BackupResult result{};
    // When the phone's first bytes came (the rate counts from there).
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Starts a backup of the phone of handle into root. nullptr when a job of this program already runs
// for udid (the library refuses one of another program with kAMDBusyError).
std::shared_ptr<BackupJobState> StartBackupJob(uint32_t handle, const std::string &udid, const std::string &root,
                                               bool full);
// Starts a restore of <root>/<sourceUdid> to the phone of handle. password (UTF-8) is handed to the
// library and wiped from the job's copy once the call returns; it is never stored.
std::shared_ptr<BackupJobState> StartRestoreJob(uint32_t handle, const std::string &udid, const std::string &root,
                                                const std::string &sourceUdid, std::string password);
// Turns the backup encryption of the phone of handle on (with newPassword) or off (with oldPassword,
// the current one). The password (UTF-8) is handed to the library and wiped from the job's copy once
// the call returns; it is never stored.
std::shared_ptr<BackupJobState> StartEncryptionJob(uint32_t handle, const std::string &udid, const std::string &root,
                                                   bool on, std::string password);
// Called on the job's thread as each job ends (after done is set), so the window learns of the
// outcome at once rather than at its next progress tick. Must not block; nullptr: nothing is called.
void SetBackupJobEndedHandler(void (*handler)());
// True while a job of this program runs for udid.
bool BackupJobRunning(const std::string &udid);
