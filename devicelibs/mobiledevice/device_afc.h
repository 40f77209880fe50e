/* Our own additions to libMobileDevice.so for files on the device: AFC connections to the media
 * area (com.apple.afc) and to an app's folder (com.apple.mobile.house_arrest), and the file
 * operations on them. Named in this program's style, since the vendor's AFC entry points do not
 * fit a connection per job.
 *
 * Each connection is a service connection of its own: the device's lock is held only while lockdown
 * starts the service (a session must be running: AMDeviceStartSession), so reads and writes never
 * wait for, nor hold up, the steps of the device thread. One connection serves one caller at a time
 * (calls on it are serialised); open several for parallel work. Every receive on it is under the
 * receive limit (10 s, or KELM_AMD_RECEIVE_LIMIT_MS): a device that goes silent ends the call with
 * kAMDTimeOutError and the connection is then broken (every later call fails; close it). When the
 * device leaves, a call blocked on it returns kAMDDeviceDisconnectedError at once.
 *
 * Paths are UTF-8, as the device names its files. Results: 0 success; the device's AFC status as
 * one of the kKelmAfc codes below (small numbers, 1..63) when it refused the operation; or a kAMD
 * code: kAMDInvalidArgumentError (NULL or bad argument), kAMDDeviceDisconnectedError,
 * kAMDTimeOutError, kAMDInvalidResponseError (a reply that is not AFC, or not the reply asked for:
 * the connection is broken from then on), kAMDNotConnectedError (the connection broke earlier). */
#ifndef KELM_DEVICELIBS_DEVICE_AFC_H
#define KELM_DEVICELIBS_DEVICE_AFC_H

#include "mobiledevice.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* AFC status codes as the device sends them. */
#define kKelmAfcUnknownError 1
#define kKelmAfcHeaderInvalid 2
#define kKelmAfcNoResources 3
#define kKelmAfcReadError 4
#define kKelmAfcWriteError 5
#define kKelmAfcUnknownPacketType 6
#define kKelmAfcInvalidArgument 7
#define kKelmAfcNotFound 8
#define kKelmAfcIsDirectory 9
#define kKelmAfcPermissionDenied 10
#define kKelmAfcServiceNotConnected 11
#define kKelmAfcTimeout 12
#define kKelmAfcTooMuchData 13
#define kKelmAfcEndOfData 14
#define kKelmAfcNotSupported 15
#define kKelmAfcExists 16
#define kKelmAfcBusy 17
#define kKelmAfcNoSpaceLeft 18
#define kKelmAfcWouldBlock 19
#define kKelmAfcIoError 20
#define kKelmAfcInterrupted 21
#define kKelmAfcInProgress 22
#define kKelmAfcInternalError 23
#define kKelmAfcDirectoryNotEmpty 33

/* house_arrest refused the app: it is not installed, or (documents) does not share its documents.
 * A code of our own, outside the vendor's range. */
#define kKelmAppNotSharedError KELM_AMD_CODE(0xE8100001)

typedef struct KelmAfcConnection *KelmAfcConnectionRef;

/* File modes of kelm_device_afc_file_open. */
enum {
    kKelmAfcRead = 1,       /* r  */
    kKelmAfcReadWrite = 2,  /* r+: created when missing */
    kKelmAfcWriteNew = 3,   /* w: created or truncated */
    kKelmAfcReadWriteNew = 4, /* w+ */
    kKelmAfcAppend = 5,     /* a  */
    kKelmAfcReadAppend = 6  /* a+ */
};

enum { kKelmAfcFile = 0, kKelmAfcDirectory = 1, kKelmAfcLink = 2, kKelmAfcOther = 3 };

typedef struct {
    uint64_t size;
    uint64_t blocks;
    uint32_t links;
    int32_t type;        /* kKelmAfcFile ... */
    int64_t modifiedNs;  /* since 1970, nanoseconds; 0 when the device did not say */
    int64_t createdNs;
    char linkTarget[1024]; /* the target of a link as the device gives it (cut to fit), else "" */
} KelmAfcFileInfo;

typedef struct {
    uint64_t totalBytes;
    uint64_t freeBytes;
    uint32_t blockSize;
    char model[64];
} KelmAfcDeviceInfo;

/* Opens a connection to the media area (com.apple.afc). Needs a session on the device. On failure
 * *afc is NULL and the result is a code of AMDeviceStartSession's kind (kAMDSessionInactiveError,
 * kAMDInvalidServiceError, kAMDPasswordProtectedError ...), kAMDMuxConnectError when the service's
 * port could not be reached, or a code every step can give. */
KELM_AMD_EXPORT int32_t kelm_device_afc_open(uint32_t device, KelmAfcConnectionRef *afc);
/* Opens a connection to an app's folder: documents (container 0: VendDocuments, the folder an app
 * shares with the computer) or its whole container (container 1: VendContainer). The same codes,
 * and kKelmAppNotSharedError when the device refuses the app. */
KELM_AMD_EXPORT int32_t kelm_device_house_arrest_open(uint32_t device, const char *bundleId, int32_t container,
                                                      KelmAfcConnectionRef *afc);
/* Closes the connection and frees it (NULL is fine). Always 0. Files left open are closed by the
 * device with the connection. */
KELM_AMD_EXPORT int32_t kelm_device_afc_close(KelmAfcConnectionRef afc);
/* Frees what the calls below hand out. */
KELM_AMD_EXPORT void kelm_device_afc_free(void *memory);

/* The names in a folder, without "." and "..": *names is one block of *count NUL-terminated UTF-8
 * names (free with kelm_device_afc_free; NULL when count is 0). */
KELM_AMD_EXPORT int32_t kelm_device_afc_read_directory(KelmAfcConnectionRef afc, const char *path, char **names,
                                                       uint32_t *count);
KELM_AMD_EXPORT int32_t kelm_device_afc_get_file_info(KelmAfcConnectionRef afc, const char *path,
                                                      KelmAfcFileInfo *info);
KELM_AMD_EXPORT int32_t kelm_device_afc_get_device_info(KelmAfcConnectionRef afc, KelmAfcDeviceInfo *info);
KELM_AMD_EXPORT int32_t kelm_device_afc_make_directory(KelmAfcConnectionRef afc, const char *path);
/* Removes a file, link or empty folder (a folder with contents: kKelmAfcUnknownError, as the device
 * answers). */
KELM_AMD_EXPORT int32_t kelm_device_afc_remove_path(KelmAfcConnectionRef afc, const char *path);
KELM_AMD_EXPORT int32_t kelm_device_afc_remove_path_and_contents(KelmAfcConnectionRef afc, const char *path);
KELM_AMD_EXPORT int32_t kelm_device_afc_rename_path(KelmAfcConnectionRef afc, const char *from, const char *to);

KELM_AMD_EXPORT int32_t kelm_device_afc_file_open(KelmAfcConnectionRef afc, const char *path, int32_t mode,
                                                  uint64_t *file);
/* Reads up to length bytes into buffer, asking the device for large blocks; fills the buffer unless
 * the file ends first. *got: the bytes read, 0 at the end of the file. */
KELM_AMD_EXPORT int32_t kelm_device_afc_file_read(KelmAfcConnectionRef afc, uint64_t file, void *buffer,
                                                  uint64_t length, uint64_t *got);
/* Writes all length bytes (in several packets when large). */
KELM_AMD_EXPORT int32_t kelm_device_afc_file_write(KelmAfcConnectionRef afc, uint64_t file, const void *buffer,
                                                   uint64_t length);
/* whence: 0 from the start, 1 from the position, 2 from the end. */
KELM_AMD_EXPORT int32_t kelm_device_afc_file_seek(KelmAfcConnectionRef afc, uint64_t file, int64_t offset,
                                                  int32_t whence);
KELM_AMD_EXPORT int32_t kelm_device_afc_file_tell(KelmAfcConnectionRef afc, uint64_t file, uint64_t *position);
KELM_AMD_EXPORT int32_t kelm_device_afc_file_set_size(KelmAfcConnectionRef afc, uint64_t file, uint64_t size);
/* operation as flock(2) numbers it: LOCK_SH 1, LOCK_EX 2, LOCK_NB 4 (added), LOCK_UN 8. */
KELM_AMD_EXPORT int32_t kelm_device_afc_file_lock(KelmAfcConnectionRef afc, uint64_t file, uint64_t operation);
KELM_AMD_EXPORT int32_t kelm_device_afc_file_close(KelmAfcConnectionRef afc, uint64_t file);

#ifdef __cplusplus
}
#endif

#endif
