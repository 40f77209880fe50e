// Reading what usbmuxd hands back: the device list of a ListDevices reply and a stored pair record.
// Both come from outside the program (a daemon, a file it keeps), so any bytes are safe here: a
// reply that is not what usbmuxd sends reads as "not understood", never as a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::usbmux {

// One entry of usbmuxd's device list (its "Properties").
struct MuxDevice {
    uint32_t deviceId = 0;
    std::string serial;         // SerialNumber: the UDID, as usbmuxd spells it (dash after 8 for 24 digits)
    uint16_t productId = 0;     // ProductID; 0 when not given
    std::string connectionType; // "USB" or "Network"
};

// The devices of a ListDevices reply payload (an XML or binary property list
// {DeviceList: [{DeviceID, Properties: {…}}…]}). nullopt when it is not such a list; entries
// without a nonzero DeviceID or a SerialNumber are skipped (libimobiledevice cannot use them either).
std::optional<std::vector<MuxDevice>> parseDeviceList(std::string_view payload);

// The number of a {MessageType: "Result", Number: n} reply; nullopt for any other payload.
std::optional<int64_t> parseResultNumber(std::string_view payload);

// The record bytes of a ReadPairRecord reply ({PairRecordData: <data>}); nullopt when absent.
std::optional<std::string> parsePairRecordData(std::string_view payload);

// What a stored pair record holds, as far as a session needs it.
struct PairRecordContents {
    bool propertyList = false;             // a dictionary property list at all
    std::vector<std::string> missingKeys;  // of the keys a session needs, those absent or empty
    std::string hostId;                    // HostID, empty when missing
};
PairRecordContents inspectPairRecord(std::string_view record);

} // namespace platform::usbmux
