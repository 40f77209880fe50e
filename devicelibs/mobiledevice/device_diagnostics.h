/* Our own addition to libMobileDevice.so, beside the AMDevice entry points: reading an entry of the
 * device's IORegistry through the diagnostics_relay service (battery health lives there, not in
 * any lockdown domain). Named in this program's style, since no vendor library offers it. */
#ifndef KELM_DEVICELIBS_DEVICE_DIAGNOSTICS_H
#define KELM_DEVICELIBS_DEVICE_DIAGNOSTICS_H

#include "mobiledevice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes a +1 CFDictionary with the properties of the IORegistry entry named entryName (for
 * example "AppleSmartBattery") to *entry and returns 0. Needs AMDeviceConnect and a running session
 * (AMDeviceStartSession): a current phone starts no service without one (SessionInactive, which
 * reads as kAMDSessionInactiveError). On failure *entry is
 * NULL and the result is:
 *   kAMDInvalidArgumentError   entryName or entry NULL, entryName not a string
 *   kAMDMissingValueError      the device has no such entry, or answered it empty
 *   kAMDInvalidServiceError, kAMDServiceProhibitedError, kAMDPasswordProtectedError ...
 *                              lockdown refused to start com.apple.mobile.diagnostics_relay
 *   kAMDMuxConnectError        the service's port could not be reached
 *   kAMDReceiveMessageError    the service's answer was not a property list we understand
 * and the codes every step can give (mobiledevice.h). The service connection is opened and closed
 * inside the call; the lockdown connection stays as it was. Any thread. */
KELM_AMD_EXPORT int32_t kelm_device_copy_ioregistry_entry(uint32_t device, CFStringRef entryName,
                                                          CFDictionaryRef *entry);

#ifdef __cplusplus
}
#endif

#endif
