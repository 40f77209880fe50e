/* Our own addition to libMobileDevice.so: a backup of the phone into a folder on this computer and a
 * restore from one, through com.apple.mobilebackup2, and reading what a backup folder holds. Named in
 * this program's style, since no vendor library offers them.
 *
 * Layout (the one Debian's idevicebackup2 and other tools read): <root>/<udid>/ holds Info.plist,
 * Status.plist, Manifest.plist, Manifest.db and the hashed file folders (00 … ff). A backup is made in
 * <root>/.kelm-incoming/<udid>/, which starts as hard links of the last complete backup's files (so
 * unchanged files cost nothing and the phone sends only what changed); it replaces <root>/<udid> only
 * when the phone reports success, in one atomic exchange of the two folders. An interrupted,
 * cancelled or failed backup leaves the complete one whole, and its working folder is marked failed
 * (<root>/.kelm-incoming/<udid>/Status.plist not finished) until the next backup starts over. */
#ifndef KELM_DEVICELIBS_DEVICE_BACKUP_H
#define KELM_DEVICELIBS_DEVICE_BACKUP_H

#include "mobiledevice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KELM_BACKUP_STAGE_STARTING 0 /* starting the service, writing Info.plist */
#define KELM_BACKUP_STAGE_PASSCODE 1 /* the request is sent; a current phone waits for its passcode */
#define KELM_BACKUP_STAGE_TRANSFER 2 /* the phone sends or receives files */
#define KELM_BACKUP_STAGE_FINISHING 3 /* the phone said success; the folder is being put in place */

typedef struct kelm_backup_progress {
    int32_t stage;
    double percent;  /* the phone's overall percent, 0 … 100; -1 before it said */
    uint64_t files;  /* files received (backup) or sent (restore) so far */
    uint64_t bytes;  /* bytes of file contents so far */
} kelm_backup_progress;

/* Called on the job's thread at least every quarter of a second while the job runs; return nonzero
 * to cancel (the job then ends within a second). Must not block on the window thread. */
typedef int32_t (*kelm_backup_progress_fn)(const kelm_backup_progress *progress, void *context);

typedef struct kelm_backup_result {
    int32_t cancelled;          /* 1: the progress function asked to stop */
    int64_t phoneErrorCode;     /* the phone's ErrorCode when it refused or failed (0 none) */
    char phoneMessage[512];     /* its ErrorDescription (UTF-8), or empty */
    int32_t hostErrno;          /* the first error this computer met writing files (ENOSPC…), or 0 */
    uint64_t files;             /* files moved in all */
    uint64_t bytes;
} kelm_backup_result;

#define KELM_BACKUP_FULL 1u      /* kelm_device_backup: ask the phone for a full backup */
#define KELM_RESTORE_NO_REBOOT 1u /* kelm_device_restore: the phone does not restart at the end */

/* Backs the phone up into <root>/<udid>. Needs a session on the device (AMDeviceConnect and
 * AMDeviceStartSession, as kelm_device_afc_open): the service is started in it (the device's lock is
 * held only for that) and runs on a connection of the job's own, so other steps on the device go on
 * meanwhile. Blocks until the backup ends: call it on a
 * job thread, never the window thread. result (optional) is filled in every case. Returns 0 when the
 * backup is complete in <root>/<udid>, otherwise:
 *   kAMDInvalidArgumentError      root NULL or not a folder that can be written
 *   kAMDBusyError                 a backup or restore of this phone already runs (this process or another)
 *   kAMDDeviceDisconnectedError   the phone left
 *   kAMDTimeOutError              the phone fell silent (10 s; 200 s for the passcode wait)
 *   kAMDPasswordProtectedError    the passcode was not entered on the phone (its ErrorCode 208)
 *   kAMDNoSpaceError              this computer's disk filled up (or the phone said it would not fit)
 *   kAMDWriteError                another error writing the backup (hostErrno says which)
 *   kAMDUndefinedError            cancelled (result->cancelled), or the phone failed (phoneErrorCode)
 *   kAMDInvalidResponseError      the phone sent something unreadable
 * and the codes of starting a service (kAMDNotConnectedError without AMDeviceConnect,
 * kAMDSessionInactiveError without a session, kAMDInvalidServiceError, …). */
KELM_AMD_EXPORT int32_t kelm_device_backup(uint32_t device, const char *root, uint32_t flags,
                                           kelm_backup_progress_fn progress, void *context,
                                           kelm_backup_result *result);

/* Restores <root>/<sourceUdid> (NULL: the phone's own udid) to the phone. The backup is checked
 * before anything is sent (kelm_backup_check); an encrypted backup needs password (UTF-8, used for
 * this call only, never stored), which the phone judges. Returns 0 when the phone took every file
 * (it then restarts unless KELM_RESTORE_NO_REBOOT), otherwise the codes of kelm_device_backup and:
 *   kAMDNotFoundError             no complete backup at that place, or it is damaged (nothing sent)
 *   kAMDDeviceOSVersionTooLow     the backup comes from a newer system than the phone's (nothing sent)
 *   kAMDPasswordRequiredError     encrypted and no password given (nothing sent), or the phone refused
 *                                 the password (ErrorCode 207; nothing on the phone changed) */
KELM_AMD_EXPORT int32_t kelm_device_restore(uint32_t device, const char *root, const char *sourceUdid,
                                            const char *password, uint32_t flags,
                                            kelm_backup_progress_fn progress, void *context,
                                            kelm_backup_result *result);

/* Turns the phone's backup encryption on (newPassword alone), off (oldPassword alone) or changes its
 * password (both), through mobilebackup2's ChangePassword request. The passwords (UTF-8) are used for
 * this call only, never stored; the phone judges them, and a current phone asks for its passcode
 * first (stage KELM_BACKUP_STAGE_PASSCODE). root is the backup folder (a backup of the phone must not
 * run meanwhile). Returns 0 when the phone took the change, otherwise the codes of
 * kelm_device_backup and:
 *   kAMDInvalidArgumentError      neither password given
 *   kAMDPasswordRequiredError     the phone refused the old password (ErrorCode 207; nothing changed)
 *   kAMDUndefinedError            the phone refused otherwise, e.g. encryption already on or off
 *                                 (phoneErrorCode, phoneMessage), or cancelled */
KELM_AMD_EXPORT int32_t kelm_backup_change_password(uint32_t device, const char *root, const char *oldPassword,
                                                    const char *newPassword, kelm_backup_progress_fn progress,
                                                    void *context, kelm_backup_result *result);

/* What a backup folder says of itself. Texts are UTF-8, cut to fit. */
typedef struct kelm_backup_info {
    char udid[64];
    char deviceName[256];
    char productType[64];
    char productVersion[32];
    int64_t date;       /* Unix time of the backup (Status.plist Date, else Info.plist Last Backup Date), 0 unknown */
    uint64_t size;      /* bytes of every file under the folder */
    int32_t encrypted;  /* Manifest.plist IsEncrypted */
    int32_t complete;   /* Status.plist SnapshotState is "finished" */
    int32_t damaged;    /* see kelm_backup_check */
} kelm_backup_info;

/* Reads Info.plist, Status.plist and Manifest.plist of one backup folder (<root>/<udid>) and adds up
 * its size. 0, kAMDInvalidArgumentError for NULL arguments, kAMDNotFoundError when the folder has no
 * Info.plist, Status.plist or Manifest.plist that can be read (info then holds what was found). */
KELM_AMD_EXPORT int32_t kelm_backup_read_info(const char *folder, kelm_backup_info *info);

/* Checks one backup folder before a restore: readable Info.plist, Status.plist finished,
 * Manifest.plist and Manifest.db present; for a backup that is not encrypted every file that
 * Manifest.db lists is present with the size it records. 0, or kAMDNotFoundError with the first
 * problem in problem (UTF-8, may be NULL). */
KELM_AMD_EXPORT int32_t kelm_backup_check(const char *folder, char *problem, uint32_t problemSize);

#ifdef __cplusplus
}
#endif

#endif
