// What the 备份与恢复 window says: the progress line of a running job and the sentence for how a job
// ended, from the library's result code and the phone's own error.
#pragma once

#include "backup/backup_job.h"

#include <string>

// "正在备份：45%  已接收 120 个文件，350.2 MB，12.3 MB/s" and the passcode request while the phone
// waits for it. GBK.
std::string BackupProgressText(BackupJobState::Kind kind, const BackupProgress &progress, double megabytesPerSecond);

// The message for a finished job. GBK.
std::string BackupOutcomeText(BackupJobState::Kind kind, int32_t code, const BackupResult &result);

// Result codes of the backup functions the window tells apart (a phone that left answers
// kAMDDeviceDisconnectedError, named in device/result_codes.h).
inline constexpr int32_t kBackupReadError = static_cast<int32_t>(0xE8000004u);
inline constexpr int32_t kBackupWriteError = static_cast<int32_t>(0xE8000005u);
inline constexpr int32_t kBackupNotFound = static_cast<int32_t>(0xE8000008u);
inline constexpr int32_t kBackupNotConnected = static_cast<int32_t>(0xE800000Bu);
inline constexpr int32_t kBackupTimeOut = static_cast<int32_t>(0xE800000Cu);
inline constexpr int32_t kBackupBusy = static_cast<int32_t>(0xE8000011u);
inline constexpr int32_t kBackupDeviceLocked = static_cast<int32_t>(0xE800001Au);
// The jobs start their services in the program's session with the phone: without one they cannot.
inline constexpr int32_t kBackupNoSession = static_cast<int32_t>(0xE800001Eu);
inline constexpr int32_t kBackupSystemTooOld = static_cast<int32_t>(0xE800007Eu);
inline constexpr int32_t kBackupNoSpace = static_cast<int32_t>(0xE80000C0u);
inline constexpr int32_t kBackupPasswordRequired = static_cast<int32_t>(0xE80000EEu);
