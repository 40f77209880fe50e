// Staged packages left on a phone, and the notes that say which phones may hold some.
#include "apps/staged_packages.h"

#include "device/afc_connection.h"
#include "device/present_devices.h"
#include "platform/shell/folders.h"
#include "window/log_pane.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// The note of a phone; empty for a UDID that is no plain file name.
std::string notePath(const std::string &udid)
{
    if (udid.empty() || udid.find_first_not_of("0123456789ABCDEFabcdef-") != std::string::npos)
        return {};
    return platform::shell::userDataFolder() + "staged/" + udid;
}

} // namespace

void NoteStagedPackage(const std::string &udid)
{
    const std::string path = notePath(udid);
    if (path.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream note(path, std::ios::binary | std::ios::app); // empty: its name is the note
}

void ForgetStagedPackage(const std::string &udid)
{
    if (!notePath(udid).empty()) {
        std::error_code error;
        std::filesystem::remove(notePath(udid), error);
    }
}

int RemoveLeftStagedPackages(uint32_t device, const std::string &udid)
{
    std::unique_ptr<AfcConnection> afc;
    if (AfcConnection::openMedia(device, afc) != 0)
        return 0;
    std::vector<std::string> names;
    const int32_t listed = afc->list(kStagingFolder, names);
    if (listed != 0 && listed != kAfcNotFound)
        return 0;
    int removed = 0, left = 0;
    for (const std::string &name : names) {
        if (name.rfind(kStagedPrefix, 0) != 0)
            continue;
        if (afc->remove(std::string(kStagingFolder) + "/" + name) == 0)
            ++removed;
        else
            ++left;
    }
    if (left == 0)
        ForgetStagedPackage(udid);
    return removed;
}

void RemoveStagedPackagesOnArrival(uint32_t device)
{
    const std::optional<PresentDevice> present = FindPresentDevice(device);
    if (!present || notePath(present->udid).empty() || !std::filesystem::exists(notePath(present->udid)))
        return;
    const int removed = RemoveLeftStagedPackages(device, present->udid);
    if (removed > 0)
        AppendLog("应用管理", "已删除上次未完成的安装留在手机上的安装包(" + std::to_string(removed) + " 个)");
}
