// Test helper: a prepared system root for the connection check ($KELM_SYSTEM_ROOT): a temporary
// folder that holds a fake sysfs USB device list, a dpkg status file and, where a test wants one,
// something at the daemon's socket path. While it lives, USBMUXD_SOCKET_ADDRESS is unset (so the
// socket is looked for under the root) unless a test sets it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class PreparedRoot {
public:
    PreparedRoot();
    ~PreparedRoot();
    PreparedRoot(const PreparedRoot &) = delete;
    PreparedRoot &operator=(const PreparedRoot &) = delete;

    const std::string &path() const { return path_; }
    // <root><absolute>
    std::string at(const std::string &absolute) const { return path_ + absolute; }
    // Writes a file under the root (folders created, mode 0755 so any user may read it).
    void write(const std::string &absolute, const std::string &content) const;
    // A device folder /sys/bus/usb/devices/<busPath> with its descriptor attributes, and an interface
    // folder beside it as the kernel has one.
    void usbDevice(const std::string &busPath, const std::string &vendor, const std::string &product,
                   const std::string &serial, const std::string &productName) const;
    // dpkg's status file listing usbmuxd and libimobiledevice6 as installed (or not).
    void packages(bool usbmuxd, bool libimobiledevice) const;
    // A UNIX socket at the daemon's path that nobody listens on (bound, then closed).
    void refusingSocket() const;

private:
    std::string path_;
    std::optional<std::string> savedRoot_;
    std::optional<std::string> savedAddress_;
};
