// The effective user and its access along a path (current_user.h).
#include "platform/system/current_user.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform::system {

std::string currentUserName()
{
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string firstRefusedOnPath(const std::string &path)
{
    // eaccess: the effective ids decide, as they do for connect(2).
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::eaccess(folder.c_str(), X_OK) != 0 && errno == EACCES)
            return folder;
    }
    if (::eaccess(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return path;
    return {};
}

} // namespace platform::system
