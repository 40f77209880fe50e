// The system root (system_root.h).
#include "platform/system/system_root.h"

#include <cstdlib>

namespace platform::system {

std::string systemRoot()
{
    const char *root = std::getenv("KELM_SYSTEM_ROOT");
    std::string text = root ? root : "";
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text == "/" ? std::string() : text;
}

std::string systemPath(std::string_view absolutePath) { return systemRoot() + std::string(absolutePath); }

} // namespace platform::system
