// AMDeviceCopyValue: one GetValue round trip on the open lockdown connection, converted to CF.
// The program reads 62 values per refresh, so the path stays lean: no reconnect, no extra request,
// the key text taken straight from the CF string.
//
// The exchange is our own (request, then replies until the one that answers it) rather than
// lockdownd_get_value, which takes whatever frame comes next for its answer: a device that sends
// frames nobody asked for would make every later value the answer to an earlier question, or lose
// it. Stray frames are dropped as they come; the step's receive limit bounds a flood that never ends.
//
// kelm_device_copy_value tells why there is no value; AMDeviceCopyValue, the vendor's shape, does not.
// AMDeviceCopyValue returns a +1 CF object, or NULL for: a bad handle, a departed or unconnected device, a key the
// device does not give (MissingValue, GetProhibited, SessionInactive, ...), a value refused by the
// conversion (plist_to_cf.h), or a broken or silent connection (which is then dropped, as for the
// other steps).
#include "amd_result_codes.h"
#include "connection_socket.h"
#include "device_step.h"
#include "frame_guard.h"
#include "live_lockdown.h"
#include "plist_to_cf.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace amd;

namespace {

// The string value of `key` in `dict`, or nullptr (not a dictionary, no such key, not a string).
// Read without plist_get_string_val, which asserts on a string holding a NUL.
const char *stringItem(plist_t dict, const char *key)
{
    if (plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    return plist_get_string_ptr(plist_dict_get_item(dict, key), nullptr);
}

// True when `reply` answers a GetValue of `key` (nullptr: the whole domain).
bool answers(plist_t reply, const char *key)
{
    const char *request = stringItem(reply, "Request");
    if (request == nullptr || std::strcmp(request, "GetValue") != 0)
        return false;
    const char *answeredKey = stringItem(reply, "Key");
    if (key == nullptr || answeredKey == nullptr)
        return true; // lockdownd leaves "Key" out of some answers; a domain read has none
    return std::strcmp(answeredKey, key) == 0;
}

enum class Frame { Parsed, Refused, Junk, Failed, OutOfStep };

bool receiveExact(idevice_connection_t connection, char *buffer, std::size_t size)
{
    const auto limit = static_cast<unsigned>(receiveLimit().count());
    std::size_t got = 0;
    while (got < size) {
        uint32_t received = 0;
        const idevice_error_t error = idevice_connection_receive_timeout(
            connection, buffer + got, static_cast<uint32_t>(size - got), &received, limit);
        if (error != IDEVICE_E_SUCCESS || received == 0)
            return false;
        got += received;
    }
    return true;
}

// One lockdown frame (a 32-bit big-endian length, then a plist), read here rather than by libplist's
// receive so its shape is checked before libplist parses it. Failed: the receive failed (the device
// may have closed the connection); OutOfStep: what came cannot be a frame (a zero length, or one
// beyond kMaxFrameBytes); Refused: read whole but too deep or too wide to parse safely; Junk: not a
// plist.
Frame receiveFrame(Device &device, plist_t *frame)
{
    *frame = nullptr;
    idevice_connection_t connection = connectionOfLockdown(device.lockdown);
    uint32_t beLength = 0;
    if (connection == nullptr || !receiveExact(connection, reinterpret_cast<char *>(&beLength), sizeof beLength))
        return Frame::Failed;
    const uint32_t length = ntohl(beLength);
    if (length == 0 || length > kMaxFrameBytes)
        return Frame::OutOfStep;
    std::string body(length, '\0');
    if (!receiveExact(connection, body.data(), body.size()))
        return Frame::Failed;
    // The reply dictionary is one level above its value. Strings and data counted once per reference
    // may fill the longest frame, not more: a frame that names each object once always passes.
    if (!frameShapeAllowed(body, kMaxValueDepth + 1, 2 * kMaxValueElements + 16, kMaxFrameBytes))
        return Frame::Refused;
    plist_from_memory(body.data(), length, frame);
    if (*frame && !plistDepthWithin(*frame, kMaxValueDepth + 1)) {
        freePlistFlat(*frame); // plist_free would recurse once per level
        *frame = nullptr;
        return Frame::Refused;
    }
    return *frame ? Frame::Parsed : Frame::Junk;
}

// One GetValue exchange. Gives a lockdown transport result (for lockdownOutcome), and the reply that
// answers the request in *reply (owned by the caller) when the exchange worked; *refused when the
// device answered with a frame too deep or too wide to read.
lockdownd_error_t exchangeGetValue(Device &device, const char *domain, const char *key, plist_t *reply, bool *refused)
{
    *reply = nullptr;
    *refused = false;
    plist_t request = plist_new_dict();
    plist_dict_set_item(request, "Label", plist_new_string(kLockdownLabel));
    if (domain)
        plist_dict_set_item(request, "Domain", plist_new_string(domain));
    if (key)
        plist_dict_set_item(request, "Key", plist_new_string(key));
    plist_dict_set_item(request, "Request", plist_new_string("GetValue"));
    const lockdownd_error_t sent = lockdownd_send(device.lockdown, request);
    plist_free(request);
    if (sent != LOCKDOWN_E_SUCCESS)
        return sent;
    for (;;) {
        plist_t frame = nullptr;
        switch (receiveFrame(device, &frame)) {
        case Frame::Failed:
            // lockdownOutcome tells a connection the device closed (run again on a new one) from a
            // device that left.
            return LOCKDOWN_E_MUX_ERROR;
        case Frame::OutOfStep:
            // Lost for good: shut down so lockdownOutcome drops it, without running the step again.
            interruptConnection(device);
            return LOCKDOWN_E_MUX_ERROR;
        case Frame::Refused:
            *refused = true;
            return LOCKDOWN_E_SUCCESS;
        case Frame::Junk:
            continue; // not ours either: dropped
        case Frame::Parsed:
            break;
        }
        if (answers(frame, key)) {
            *reply = frame;
            return LOCKDOWN_E_SUCCESS;
        }
        plist_free(frame); // not ours: dropped
    }
}

} // namespace

namespace amd {

int32_t readProductVersion(Device &device, std::array<int, 3> &version, bool &found)
{
    found = false;
    plist_t reply = nullptr;
    bool refused = false;
    const lockdownd_error_t error = exchangeGetValue(device, nullptr, "ProductVersion", &reply, &refused);
    if (error != LOCKDOWN_E_SUCCESS)
        return lockdownOutcome(device, error); // a broken connection is dropped
    const char *text = plist_get_string_ptr(plist_dict_get_item(reply, "Value"), nullptr);
    version = {0, 0, 0};
    found = text && std::sscanf(text, "%d.%d.%d", &version[0], &version[1], &version[2]) >= 2;
    plist_free(reply);
    return kAMDSuccess;
}

} // namespace amd

extern "C" {

KELM_AMD_EXPORT int32_t kelm_device_copy_value(uint32_t handle, CFStringRef domain, CFStringRef key, CFTypeRef *value)
{
    if (value == nullptr)
        return kAMDInvalidArgumentError;
    *value = nullptr;
    CFTypeRef result = nullptr;
    const int32_t code = runStep(handle, Needs::Connection, [&](Device &device) -> int32_t {
        plist_t reply = nullptr;
        bool refused = false;
        const lockdownd_error_t error = exchangeGetValue(device, utf8OfCFString(domain), utf8OfCFString(key), &reply, &refused);
        if (error != LOCKDOWN_E_SUCCESS)
            return lockdownOutcome(device, error);
        if (refused)
            return kAMDInvalidResponseError;
        int32_t outcome = kAMDSuccess;
        if (const char *wireError = stringItem(reply, "Error"))
            outcome = codeForWireError(wireError); // MissingValue, GetProhibited, ...
        else if (plist_t found = plist_dict_get_item(reply, "Value"))
            result = cfFromPlist(found, &outcome);
        else
            outcome = kAMDMissingValueError;
        plist_free(reply);
        return outcome;
    });
    if (code == kAMDSuccess && result == nullptr)
        return kAMDInvalidResponseError;
    if (code != kAMDSuccess) {
        if (result)
            CFRelease(result);
        return code;
    }
    *value = result;
    return kAMDSuccess;
}

KELM_AMD_EXPORT CFTypeRef AMDeviceCopyValue(uint32_t handle, CFStringRef domain, CFStringRef key)
{
    CFTypeRef value = nullptr;
    kelm_device_copy_value(handle, domain, key, &value);
    return value;
}

} // extern "C"
