// Parsing usbmuxd replies and pair records with libplist (usbmux_replies.h).
#include "platform/usbmux/usbmux_replies.h"

#include <plist/plist.h>

#include <memory>

namespace platform::usbmux {

namespace {

struct PlistFree {
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

Plist parse(std::string_view bytes)
{
    // libplist takes a 32-bit length; nothing usbmuxd sends comes near it.
    if (bytes.empty() || bytes.size() > 64u * 1024u * 1024u)
        return nullptr;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    return Plist(root);
}

plist_t member(plist_t dict, const char *key)
{
    return dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
}

// Read through the pointer getters: libplist 2.2's plist_get_string_val / plist_get_data_val assert
// (and end the program) on a string holding a NUL byte, which a damaged record or reply can carry.
// Such a string is no valid text for us: it reads as missing.
std::optional<std::string> stringOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char *value = plist_get_string_ptr(node, &length);
    if (!value)
        return std::nullopt;
    std::string text(value, length);
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    return text;
}

std::optional<std::string> dataOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATA)
        return std::nullopt;
    uint64_t length = 0;
    const char *value = plist_get_data_ptr(node, &length);
    return value ? std::string(value, length) : std::string();
}

std::optional<uint64_t> unsignedOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return value;
}

} // namespace

std::optional<std::vector<MuxDevice>> parseDeviceList(std::string_view payload)
{
    const Plist root = parse(payload);
    const plist_t list = member(root.get(), "DeviceList");
    if (!list || plist_get_node_type(list) != PLIST_ARRAY)
        return std::nullopt;
    std::vector<MuxDevice> devices;
    const uint32_t count = plist_array_get_size(list);
    for (uint32_t i = 0; i < count; ++i) {
        const plist_t properties = member(plist_array_get_item(list, i), "Properties");
        const auto id = unsignedOf(member(properties, "DeviceID"));
        const auto serial = stringOf(member(properties, "SerialNumber"));
        if (!id || *id == 0 || *id > UINT32_MAX || !serial || serial->empty())
            continue;
        MuxDevice device;
        device.deviceId = static_cast<uint32_t>(*id);
        device.serial = *serial;
        device.productId = static_cast<uint16_t>(unsignedOf(member(properties, "ProductID")).value_or(0) & 0xFFFF);
        device.connectionType = stringOf(member(properties, "ConnectionType")).value_or("");
        devices.push_back(std::move(device));
    }
    return devices;
}

std::optional<int64_t> parseResultNumber(std::string_view payload)
{
    const Plist root = parse(payload);
    if (stringOf(member(root.get(), "MessageType")) != "Result")
        return std::nullopt;
    const plist_t number = member(root.get(), "Number");
    if (!number || plist_get_node_type(number) != PLIST_UINT)
        return 0; // libusbmuxd reads a missing number as 0, so do we
    uint64_t value = 0;
    plist_get_uint_val(number, &value);
    return static_cast<int64_t>(value);
}

std::optional<std::string> parsePairRecordData(std::string_view payload)
{
    const Plist root = parse(payload);
    return dataOf(member(root.get(), "PairRecordData"));
}

PairRecordContents inspectPairRecord(std::string_view record)
{
    PairRecordContents contents;
    const Plist root = parse(record);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return contents;
    contents.propertyList = true;
    // What libimobiledevice needs to start a session with this record: the HostID it sends, and the
    // certificates and key of the TLS session (PEM text stored as data).
    for (const char *key : {"HostID", "SystemBUID", "DeviceCertificate", "HostCertificate", "HostPrivateKey",
                            "RootCertificate"}) {
        const plist_t node = member(root.get(), key);
        const std::optional<std::string> text = stringOf(node) ? stringOf(node) : dataOf(node);
        if (!text || text->empty())
            contents.missingKeys.emplace_back(key);
    }
    contents.hostId = stringOf(member(root.get(), "HostID")).value_or("");
    return contents;
}

} // namespace platform::usbmux
