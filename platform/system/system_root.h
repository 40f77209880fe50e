// The folder the system's own files are read under: "/" on a real machine, a prepared folder in
// tests. Every reader of a system file (sysfs, the phone daemon's socket, dpkg's status file) goes
// through systemPath, so a test can give the program a USB bus, a daemon and a package list of its
// own without touching the machine's.
#pragma once

#include <string>
#include <string_view>

namespace platform::system {

// The root: $KELM_SYSTEM_ROOT when set and not empty, else "" (meaning "/"). Read at each call.
std::string systemRoot();

// `absolutePath` (starting with '/') under the root: "/sys/bus/usb/devices" becomes
// "<root>/sys/bus/usb/devices". UTF-8 file names.
std::string systemPath(std::string_view absolutePath);

} // namespace platform::system
