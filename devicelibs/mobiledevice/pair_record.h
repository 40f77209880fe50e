// The pair record usbmuxd keeps for a device (libimobiledevice 1.3.0 has no public getter for the
// HostID a session needs, so we read the record through libusbmuxd ourselves), and the host
// identity in it, which pairing reuses.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <string>

namespace amd {

// Reads the record of udid. Returns 0 and the parsed record in *record (the caller frees it);
// kAMDMissingPairRecordError when usbmuxd has none; kAMDInvalidPairRecordError when it is not a
// property list; kAMDMuxError when usbmuxd cannot be reached. Blocks up to libusbmuxd's 5 s limits.
// Any thread.
int32_t readPairRecord(const std::string &udid, plist_t *record);

// Reads the record of udid and its HostID. Returns 0 and sets hostId; the codes of readPairRecord,
// and kAMDInvalidPairRecordError when the record has no HostID string. Any thread.
int32_t readPairRecordHostId(const std::string &udid, std::string &hostId);

// The host identity of a stored record: certificates (PEM text) and HostID, with the SystemBUID
// usbmuxd gives now (the record's own when usbmuxd gives none).
struct HostIdentity {
    std::string deviceCertificate;
    std::string hostCertificate;
    std::string rootCertificate;
    std::string hostId;
    std::string systemBuid;
};

// The identity in udid's stored record. False when there is no record or it lacks any part of the
// identity (then a new one must be made).
bool storedHostIdentity(const std::string &udid, HostIdentity &identity);

} // namespace amd
