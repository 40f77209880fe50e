// The prepared system root of the connection-check tests (prepared_root.h).
#include "prepared_root.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::optional<std::string> variable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}
void restore(const char *name, const std::optional<std::string> &value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}
} // namespace

PreparedRoot::PreparedRoot()
{
    char pattern[] = "/tmp/kelm-root-XXXXXX";
    path_ = ::mkdtemp(pattern) ? pattern : "";
    ::chmod(path_.c_str(), 0755); // an unprivileged probe must get in
    fs::create_directories(path_ + "/sys/bus/usb/devices");
    fs::create_directories(path_ + "/var/run");
    fs::create_directories(path_ + "/var/lib/dpkg");
    for (const char *folder : {"/sys", "/sys/bus", "/sys/bus/usb", "/sys/bus/usb/devices", "/var", "/var/run",
                               "/var/lib", "/var/lib/dpkg"})
        ::chmod((path_ + folder).c_str(), 0755);
    savedRoot_ = variable("KELM_SYSTEM_ROOT");
    savedAddress_ = variable("USBMUXD_SOCKET_ADDRESS");
    ::setenv("KELM_SYSTEM_ROOT", path_.c_str(), 1);
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

PreparedRoot::~PreparedRoot()
{
    restore("KELM_SYSTEM_ROOT", savedRoot_);
    restore("USBMUXD_SOCKET_ADDRESS", savedAddress_);
    std::error_code ignored;
    fs::permissions(path_ + "/var/run", fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void PreparedRoot::write(const std::string &absolute, const std::string &content) const
{
    const fs::path file = path_ + absolute;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

void PreparedRoot::usbDevice(const std::string &busPath, const std::string &vendor, const std::string &product,
                             const std::string &serial, const std::string &productName) const
{
    const std::string folder = "/sys/bus/usb/devices/" + busPath;
    write(folder + "/idVendor", vendor + "\n");
    write(folder + "/idProduct", product + "\n");
    if (!serial.empty())
        write(folder + "/serial", serial + "\n");
    write(folder + "/product", productName + "\n");
    write(folder + "/manufacturer", "Apple Inc.\n");
    write("/sys/bus/usb/devices/" + busPath + ":1.0/bInterfaceClass", "ff\n");
}

void PreparedRoot::packages(bool usbmuxd, bool libimobiledevice) const
{
    std::string status = "Package: libc6\nStatus: install ok installed\nArchitecture: amd64\nVersion: 2.36-9\n\n";
    if (usbmuxd)
        status += "Package: usbmuxd\nStatus: install ok installed\nPriority: optional\nVersion: 1.1.1-2+deb12u1\n"
                  "Description: USB multiplexor daemon for iPhone and iPod Touch devices\n .\n long text\n\n";
    else // removed, its configuration kept: not installed
        status += "Package: usbmuxd\nStatus: deinstall ok config-files\nVersion: 1.1.1-2+deb12u1\n\n";
    if (libimobiledevice)
        status += "Package: libimobiledevice6\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.3.0-6+b3\n";
    write("/var/lib/dpkg/status", status);
}

void PreparedRoot::refusingSocket() const
{
    const std::string socketPath = at("/var/run/usbmuxd");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    ::close(fd); // the file stays; nobody accepts on it
}
