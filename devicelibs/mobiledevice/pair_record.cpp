// Reading usbmuxd's pair record for a device: its HostID, and the whole host identity.
#include "pair_record.h"

#include "mobiledevice.h"

#include <usbmuxd.h>

#include <cstdlib>

namespace amd {

namespace {

// The text of a string or data member; empty when missing or of another type.
std::string memberText(plist_t dict, const char *key)
{
    plist_t node = plist_dict_get_item(dict, key);
    std::string text;
    // The pointer getters: plist_get_string_val asserts (ends the program) on a string holding a NUL,
    // which a damaged record can carry. Such a member is no usable text: it reads as missing.
    uint64_t length = 0;
    if (node && plist_get_node_type(node) == PLIST_STRING) {
        if (const char *value = plist_get_string_ptr(node, &length))
            text.assign(value, length);
        if (text.find('\0') != std::string::npos)
            text.clear();
    } else if (node && plist_get_node_type(node) == PLIST_DATA) {
        if (const char *value = plist_get_data_ptr(node, &length))
            text.assign(value, length);
    }
    return text;
}

} // namespace

int32_t readPairRecord(const std::string &udid, plist_t *record)
{
    *record = nullptr;
    char *data = nullptr;
    uint32_t size = 0;
    const int rc = usbmuxd_read_pair_record(udid.c_str(), &data, &size);
    if (rc != 0) {
        std::free(data);
        // usbmuxd answers a missing record with a nonzero result (ENOENT from the real daemon);
        // -1 means the daemon could not be reached at all.
        return rc == -1 ? kAMDMuxError : kAMDMissingPairRecordError;
    }
    plist_from_memory(data, size, record);
    std::free(data);
    if (*record == nullptr || plist_get_node_type(*record) != PLIST_DICT) {
        plist_free(*record);
        *record = nullptr;
        return kAMDInvalidPairRecordError;
    }
    return kAMDSuccess;
}

int32_t readPairRecordHostId(const std::string &udid, std::string &hostId)
{
    plist_t record = nullptr;
    if (const int32_t read = readPairRecord(udid, &record); read != kAMDSuccess)
        return read;
    const plist_t node = plist_dict_get_item(record, "HostID");
    std::string text = node && plist_get_node_type(node) == PLIST_STRING ? memberText(record, "HostID") : "";
    plist_free(record);
    if (text.empty())
        return kAMDInvalidPairRecordError;
    hostId = std::move(text);
    return kAMDSuccess;
}

bool storedHostIdentity(const std::string &udid, HostIdentity &identity)
{
    plist_t record = nullptr;
    if (readPairRecord(udid, &record) != kAMDSuccess)
        return false;
    identity.deviceCertificate = memberText(record, "DeviceCertificate");
    identity.hostCertificate = memberText(record, "HostCertificate");
    identity.rootCertificate = memberText(record, "RootCertificate");
    identity.hostId = memberText(record, "HostID");
    identity.systemBuid = memberText(record, "SystemBUID");
    plist_free(record);
    char *buid = nullptr;
    if (usbmuxd_read_buid(&buid) == 0 && buid && *buid)
        identity.systemBuid = buid;
    std::free(buid);
    return !identity.deviceCertificate.empty() && !identity.hostCertificate.empty() &&
           !identity.rootCertificate.empty() && !identity.hostId.empty() && !identity.systemBuid.empty();
}

} // namespace amd
