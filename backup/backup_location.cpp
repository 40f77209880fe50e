// The backup folder and its setting (backup_location.h).
#include "backup/backup_location.h"

#include "platform/ini/ini.h"
#include "platform/shell/folders.h"
#include "platform/text/text.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

std::string settingFile()
{
    return platform::shell::userDataFolder() + "backup.ini";
}

bool usable(const std::string &folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK) == 0;
}

} // namespace

std::string BackupLocation()
{
    const std::string chosen = platform::ini::readString(settingFile(), "备份", "位置");
    if (!chosen.empty()) {
        const std::string utf8 = platform::text::gbkToUtf8(chosen);
        if (usable(utf8))
            return utf8;
    }
    std::string folder = platform::text::gbkToUtf8(platform::shell::userDataFolder()) + "Backups";
    usable(folder);
    return folder;
}

bool SetBackupLocation(std::string_view folder)
{
    std::string path(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || !usable(path))
        return false;
    return platform::ini::writeString(settingFile(), "备份", "位置", platform::text::utf8ToGb18030(path));
}
