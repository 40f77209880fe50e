// Texts of the 照片与文件 window (see files_text.h).
#include "files/files_text.h"

#include "device/afc_connection.h"
#include "device/result_codes.h"
#include "platform/text/text.h"

#include <cmath>
#include <cstdio>
#include <ctime>

std::string SizeText(uint64_t bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024ull * 1024)
        std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
    else if (bytes < 1024ull * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024));
    else
        std::snprintf(text, sizeof text, "%.2f GB", bytes / (1024.0 * 1024 * 1024));
    return text;
}

std::string DateTimeText(int64_t ns)
{
    const time_t t = static_cast<time_t>(ns / 1000000000);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string DurationText(double seconds)
{
    const long s = std::lround(std::max(0.0, seconds));
    if (s < 60)
        return std::to_string(s) + " 秒";
    if (s < 3600)
        return std::to_string(s / 60) + " 分 " + std::to_string(s % 60) + " 秒";
    return std::to_string(s / 3600) + " 小时 " + std::to_string(s / 60 % 60) + " 分";
}

std::string ExportProgressText(const ExportProgress &p)
{
    char speed[32];
    std::snprintf(speed, sizeof speed, "%.1f MB/s", p.bytesPerSecond / (1024.0 * 1024));
    std::string text = "已完成 " + std::to_string(p.filesDone) + "/" + std::to_string(p.filesTotal) + " 个文件, " +
                       SizeText(p.bytesDone) + "/" + SizeText(p.bytesTotal) + ", " + speed;
    if (p.secondsLeft >= 0)
        text += ", 剩余约 " + DurationText(p.secondsLeft);
    if (!p.currentName.empty())
        text += "  " + DeviceTextForDisplay(p.currentName);
    return text;
}

std::string ExportResultText(const ExportResult &r, CopyKind kind)
{
    const std::string verb = kind == CopyKind::Export ? "导出" : "下载";
    std::string counts = (kind == CopyKind::Export ? "复制 " : "下载 ") + std::to_string(r.copied) + " 个";
    if (r.alreadyThere)
        counts += ", 已存在跳过 " + std::to_string(r.alreadyThere) + " 个";
    if (r.renamed)
        counts += ", 同名不同文件另存(加编号) " + std::to_string(r.renamed) + " 个";
    if (r.converted)
        counts += ", HEIC 另存 JPEG " + std::to_string(r.converted) + " 个";
    if (r.notConverted)
        counts += ", HEIC 另存 JPEG 失败 " + std::to_string(r.notConverted) + " 个";
    if (!r.refused.empty())
        counts += ", 手机拒绝读取 " + std::to_string(r.refused.size()) + " 个(" + DeviceTextForDisplay(r.refused.front()) +
                  (r.refused.size() > 1 ? " 等)" : ")");
    switch (r.outcome) {
    case ExportOutcome::Done:
        // Files the phone would not give, or JPEGs that could not be written, are no success to report.
        return (r.refused.empty() && r.notConverted == 0 ? verb + "完成: " : verb + "结束, 有文件未能" + verb + ": ") +
               counts;
    case ExportOutcome::Cancelled:
        return "已取消" + verb + ": " + counts + "。未完成的文件没有留下,下次" + verb + "会重新复制";
    case ExportOutcome::Failed:
        break;
    }
    std::string why;
    switch (r.problem) {
    case ExportProblem::DeviceGone:
        why = "设备已断开或没有响应";
        break;
    case ExportProblem::DiskFull:
        why = "电脑磁盘空间已满";
        break;
    case ExportProblem::FileTooLarge:
        why = "文件超过目标磁盘允许的大小(FAT32 格式最大 4 GB,请换用 exFAT/NTFS 磁盘)";
        break;
    case ExportProblem::TargetUnwritable:
        why = "无法写入目标文件夹";
        break;
    default:
        why = FilesErrorText(r.code);
        break;
    }
    const std::string where = r.failedFile.empty() ? std::string() : ",停在 " + DeviceTextForDisplay(r.failedFile);
    return verb + "中断(" + why + ")" + where + ": " + counts + "。已复制的文件完整保留,再次" + verb +
           "会从未完成的文件继续";
}

std::string UploadResultText(const UploadResult &r)
{
    std::string text = "上传 " + std::to_string(r.uploaded) + " 个文件";
    if (r.renamed)
        text += ", 同名另存(加编号) " + std::to_string(r.renamed) + " 个";
    if (r.cancelled)
        return "已取消上传: " + text + "。未完成的文件没有留在手机上";
    if (r.code != 0 || r.localUnreadable) {
        const std::string why = r.localUnreadable ? std::string("无法读取电脑上的文件") : FilesErrorText(r.code);
        return "上传中断(" + why + "): " + text +
               (r.failedFile.empty() ? "" : ", 停在 " + DeviceTextForDisplay(r.failedFile));
    }
    return "上传完成: " + text;
}

std::string FilesErrorText(int32_t code)
{
    switch (code) {
    case kAfcNotFound:
        return "文件不存在";
    case kAfcPermissionDenied:
        return "手机拒绝访问";
    case kAfcNoSpaceLeft:
        return "手机存储空间不足";
    case kAfcExists:
        return "已有同名的文件或文件夹";
    case kAfcIsDirectory:
        return "这是一个文件夹";
    case kAfcUnknownError:
        return "手机拒绝了操作(文件夹不为空?)";
    case kAppNotSharedError:
        return "这个应用没有开启文件共享";
    case kServiceDeviceGone:
        return "设备已断开";
    case kServiceTimedOut:
        return "设备没有响应";
    case kServiceNotConnected:
        return "与设备的连接已断开";
    case kAMDPasswordProtectedError:
        return "手机已锁屏,请解锁后重试";
    case kServiceNoSession:
        return "设备尚未配对或未建立会话";
    default:
        break;
    }
    char text[48];
    std::snprintf(text, sizeof text, "错误代码 0x%08X", static_cast<unsigned>(code));
    return text;
}

std::string DeviceTextForDisplay(const std::string &utf8)
{
    return platform::text::utf8ToGb18030(utf8);
}

std::string NameFromUser(const std::string &typed)
{
    std::string name = platform::text::utf16ToUtf8(platform::text::gbkToUtf16(typed));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    while (!name.empty() && name.front() == ' ')
        name.erase(0, 1);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return {};
    return name;
}
