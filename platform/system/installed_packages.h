// Which Debian packages are installed, and in which version, from dpkg's own status file
// (<root>/var/lib/dpkg/status), read directly: no dpkg-query process, and a test can prepare one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::system {

// The version of package `name` when dpkg lists it as installed ("Status: install ok installed"),
// for any architecture; nullopt when it is not installed or the status file cannot be read.
std::optional<std::string> installedPackageVersion(std::string_view name);

// The same answer from the text of a status file (stanzas of "Field: value" lines separated by
// empty lines; continuation lines start with a space). Any input is safe: it is only scanned.
std::optional<std::string> installedVersionIn(std::string_view statusText, std::string_view name);

// True when the status file exists and can be read.
bool packageListReadable();

} // namespace platform::system
