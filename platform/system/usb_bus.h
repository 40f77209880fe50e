// The USB devices on this machine's buses, as the kernel lists them in sysfs
// (<root>/sys/bus/usb/devices/<bus>-<port>…, one folder per device; interfaces are left out).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::system {

struct UsbDevice {
    std::string busPath;      // the sysfs name, e.g. "1-2" or "3-1.4"
    uint16_t vendorId = 0;    // idVendor
    uint16_t productId = 0;   // idProduct
    std::string serial;       // iSerialNumber text; empty when the device has none
    std::string product;      // iProduct text, e.g. "iPhone"; empty when none
    std::string manufacturer; // iManufacturer text; empty when none
};

// Every device folder that has a readable hexadecimal idVendor and idProduct, sorted by busPath.
// Texts are the bytes sysfs gives, without the trailing line break. An unreadable or missing
// sysfs gives an empty list (the caller cannot tell "no bus" from "no device"; sysfsReadable does).
std::vector<UsbDevice> listUsbDevices();

// True when the USB device folder of sysfs exists and can be listed.
bool sysfsReadable();

} // namespace platform::system
