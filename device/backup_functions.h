// The program's own declarations of the device library's backup functions (kelm_device_backup and
// friends), bound by name at first use like the rest (device_functions.h). The records mirror the
// library's C layout field for field; paths and texts crossing here are UTF-8. When the library or a
// function cannot be found, the calls return kAMDUndefinedError.
#pragma once

#include <cstdint>

struct BackupProgress {
    int32_t stage;   // kBackupStage…
    double percent;  // the phone's overall percent; -1 before it said
    uint64_t files;  // files received (backup) or sent (restore)
    uint64_t bytes;
};
inline constexpr int32_t kBackupStageStarting = 0;
inline constexpr int32_t kBackupStagePasscode = 1; // a current phone waits for its passcode
inline constexpr int32_t kBackupStageTransfer = 2;
inline constexpr int32_t kBackupStageFinishing = 3;

struct BackupResult {
    int32_t cancelled;
    int64_t phoneErrorCode;
    char phoneMessage[512];
    int32_t hostErrno;
    uint64_t files;
    uint64_t bytes;
};

struct BackupInfo {
    char udid[64];
    char deviceName[256];
    char productType[64];
    char productVersion[32];
    int64_t date; // Unix time, 0 unknown
    uint64_t size;
    int32_t encrypted;
    int32_t complete;
    int32_t damaged;
};

// Called on the job's thread at least every quarter second; nonzero cancels.
using BackupProgressFunction = int32_t (*)(const BackupProgress *progress, void *context);

inline constexpr uint32_t kBackupFull = 1;
inline constexpr uint32_t kRestoreNoReboot = 1;

namespace MobileDevice {

// Blocking: job threads only. root holds one folder per phone (<root>/<udid>).
int32_t kelm_device_backup(uint32_t device, const char *root, uint32_t flags, BackupProgressFunction progress,
                           void *context, BackupResult *result);
int32_t kelm_device_restore(uint32_t device, const char *root, const char *sourceUdid, const char *password,
                            uint32_t flags, BackupProgressFunction progress, void *context, BackupResult *result);
// Backup encryption on (newPassword), off (oldPassword) or a new password (both); UTF-8, never kept.
int32_t kelm_backup_change_password(uint32_t device, const char *root, const char *oldPassword,
                                    const char *newPassword, BackupProgressFunction progress, void *context,
                                    BackupResult *result);
int32_t kelm_backup_read_info(const char *folder, BackupInfo *info);
int32_t kelm_backup_check(const char *folder, char *problem, uint32_t problemSize);

} // namespace MobileDevice
