// libFuzzer target: what the connection check reads from outside the program, on any bytes: a
// usbmuxd reply (device list, result, pair record reply), a stored pair record and dpkg's status
// file. Reading must never crash; a device taken from a list always has a nonzero id and a serial.
#include "platform/system/installed_packages.h"
#include "platform/usbmux/usbmux_replies.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    if (const auto devices = platform::usbmux::parseDeviceList(bytes))
        for (const platform::usbmux::MuxDevice &device : *devices)
            if (device.deviceId == 0 || device.serial.empty())
                std::abort();
    (void)platform::usbmux::parseResultNumber(bytes);
    (void)platform::usbmux::parsePairRecordData(bytes);
    const platform::usbmux::PairRecordContents record = platform::usbmux::inspectPairRecord(bytes);
    if (!record.propertyList && !record.missingKeys.empty())
        std::abort();
    (void)platform::system::installedVersionIn(bytes, "usbmuxd");
    return 0;
}
