// The texts the 照片与文件 window shows: sizes, times, progress, outcomes and the reasons for
// failures, in GBK like every text of the program (names from the phone in GB18030, which keeps
// every character). Pure.
#pragma once

#include "files/device_transfer.h"
#include "files/photo_export.h"

#include <cstdint>
#include <string>

std::string SizeText(uint64_t bytes);               // "512 B", "1.5 KB", "3.2 MB", "1.07 GB"
std::string DateTimeText(int64_t ns);               // "2026-12-12 10:00" (this computer's time zone)
std::string DurationText(double seconds);           // "45 秒", "3 分 20 秒", "1 小时 5 分"
std::string ExportProgressText(const ExportProgress &p);
// How an export ended, in the words of what it was: an export of the camera roll (照片) or a
// download from the phone (文件), which share the copying.
enum class CopyKind { Export, Download };
std::string ExportResultText(const ExportResult &r, CopyKind kind = CopyKind::Export);
std::string UploadResultText(const UploadResult &r);
// Why a phone operation failed, for a result code of AfcConnection.
std::string FilesErrorText(int32_t code);
// A UTF-8 name from the phone as the program shows it (GB18030 bytes).
std::string DeviceTextForDisplay(const std::string &utf8);
// A name the user typed (GB18030 bytes) as a UTF-8 file name for the phone; empty when it cannot be
// one (empty, only spaces, "." or "..", or holding "/").
std::string NameFromUser(const std::string &typed);
