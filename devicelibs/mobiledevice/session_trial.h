/* Our own addition to libMobileDevice.so for the connection check: a trial session with a device
 * named by its UDID, which says whether the device trusts this computer without ever pairing or
 * raising the "Trust this computer?" dialog. Named in this program's style, since no vendor
 * library offers it. */
#ifndef KELM_DEVICELIBS_SESSION_TRIAL_H
#define KELM_DEVICELIBS_SESSION_TRIAL_H

#include "mobiledevice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a lockdown connection to the device usbmuxd lists under udid (no handshake), reads its
 * ProductVersion (a phone answers it without a session) into productVersion (a zero-terminated
 * text, cut to versionSize - 1 bytes; empty when the device did not give it), then starts a session
 * with the HostID of the pair record usbmuxd keeps and stops it again at once. It never sends Pair or
 * ValidatePair and never writes or deletes a record, so the device shows no dialog.
 * Returns:
 *   0                              the session started: the device trusts this computer
 *   kAMDMissingPairRecordError     usbmuxd keeps no record for the device: never trusted here
 *   kAMDInvalidPairRecordError     the record is not a property list or has no HostID
 *   kAMDInvalidHostIDError         the device no longer knows this computer (trust removed)
 *   kAMDCryptoError                the session was accepted and the device closed its TLS
 *                                  handshake although it was offered TLS 1.2 with the stored record:
 *                                  what iOS 17.2 and later do after trust was removed
 *   kAMDReceiveMessageError        the session's TLS failed otherwise (the device's version was not
 *                                  read, so only TLS 1.0 was offered; a connection that broke)
 *   kAMDPasswordProtectedError     the device is locked (restarted and not yet unlocked)
 *   kAMDTimeOutError               no answer within limitMs (the connection is shut down then)
 *   kAMDMuxConnectError, kAMDMuxError  usbmuxd does not list the device or cannot reach it
 *   kAMDInvalidArgumentError       udid NULL or empty, productVersion NULL or versionSize 0
 *   and the other lockdown errors through the library's one table.
 * Any thread; independent of the handles and notifications of this library. */
KELM_AMD_EXPORT int32_t kelm_device_try_session(const char *udid, uint32_t limitMs, char *productVersion,
                                                uint32_t versionSize);

#ifdef __cplusplus
}
#endif

#endif
