// Reading dpkg's status file (installed_packages.h).
#include "platform/system/installed_packages.h"

#include "platform/system/system_root.h"

#include <fstream>
#include <sstream>

namespace platform::system {

namespace {

constexpr const char *kStatusFile = "/var/lib/dpkg/status";

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

struct Stanza {
    std::string_view package;
    std::string_view status;
    std::string_view version;
};

bool matches(const Stanza &stanza, std::string_view name)
{
    // "Status: <want> <flag> <status>": only "installed" counts (not config-files, half-installed…).
    const std::string_view status = stanza.status;
    const bool installed = status.size() >= 10 && status.substr(status.size() - 10) == " installed";
    return stanza.package == name && installed && !stanza.version.empty();
}

} // namespace

std::optional<std::string> installedVersionIn(std::string_view statusText, std::string_view name)
{
    Stanza stanza;
    size_t start = 0;
    while (start <= statusText.size()) {
        size_t end = statusText.find('\n', start);
        if (end == std::string_view::npos)
            end = statusText.size();
        const std::string_view line = statusText.substr(start, end - start);
        if (trimmed(line).empty()) {
            if (matches(stanza, name))
                return std::string(stanza.version);
            stanza = {};
        } else if (line.front() != ' ' && line.front() != '\t') {
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                const std::string_view field = line.substr(0, colon);
                const std::string_view value = trimmed(line.substr(colon + 1));
                if (field == "Package")
                    stanza.package = value;
                else if (field == "Status")
                    stanza.status = value;
                else if (field == "Version")
                    stanza.version = value;
            }
        }
        if (end == statusText.size())
            break;
        start = end + 1;
    }
    if (matches(stanza, name))
        return std::string(stanza.version);
    return std::nullopt;
}

std::optional<std::string> installedPackageVersion(std::string_view name)
{
    std::ifstream file(systemPath(kStatusFile), std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return installedVersionIn(text.str(), name);
}

bool packageListReadable()
{
    std::ifstream file(systemPath(kStatusFile), std::ios::binary);
    return static_cast<bool>(file);
}

} // namespace platform::system
