// Reading the USB device list from sysfs (usb_bus.h).
#include "platform/system/usb_bus.h"

#include "platform/system/system_root.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace platform::system {

namespace {

constexpr const char *kUsbDevices = "/sys/bus/usb/devices";

// The first line of a sysfs attribute; empty when it is missing or unreadable. Attributes are a few
// bytes; a longer file (a prepared tree gone wrong) is cut at 4 KiB.
std::string attribute(const std::string &folder, const char *name)
{
    std::ifstream file(folder + "/" + name, std::ios::binary);
    if (!file)
        return {};
    std::string text(4096, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (const size_t end = text.find('\n'); end != std::string::npos)
        text.resize(end);
    return text;
}

// A four-digit hexadecimal id; false for anything else.
bool hexId(const std::string &text, uint16_t &id)
{
    if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    id = static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

} // namespace

bool sysfsReadable()
{
    DIR *dir = ::opendir(systemPath(kUsbDevices).c_str());
    if (dir == nullptr)
        return false;
    ::closedir(dir);
    return true;
}

std::vector<UsbDevice> listUsbDevices()
{
    std::vector<UsbDevice> devices;
    const std::string root = systemPath(kUsbDevices);
    DIR *dir = ::opendir(root.c_str());
    if (dir == nullptr)
        return devices;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Interfaces ("1-2:1.0") carry no idVendor; root hubs ("usb1") are devices of their own.
        if (name.empty() || name[0] == '.' || name.find(':') != std::string::npos)
            continue;
        const std::string folder = root + "/" + name;
        UsbDevice device;
        if (!hexId(attribute(folder, "idVendor"), device.vendorId) || !hexId(attribute(folder, "idProduct"), device.productId))
            continue;
        device.busPath = name;
        device.serial = attribute(folder, "serial");
        device.product = attribute(folder, "product");
        device.manufacturer = attribute(folder, "manufacturer");
        devices.push_back(std::move(device));
    }
    ::closedir(dir);
    std::sort(devices.begin(), devices.end(), [](const UsbDevice &a, const UsbDevice &b) { return a.busPath < b.busPath; });
    return devices;
}

} // namespace platform::system
