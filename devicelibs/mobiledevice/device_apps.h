/* Our own addition to libMobileDevice.so: the apps of a device. Listing, looking up, installing and
 * removing go through com.apple.mobile.installation_proxy, icons through
 * com.apple.springboardservices. Named in this program's style, as kelm_device_copy_ioregistry_entry.
 *
 * Every call needs AMDeviceConnect (and, on a real device, a session) first. It starts its service on
 * the device's lockdown connection, holding the device's lock for that one request only, and then
 * works on a connection of its own: a long install never blocks the device's other steps for longer
 * than one request, and the other steps' 200 ms cut-short never ends it. Any thread; meant for a
 * worker thread, never the window thread.
 *
 * Results: 0 success, otherwise a kAMD code, never 0 on failure. Besides the codes of
 * ServiceChannel (kAMDNotConnectedError, kAMDDeviceDisconnectedError, the lockdown refusals of
 * StartService, kAMDMuxConnectError, kAMDTimeOutError when the phone stays silent past the call's
 * limit, kAMDReceiveMessageError for an answer that is not a property list or is too large):
 *   kAMDInvalidArgumentError  a required argument NULL or of the wrong type
 *   kAMDUndefinedError        cancelled through *cancel (the caller knows it asked), or an error
 *                             name of the phone that has no code of its own
 *   an installation error of the phone: its Error name through one table, e.g.
 *   ApplicationVerificationFailed -> kAMDApplicationVerificationFailedError (0xE800003A),
 *   DeviceOSVersionTooLow -> 0xE800007E, DeviceFamilyNotSupported -> 0xE8000080.
 * Where a call takes `CFDictionaryRef *error`, a failure the phone reported writes a +1 dictionary
 * there with its Error, ErrorDescription and ErrorDetail (those it sent), so the caller can say it in
 * the phone's own words; NULL otherwise. `cancel` may be NULL; when not, it is read every 100 ms and a
 * nonzero value ends the call.
 */
#ifndef KELM_DEVICELIBS_DEVICE_APPS_H
#define KELM_DEVICELIBS_DEVICE_APPS_H

#include "mobiledevice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One page of a listing: apps is a CFArray of CFDictionary (valid during the call; CFRetain to keep
 * it), index the position of its first app in the whole list, total the phone's count of the whole
 * list or -1 when it did not say. Return 0 to go on, nonzero to stop (the listing then returns
 * kAMDUndefinedError). Called on the calling thread. */
typedef int32_t (*kelm_app_page_callback)(CFArrayRef apps, int64_t index, int64_t total, void *context);

/* Lists the apps of applicationType ("User", "System", "Any"; NULL: "Any") page by page as the phone
 * sends them. attributes: CFArray of CFString, the attributes wanted (NULL: all the phone has);
 * showPlaceholders nonzero lists offloaded apps too (marked IsPlaceholder / IsDemotedApp). A message
 * of the listing without Status is taken as a page like the others (some systems interleave such a
 * message), not as the end. Silence limit: 60 s per message (a phone computing sizes is slow). */
KELM_AMD_EXPORT int32_t kelm_device_browse_apps(uint32_t device, CFStringRef applicationType, CFArrayRef attributes,
                                                int32_t showPlaceholders, kelm_app_page_callback callback,
                                                void *context, const int32_t *cancel);

/* Looks up the apps of bundleIds (CFArray of CFString) and writes a +1 CFDictionary bundle id ->
 * attributes to *result (ids the phone does not know are absent). attributes as for browsing. */
KELM_AMD_EXPORT int32_t kelm_device_lookup_apps(uint32_t device, CFArrayRef bundleIds, CFArrayRef attributes,
                                                CFDictionaryRef *result);

/* Progress of an install or removal: the phone's stage name (e.g. "VerifyingApplication") and its
 * PercentComplete (-1 when the message had none). status may be NULL for a message without Status.
 * Called on the calling thread; the string is valid during the call only. */
typedef void (*kelm_app_progress_callback)(CFStringRef status, int32_t percent, void *context);

/* Installs the package already uploaded to packagePath (relative to the AFC root, e.g.
 * "PublicStaging/app.ipa"); bundleId (may be NULL) is passed to the phone as CFBundleIdentifier.
 * Returns when the phone says Complete or reports an error. Silence limit: 300 s between messages
 * (a large app's extraction can take minutes without a message). Cancelling stops the wait only:
 * the phone may still finish the install. The staged file is not removed here. */
KELM_AMD_EXPORT int32_t kelm_device_install_app(uint32_t device, CFStringRef packagePath, CFStringRef bundleId,
                                                kelm_app_progress_callback progress, void *context,
                                                const int32_t *cancel, CFDictionaryRef *error);

/* Removes the app bundleId. Silence limit: 120 s between messages. */
KELM_AMD_EXPORT int32_t kelm_device_uninstall_app(uint32_t device, CFStringRef bundleId,
                                                  kelm_app_progress_callback progress, void *context,
                                                  const int32_t *cancel, CFDictionaryRef *error);

/* Writes the app's home-screen icon as +1 CFData (PNG bytes) to *png. kAMDMissingValueError when the
 * phone has no icon for that id. Silence limit: 10 s. */
KELM_AMD_EXPORT int32_t kelm_device_copy_app_icon(uint32_t device, CFStringRef bundleId, CFDataRef *png);

/* Waits for the phone's next notice that an app was installed or removed
 * (com.apple.mobile.application_installed / _uninstalled, through com.apple.mobile.notification_proxy)
 * and writes its name as +1 CFString to *name. Returns kAMDTimeOutError when none came within
 * waitMs milliseconds (the phone itself sends nothing meanwhile, so this is the call's own limit, not
 * a silence fault), kAMDUndefinedError when cancelled. */
KELM_AMD_EXPORT int32_t kelm_device_wait_app_notice(uint32_t device, uint32_t waitMs, const int32_t *cancel,
                                                    CFStringRef *name);

/* The kAMD code for an installation_proxy Error name ("ApplicationVerificationFailed"), or
 * kAMDUndefinedError for a name without one. Pure. */
KELM_AMD_EXPORT int32_t kelm_device_app_error_code(const char *errorName);

#ifdef __cplusplus
}
#endif

#endif
