// The program's own declarations of the device-library functions it calls, bound by name at run
// time (library_binding.h). Each call behaves as the library's function; when the library or the
// function cannot be found, functions that return a result code return kAMDUndefinedError,
// functions that return a reference or a number return 0, and the others do nothing.
//
// Device handles are 32-bit values issued by the library; CoreFoundation references are opaque
// pointers. The libraries are called from the device thread and the window thread without any
// locking of ours (the library serialises per device).
#pragma once

#include <cstdint>

using CFTypeRef = const void *;
using CFStringRef = const void *;
using CFNumberRef = const void *;
using CFBooleanRef = const void *;
using CFDataRef = const void *;
using CFDictionaryRef = const void *;
using CFRunLoopRef = const void *;
using CFTypeID = unsigned long;
using CFIndex = long;
using CFNumberType = long;
using CFBoolean = unsigned char;
using UniChar = char16_t;

struct CFRange {
    CFIndex location;
    CFIndex length;
};

// What the library hands to the arrival callback; valid only during the call.
struct DeviceNotificationRecord {
    uint32_t deviceHandle;
    int32_t message; // 1 connected, 2 disconnected, 3 paired (usbmuxd saved a pair record); others ignored
};

// A routine the library calls with one pointer argument (the program passes callback thunks).
using DeviceCallback = void (*)(void *argument);

namespace MobileDevice {

int32_t AMDeviceNotificationSubscribe(DeviceCallback callback, uint32_t unused0, uint32_t unused1, uint32_t context,
                                      uint32_t *subscription);
int32_t AMRestoreRegisterForDeviceNotifications(DeviceCallback dfuConnect, DeviceCallback recoveryConnect,
                                                DeviceCallback dfuDisconnect, DeviceCallback recoveryDisconnect,
                                                uint32_t options, uint32_t *subscription);
int32_t AMDeviceConnect(uint32_t device);
int32_t AMDeviceValidatePairing(uint32_t device);
int32_t AMDevicePair(uint32_t device);
int32_t AMDeviceStartSession(uint32_t device);
int32_t AMDeviceStopSession(uint32_t device);
int32_t AMDeviceDisconnect(uint32_t device);
int32_t AFCConnectionCreate(uint32_t device);
int32_t AFCConnectionOpen(uint32_t device);
// A new reference to the value (release it with CoreFoundation::CFRelease), or 0 when there is none.
CFTypeRef AMDeviceCopyValue(uint32_t device, CFStringRef domain, CFStringRef key);
// Our own addition to the device library: the same read, saying why there is no value. 0 with a new
// reference in *value (release it); kAMDMissingValueError when the device has no such value; any
// other code when the read failed (refused, no session, device gone, broken connection). *value is 0
// unless the result is 0.
int32_t kelm_device_copy_value(uint32_t device, CFStringRef domain, CFStringRef key, CFTypeRef *value);
// A new reference to the UDID the library knows the handle by (release it), or 0. Sends nothing to
// the device.
CFStringRef AMDeviceCopyDeviceIdentifier(uint32_t device);
int32_t AMDeviceEnterRecovery(uint32_t device);
int32_t AMDeviceActivate(uint32_t device);
int32_t AMDeviceDeactivate(uint32_t device);
int32_t AMDeviceInstallApplication(uint32_t device, CFStringRef path, const void *options, void *callback,
                                   void *context);
// Our own addition to the device library (not a vendor function): the properties of the IORegistry
// entry `entryName` as a new CFDictionary in *entry (release it), read through the diagnostics_relay
// service. 0, or a result code with *entry 0 (kAMDMissingValueError: the device has no such entry).
int32_t kelm_device_copy_ioregistry_entry(uint32_t device, CFStringRef entryName, CFDictionaryRef *entry);
// Our own addition for the connection check: a trial session with the device usbmuxd lists under
// `udid` (UTF-8), which never pairs. Its system version goes to productVersion (zero-terminated, at
// most versionSize - 1 bytes, empty when not given). 0 trusted; kAMDMissingPairRecordError,
// kAMDInvalidPairRecordError, kAMDInvalidHostIDError, kAMDCryptoError (TLS closed: trust removed),
// kAMDReceiveMessageError (TLS failed otherwise), kAMDPasswordProtectedError, kAMDTimeOutError after
// limitMs, or another code. Any thread.
int32_t kelm_device_try_session(const char *udid, uint32_t limitMs, char *productVersion, uint32_t versionSize);

} // namespace MobileDevice

namespace CoreFoundation {

void CFRunLoopRun();
// The calling thread's run loop (borrowed), and the request that makes its CFRunLoopRun return
// (kept when the loop is not running yet). Any thread.
CFRunLoopRef CFRunLoopGetCurrent();
void CFRunLoopStop(CFRunLoopRef loop);
// Runs the run loop at most `seconds`, or until one queued function ran when
// returnAfterSourceHandled: 2 stopped, 3 timed out, 4 a function ran. 0 when the library has no
// such export (the caller then falls back to CFRunLoopRun).
int32_t CFRunLoopRunInMode(CFStringRef mode, double seconds, CFBoolean returnAfterSourceHandled);
// Bound to the export "__CFStringMakeConstantString": an interned string for a zero-terminated
// text, valid for the rest of the process.
CFStringRef CFStringMakeConstantString(const char *text);
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDateGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFDictionaryGetTypeID();
CFTypeID CFDataGetTypeID();
CFIndex CFStringGetLength(CFStringRef string);
const UniChar *CFStringGetCharactersPtr(CFStringRef string);
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar *buffer);
CFNumberType CFNumberGetType(CFNumberRef number);
CFBoolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void *value);
CFBoolean CFBooleanGetValue(CFBooleanRef boolean);
CFIndex CFDataGetLength(CFDataRef data);
const uint8_t *CFDataGetBytePtr(CFDataRef data);
void CFRelease(CFTypeRef object);
// The value stored under `key` (not retained), or 0.
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, const void *key);
CFTypeRef CFRetain(CFTypeRef object);
// Our CoreFoundation's own addition: queues function(context) to run inside `loop`'s CFRunLoopRun, in
// posting order. False (nothing queued) when the library does not have it.
bool CFRunLoopPerformFunction(CFRunLoopRef loop, void (*function)(void *context), void *context);

} // namespace CoreFoundation
