// kelm_device_copy_ioregistry_entry: one IORegistry query through com.apple.mobile.diagnostics_relay.
// The service is started on the device's open lockdown connection, asked once and closed again:
// the program reads the battery once per refresh, so keeping a second connection open would only
// give the device another idle connection to drop. The service's socket is under a ServiceWatch for
// the whole call.
#include "device_diagnostics.h"

#include "amd_result_codes.h"
#include "connection_socket.h"
#include "device_step.h"
#include "plist_to_cf.h"
#include "service_connection.h"

#include <libimobiledevice/diagnostics_relay.h>
#include <plist/plist.h>

using namespace amd;

namespace {

// libimobiledevice hands back the answer's "Diagnostics" dictionary, whose "IORegistry" member is
// the entry; a device without the entry answers Failure or an empty dictionary.
plist_t entryOf(plist_t diagnostics)
{
    plist_t entry = plist_dict_get_item(diagnostics, "IORegistry");
    if (entry == nullptr || plist_get_node_type(entry) != PLIST_DICT || plist_dict_get_size(entry) == 0)
        return nullptr;
    return entry;
}

} // namespace

extern "C" {

KELM_AMD_EXPORT int32_t kelm_device_copy_ioregistry_entry(uint32_t handle, CFStringRef entryName,
                                                          CFDictionaryRef *entry)
{
    if (entry != nullptr)
        *entry = nullptr;
    const char *name = utf8OfCFString(entryName);
    if (entry == nullptr || name == nullptr)
        return findDevice(handle) ? kAMDInvalidArgumentError : kAMDDeviceRefNoGood;
    return runStep(handle, Needs::Connection, [&](Device &device) -> int32_t {
        lockdownd_service_descriptor_t service = nullptr;
        const lockdownd_error_t started =
            lockdownd_start_service(device.lockdown, DIAGNOSTICS_RELAY_SERVICE_NAME, &service);
        if (started != LOCKDOWN_E_SUCCESS) {
            lockdownd_service_descriptor_free(service);
            return lockdownOutcome(device, started);
        }
        // The descriptor carries the device's EnableServiceSSL answer; the client switches to TLS
        // itself when the device asked for it.
        diagnostics_relay_client_t client = nullptr;
        const diagnostics_relay_error_t opened = diagnostics_relay_client_new(device.idevice, service, &client);
        lockdownd_service_descriptor_free(service);
        if (opened != DIAGNOSTICS_RELAY_E_SUCCESS)
            return device.present ? kAMDMuxConnectError : kAMDDeviceDisconnectedError;

        plist_t diagnostics = nullptr;
        diagnostics_relay_error_t asked = DIAGNOSTICS_RELAY_E_MUX_ERROR;
        bool timedOut = false;
        {
            // Inside this step: its receive limit and another caller's cut-short reach this socket
            // too, and so does the service's own limit (libimobiledevice would wait 30 s).
            ServiceWatch watch(findDevice(device.handle), connectionOfService(client), ServiceScope::Step);
            if (watch.watching()) {
                ServiceWatch::Exchange exchange(watch);
                asked = diagnostics_relay_query_ioregistry_entry(client, name, nullptr, &diagnostics);
                if (asked == DIAGNOSTICS_RELAY_E_SUCCESS)
                    diagnostics_relay_goodbye(client);
            }
            timedOut = watch.timedOut();
        }
        int32_t result = kAMDSuccess;
        if (asked == DIAGNOSTICS_RELAY_E_SUCCESS) {
            plist_t found = entryOf(diagnostics);
            if (found != nullptr)
                *entry = cfFromPlist(found);
            else
                result = kAMDMissingValueError;
        } else if (timedOut || device.timedOut || device.interrupted || !device.present) {
            // Cut short (by a limit, another caller or the departure): the lockdown connection was
            // shut down with it (or the device is gone), and lockdownOutcome tells which.
            result = lockdownOutcome(device, timedOut ? LOCKDOWN_E_RECEIVE_TIMEOUT : LOCKDOWN_E_MUX_ERROR);
        } else if (asked == DIAGNOSTICS_RELAY_E_UNKNOWN_ERROR) {
            // Status "Failure": the device has no entry of that name.
            result = kAMDMissingValueError;
        } else {
            result = kAMDReceiveMessageError;
        }
        plist_free(diagnostics);
        diagnostics_relay_client_free(client);
        if (*entry == nullptr && result == kAMDSuccess)
            result = kAMDDictCreationFailedError;
        return result;
    });
}

} // extern "C"
