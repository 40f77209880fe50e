// AMDeviceCopyDeviceIdentifier: the UDID a device handle was given out for, known from usbmuxd's
// arrival report, so a caller can tell devices apart before (or without) reading anything from them.
//
//   AMDeviceCopyDeviceIdentifier  a new CFString (release it) with the UDID; 0 for handle 0 and
//                                 handles never given out. A departed device's handle still gives
//                                 its UDID. No request reaches the device.
#include "device_registry.h"
#include "mobiledevice.h"

using namespace amd;

extern "C" {

KELM_AMD_EXPORT CFStringRef AMDeviceCopyDeviceIdentifier(uint32_t handle)
{
    const std::shared_ptr<Device> device = findDevice(handle);
    if (!device)
        return nullptr;
    return CFStringCreateWithCString(nullptr, device->udid.c_str(), kCFStringEncodingUTF8);
}

} // extern "C"
