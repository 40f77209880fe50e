// Texts of the 备份与恢复 window (backup_messages.h).
#include "backup/backup_messages.h"

#include "device/result_codes.h"
#include "platform/text/text.h"

#include <cstdio>
#include <cstring>

namespace {

std::string megabytes(uint64_t bytes)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return buf;
}

} // namespace

std::string BackupProgressText(BackupJobState::Kind kind, const BackupProgress &p, double mbps)
{
    const bool backup = kind == BackupJobState::Kind::Backup;
    if (kind == BackupJobState::Kind::EncryptionOn || kind == BackupJobState::Kind::EncryptionOff)
        return p.stage == kBackupStagePasscode
                   ? "请在手机上输入锁屏密码，手机确认后才会更改备份加密（手机最多等待约 3 分钟）。"
                   : "正在更改手机的备份加密…";
    switch (p.stage) {
    case kBackupStageStarting:
        return backup ? "正在连接手机，准备备份…" : "正在连接手机，准备恢复…";
    case kBackupStagePasscode:
        return backup ? "请在手机上输入锁屏密码，手机确认后备份才会开始（手机最多等待约 3 分钟）。"
                      : "请在手机上输入锁屏密码，手机确认后恢复才会开始（手机最多等待约 3 分钟）。";
    case kBackupStageFinishing:
        return "手机已发送完毕，正在保存备份…";
    default:
        break;
    }
    char line[256];
    const int percent = p.percent < 0 ? 0 : static_cast<int>(p.percent);
    std::snprintf(line, sizeof line, "%s：%d%%  已%s %llu 个文件，%s，%.1f MB/s", backup ? "正在备份" : "正在恢复",
                  percent, backup ? "接收" : "发送", static_cast<unsigned long long>(p.files), megabytes(p.bytes).c_str(),
                  mbps);
    return line;
}

namespace {

std::string encryptionOutcome(bool on, int32_t code, const BackupResult &r)
{
    if (code == kAMDSuccess)
        return on ? "备份加密已开启：以后的备份都需要这个密码才能恢复，请牢记，本程序不会保存它。"
                  : "备份加密已关闭：以后的备份不再加密。";
    const std::string unchanged = "备份加密没有改变。";
    if (r.cancelled)
        return "已取消。" + unchanged;
    switch (code) {
    case kBackupPasswordRequired:
        return "备份密码不正确，手机拒绝了更改。" + unchanged;
    case kBackupDeviceLocked:
        return "手机上没有输入锁屏密码（设备已锁定，错误 208）。" + unchanged + "请解锁手机后重试。";
    case kBackupBusy:
        return "这台手机正在备份或恢复，请等它完成后再试。";
    case kAMDDeviceDisconnectedError:
        return "手机已断开。" + unchanged;
    case kBackupTimeOut:
        return "手机长时间没有响应，已停止。" + unchanged;
    case kBackupNotConnected:
    case kBackupNoSession:
        return "程序与手机之间没有可用的会话（手机可能已锁屏或尚未信任这台电脑）。" + unchanged +
               "请解锁手机后重新连接。";
    default:
        break;
    }
    char line[1024];
    if (r.phoneErrorCode != 0) {
        std::snprintf(line, sizeof line, "手机拒绝更改备份加密（错误 %lld：%s）。", static_cast<long long>(r.phoneErrorCode),
                      platform::text::utf8ToGbk(r.phoneMessage).c_str());
        return line + unchanged;
    }
    return "更改备份加密失败：" + AmdErrorName(code) + "。" + unchanged;
}

} // namespace

std::string BackupOutcomeText(BackupJobState::Kind kind, int32_t code, const BackupResult &r)
{
    if (kind == BackupJobState::Kind::EncryptionOn || kind == BackupJobState::Kind::EncryptionOff)
        return encryptionOutcome(kind == BackupJobState::Kind::EncryptionOn, code, r);
    const bool backup = kind == BackupJobState::Kind::Backup;
    const std::string kept = backup ? "上一份完整备份保持不变。" : "";
    char line[1024];
    if (code == kAMDSuccess) {
        if (backup)
            std::snprintf(line, sizeof line, "备份完成：这份备份是完整的（本次接收 %llu 个文件，%s）。",
                          static_cast<unsigned long long>(r.files), megabytes(r.bytes).c_str());
        else
            std::snprintf(line, sizeof line,
                          "恢复完成：手机已收到全部 %llu 个文件，正在重新启动，重新连接后程序会自动识别。",
                          static_cast<unsigned long long>(r.files));
        return line;
    }
    if (r.cancelled)
        return std::string(backup ? "备份已取消。" : "恢复已取消，手机上的内容没有改变。") + kept;
    const std::string phone = platform::text::utf8ToGbk(r.phoneMessage);
    switch (code) {
    case kBackupBusy:
        return "这台手机正在备份或恢复，请等它完成后再试。";
    case kBackupDeviceLocked:
        return "手机上没有输入锁屏密码（设备已锁定，错误 208），" + std::string(backup ? "备份" : "恢复") +
               "没有开始。请解锁手机后重试。" + kept;
    case kBackupNoSpace:
        return "电脑磁盘空间不足，备份没有完成。请腾出空间或更改备份位置后重试。" + kept;
    case kBackupWriteError:
        return "写入备份文件失败（" + std::string(std::strerror(r.hostErrno)) + "），备份没有完成。" + kept;
    case kAMDDeviceDisconnectedError:
        return backup ? "手机已断开，备份没有完成。" + kept
                      : std::string("恢复过程中手机已断开，恢复没有完成。请重新连接手机后再次恢复。");
    case kBackupTimeOut:
        return "手机长时间没有响应，已停止。" + kept;
    case kBackupNotConnected:
    case kBackupNoSession:
        return "程序与手机之间没有可用的会话（手机可能已锁屏或尚未信任这台电脑），" +
               std::string(backup ? "备份" : "恢复") + "没有开始。请解锁手机后重新连接。" + kept;
    case kBackupNotFound:
        return "所选备份已损坏或不完整（" + phone + "），没有向手机发送任何内容。";
    case kBackupSystemTooOld:
        return "所选备份来自更新的系统版本（" + phone + "），不能恢复到这台手机。请先升级手机的系统。";
    case kBackupPasswordRequired:
        if (r.phoneErrorCode == 207)
            return "备份密码不正确，手机拒绝了恢复，手机上的内容没有改变。";
        return "这份备份已加密，需要输入备份密码。";
    default:
        break;
    }
    if (r.phoneErrorCode != 0) {
        std::snprintf(line, sizeof line, "手机报告错误 %lld：", static_cast<long long>(r.phoneErrorCode));
        return line + phone + "。" + kept;
    }
    return std::string(backup ? "备份失败：" : "恢复失败：") + AmdErrorName(code) + "。" + kept;
}
